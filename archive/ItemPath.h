// Checks an archive item path before anything is written for it.
// Item paths from the library use '/' (a '\' is an ordinary character of a
// Linux file name). Pure function; any thread.
#pragma once

#include <string>
#include <vector>

// Splits `itemPath` at '/' into UTF-8 components, dropping empty and "."
// components. Returns false for a path that could leave the target
// directory or name something else than it says: an absolute path, a ".."
// component, or an embedded NUL character.
bool SplitItemPath(const std::wstring& itemPath, std::vector<std::string>& components);
