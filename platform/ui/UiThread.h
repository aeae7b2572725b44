// Running window work on the UI thread from any thread.
//
// Windows belong to the thread that runs the application's event loop.
// Window work asked for from another thread is queued to the UI thread:
// UiPost returns at once (a bar's repaint, showing or enabling a button,
// ending the modal run: the patch worker never waits for the window), while
// UiInvokeApp waits until the work has run (a message box, whose answer the
// caller needs). On the UI thread the work runs at once.
//
// A UiLink stands for one window. It outlives the window: when the window is
// destroyed the link is marked dead and queued work for it is skipped, so a
// late call from the worker does nothing instead of touching a destroyed
// window.
#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

// True on the thread that owns the application object (the UI thread).
bool IsUiThread();

struct UiLink {
    // Written and read on the UI thread only.
    QPointer<QWidget> widget;
    // Readable from any thread: false once the window is gone.
    std::atomic<bool> alive{false};
};

// Queues `work` to the UI thread, to run there if the window of `link` still
// exists then, and returns at once; false when the window is already gone
// (or there is no application object). Work posted from one thread runs in
// the order it was posted. Callable from any thread.
bool UiPost(const std::shared_ptr<UiLink>& link, std::function<void()> work);

// Runs `work` on the UI thread and waits for it; for work that needs no
// window (message boxes). Returns false when no application object exists.
bool UiInvokeApp(const std::function<void()>& work);
