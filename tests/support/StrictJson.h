// A strict reader for one line of JSON (RFC 8259), for tests of machine
// output: anything a conforming parser would reject is rejected here too,
// including raw control characters in strings, bad escapes, unpaired
// surrogates, invalid UTF-8, leading zeros and trailing garbage.
//
// It returns the members of a top-level object whose values are strings,
// numbers, true, false or null, as text (strings decoded to UTF-8, numbers
// as written); nested values are checked but not returned.
#pragma once

#include <map>
#include <string>

using JsonMembers = std::map<std::string, std::string>;

// True when `line` is exactly one JSON object; `error` says where it is not.
bool ParseJsonObject(const std::string& line, JsonMembers& members, std::string& error);
