// Token scanning of narrow text, as the C run-time's "%s" conversion reads a
// word: shared by the command line of start-up and the check-list reader of
// the update engine. Pure functions, callable from any thread.
#pragma once

#include <cstddef>

// Copies the run of non-blank characters (as isspace sees them) at
// `position` into `destination`, cut to size - 1 characters and
// NUL-terminated. Returns the position after the whole run; `length` is the
// run's full length, so a caller can tell that it was cut.
const char* CopyNonBlankRun(const char* position, char* destination, size_t size, size_t& length);
