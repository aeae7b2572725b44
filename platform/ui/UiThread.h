// Running window work on the UI thread from any thread.
//
// Windows belong to the thread that runs the application's event loop. The
// patch worker asks for window work (an immediate bar repaint, showing or
// enabling a button, ending the modal run, a message box) through UiInvoke:
// on the UI thread the work runs at once; from another thread it is queued
// to the UI thread and the caller waits until it has run.
//
// A UiLink stands for one window. It outlives the window: when the window is
// destroyed the link is marked dead, queued work for it is skipped, and a
// waiting caller stops waiting, so a late call from the worker does nothing
// instead of touching a destroyed window or blocking forever.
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

// Runs `work` on the UI thread while the window of `link` exists; returns
// false when it did not run because the window is gone (or there is no
// application object). Callable from any thread.
bool UiInvoke(const std::shared_ptr<UiLink>& link, const std::function<void()>& work);

// Runs `work` on the UI thread and waits for it; for work that needs no
// window (message boxes). Returns false when no application object exists.
bool UiInvokeApp(const std::function<void()>& work);
