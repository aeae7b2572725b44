/*
 * Sends every message box to one process-wide handler, which is swapped and read under a mutex;
 * without a handler the text goes to standard error.
 */
#include "platform/MessageBox.h"

#include "platform/StringTable.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_handlerMutex;
MessageBoxHandler g_handler;
} // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    MessageBoxHandler previous = std::move(g_handler);
    g_handler = std::move(handler);
    return previous;
}

int AfxMessageBox(const std::string& text, unsigned type) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        // The handler is called outside the lock, so it may block or replace itself.
        handler = g_handler;
    }
    if (handler)
        return handler(text, type);
    std::fprintf(stderr, "message: %s\n", text.c_str());
    // Masks the button bits: MB_YESNO|MB_ICONQUESTION (0x24) gives 4 and is answered IDYES.
    return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
}

int AfxMessageBox(const char* text, unsigned type) {
    return AfxMessageBox(std::string(text ? text : ""), type);
}

int AfxMessageBox(unsigned id, unsigned type) {
    return AfxMessageBox(std::string(LoadStringResource(id)), type);
}
