#include "platform/ui/UiThread.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <future>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define LAUNCHER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LAUNCHER_TSAN 1
#endif
#endif
#if defined(LAUNCHER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {

// Work queued to the UI thread. Qt's event queue hands the work over under
// its own lock, inside the Qt library, where ThreadSanitizer cannot see it:
// the closure written by the posting thread and read by the UI thread would
// look like a race although Qt orders the two. Under ThreadSanitizer the
// hand-off is told explicitly: each construction or move publishes the work
// at its new address (after the last write of the posting thread, the one
// into Qt's queued call), and the UI thread takes it over at that address
// before it reads the work or destroys it. Qt counts the references to the
// queued call with its own atomics and destroys it where the last one goes,
// which may be the posting thread once the work has run: the UI thread hands
// it back after running it, and the destructor takes it over again. Nothing
// else is ordered by this, so a race in what the work itself touches is
// still reported.
template <class Work> class HandedOver {
public:
    explicit HandedOver(Work work) : m_work(std::move(work)) { Publish(); }
    HandedOver(HandedOver&& other) : m_work(std::move(other.m_work)) { Publish(); }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { TakeOver(); }

    void operator()() {
        TakeOver();
        m_work();
        Publish();
    }

private:
    void Publish() {
#if defined(LAUNCHER_TSAN)
        __tsan_release(this);
#endif
    }
    void TakeOver() {
#if defined(LAUNCHER_TSAN)
        __tsan_acquire(this);
#endif
    }

    Work m_work;
};

template <class Work> void QueueToUiThread(QCoreApplication* app, Work work) {
    QMetaObject::invokeMethod(app, HandedOver<Work>(std::move(work)), Qt::QueuedConnection);
}

// Queues `work` to the UI thread and waits; gives up waiting as soon as
// `stillWanted` turns false (the window died while the work was queued).
bool QueueAndWait(const std::function<void()>& work, const std::function<bool()>& stillWanted) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    QueueToUiThread(app, [work, done] { done->set_value((work(), true)); });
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
    QueueToUiThread(app, [link, work = std::move(work)] {
        if (link->widget)
            work();
    });
    return true;
}

bool UiInvokeApp(const std::function<void()>& work) {
    if (IsUiThread()) {
        work();
        return true;
    }
    return QueueAndWait(work, [] { return QCoreApplication::instance() != nullptr; });
}
