#include "StandIns.h"

#include "WindowKit.h"
#include "platform/SharedFlags.h"

#include <QCoreApplication>
#include <httplib.h>

#include <chrono>
#include <fstream>

StandInWorker::~StandInWorker() {
    if (m_started.load() && !m_exited.load())
        Finish();
}

std::function<void(PatchDialogBase*)> StandInWorker::Entry() {
    return [this](PatchDialogBase* dialog) { Run(dialog); };
}

void StandInWorker::Run(PatchDialogBase* dialog) {
    g_runningFlag = 1;
    m_started = true;
    for (;;) {
        Action action;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_finish || !m_actions.empty(); });
            if (m_actions.empty())
                break;
            action = std::move(m_actions.front());
            m_actions.pop_front();
        }
        action(dialog);
        ++m_done;
    }
    g_runningFlag = 0;
    m_exited = true;
}

void StandInWorker::Do(Action action) {
    int target = m_done.load() + 1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_actions.push_back(std::move(action));
    }
    m_wake.notify_all();
    SpinUntil([&] { return m_done.load() >= target; }, 10000);
    // Window work the action queued without waiting (a bar's repaint, the
    // ready switch, the closing) has been posted by now: carry it out.
    QCoreApplication::sendPostedEvents();
}

void StandInWorker::Finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finish = true;
    }
    m_wake.notify_all();
    // The dialog raises the running flag before the thread it starts has
    // reached Run: a raised flag means this worker is on its way.
    if (m_started.load() || g_runningFlag.load() != 0)
        SpinUntil([&] { return m_exited.load(); }, 10000);
}

struct PosLogCollector::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string logPath;
    mutable std::mutex mutex;
    std::vector<std::string> events;
};

PosLogCollector::PosLogCollector(std::string logPath) : m_impl(std::make_unique<Impl>()) {
    Impl* impl = m_impl.get();
    impl->logPath = std::move(logPath);
    impl->server.Post(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->events.push_back(req.body);
            std::ofstream(impl->logPath, std::ios::app) << req.body << "\n";
        }
        res.set_content("ok", "text/plain");
    });
    // One request per connection: stopping never waits for an idle keep-alive.
    impl->server.set_keep_alive_max_count(1);
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    while (!impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PosLogCollector::~PosLogCollector() {
    m_impl->server.stop();
    m_impl->thread.join();
}

std::string PosLogCollector::Url() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + "/poslog";
}

std::vector<std::string> PosLogCollector::Events() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->events;
}
