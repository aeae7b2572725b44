// JSON string literals from engine texts, for the console launcher's --json
// output.
//
// Engine texts are bytes: status texts, file names from archives and servers,
// string-table messages. They are meant to be UTF-8 but nothing guarantees
// it, so the literal is always valid JSON: quotes, backslashes and control
// characters are escaped, and every byte that is not part of a well-formed
// UTF-8 sequence becomes U+FFFD. Plain functions, any thread.
#pragma once

#include <string>

// `bytes` as a quoted JSON string, e.g. "a\"b" for a"b.
std::string JsonString(const std::string& bytes);
