#include "platform/ui/UiThread.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <future>

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {

// Queues `work` to the UI thread and waits; gives up waiting as soon as
// `stillWanted` turns false (the window died while the work was queued).
bool QueueAndWait(const std::function<void()>& work, const std::function<bool()>& stillWanted) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    QMetaObject::invokeMethod(
        app, [work, done] { done->set_value((work(), true)); }, Qt::QueuedConnection);
    using namespace std::chrono_literals;
    while (result.wait_for(20ms) != std::future_status::ready) {
        if (!stillWanted())
            return false;
    }
    return result.get();
}

} // namespace

bool UiPost(const std::shared_ptr<UiLink>& link, std::function<void()> work) {
    if (!link)
        return false;
    if (IsUiThread()) {
        if (!link->widget)
            return false;
        work();
        return true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !link->alive.load())
        return false;
    QMetaObject::invokeMethod(
        app,
        [link, work = std::move(work)] {
            if (link->widget)
                work();
        },
        Qt::QueuedConnection);
    return true;
}

bool UiInvokeApp(const std::function<void()>& work) {
    if (IsUiThread()) {
        work();
        return true;
    }
    return QueueAndWait(work, [] { return QCoreApplication::instance() != nullptr; });
}
