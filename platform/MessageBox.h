// Modal message boxes, as the engine sees them.
//
// AfxMessageBox shows a text with buttons and blocks the calling thread until
// the user answers. The front-end installs the handler once at start-up (the
// window marshals it to its UI thread and waits; the console prints it to
// standard error and answers OK; tests record it). Without a handler the text
// goes to standard error and the answer is the default button.
// May be called from any thread.
#pragma once

#include <functional>
#include <string>

enum : unsigned {
    MB_OK = 0x0,
    MB_YESNO = 0x4,
    MB_ICONQUESTION = 0x20,
};
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDYES = 6,
    IDNO = 7,
};

using MessageBoxHandler = std::function<int(const std::string& text, unsigned type)>;

// Replaces the process-wide handler; returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

int AfxMessageBox(const char* text, unsigned type = MB_OK);
int AfxMessageBox(const std::string& text, unsigned type = MB_OK);
// Shows string-table entry `id` (see StringTable.h).
int AfxMessageBox(unsigned id, unsigned type = MB_OK);
