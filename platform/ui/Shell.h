// Starting other programs and opening web pages in the desktop's browser.
// Failures are returned, never shown: callers decide whether to report them.
// Callable from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Starts `file` with `args` in `workingDir` and does not wait for it. An
// executable file is started directly; anything else is handed to xdg-open
// (which picks the desktop's handler). Returns true when a process started.
bool ShellExecuteOpen(const std::string& file, const std::vector<std::string>& args,
                      const std::string& workingDir);
// Opens `url` in the desktop's browser (xdg-open); false for an empty URL
// or when xdg-open could not be started.
bool OpenUrlExternally(const std::string& url);
// The same, for callers that tell the user when no browser opened: xdg-open
// runs as our child, and when it ends with a failure status (it found no
// browser, or the browser failed) `onFailure` runs on the UI thread. It does
// not run while xdg-open keeps running (a browser in its foreground) or
// after a success. False at once, without `onFailure`, for an empty URL or
// when xdg-open could not be started. UI thread only.
bool OpenUrlExternally(const std::string& url, std::function<void()> onFailure);
// Splits a command-line text at blanks (no quoting), for argument texts
// formatted as one string.
std::vector<std::string> SplitArguments(const std::string& text);
