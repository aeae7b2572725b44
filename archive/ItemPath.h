// Checks an archive item path before anything is written for it.
// Item paths from the library use '/' (a '\' is an ordinary character of a
// Linux file name). Pure function; any thread.
#pragma once

#include <string>
#include <vector>

// The file-name bytes of an item name from the library: UTF-8, except that
// the characters the library uses for bytes that were not valid UTF-8
// (U+EF80..U+EFFF) become those bytes again.
std::string ItemNameBytes(const std::wstring& name);

// Splits `itemPath` at '/' into file-name components (ItemNameBytes), dropping empty and "."
// components. Returns false for a path that could leave the target
// directory or name something else than it says: an absolute path, a ".."
// component, or an embedded NUL character.
bool SplitItemPath(const std::wstring& itemPath, std::vector<std::string>& components);
