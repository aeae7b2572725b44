// UTF-8 <-> wide text, where names come from the 7-Zip library (which speaks
// wchar_t) or text is shown. Paths themselves stay the bytes the system uses
// and are not converted. Pure functions, callable from any thread.
#pragma once

#include <string>

// UTF-8 to wide. Never throws and never ends the process: an invalid byte
// becomes U+FFFD.
std::wstring ToWide(const std::string& text);
// Wide to UTF-8. Characters that cannot be encoded (lone surrogates, values
// above U+10FFFF) become "_" and set *usedDefault when given.
std::string ToNarrow(const std::wstring& text, bool* usedDefault = nullptr);
