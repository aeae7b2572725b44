// A position-log collector on 127.0.0.1 for the engine's tests: accepts
// POSTs on any path and records their bodies.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers each POST after `delay`, and while held (Hold) not before Release.
class Collector {
public:
    explicit Collector(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        // Each handler sleeps for delay, records its body, wakes waiters, then blocks while m_held
        // is set; the reply goes out only after that.
        m_server.Post(".*", [this, delay](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(delay);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_bodies.push_back(req.body);
                m_arrived.notify_all();
                // wait releases m_mutex, so Release, Bodies and WaitFor can run while a handler is
                // held.
                m_arrived.wait(lock, [&] { return !m_held; });
            }
            res.set_content("ok", "text/plain");
        });
        // Binding to a free loopback port first lets Url be built at once; the loop then waits
        // until listen_after_bind, on its own thread, is running.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Collector() {
        // Release comes first so that no handler is left blocked on m_held while the server stops.
        Release();
        m_server.stop();
        m_thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/poslog"; }
    std::vector<std::string> Bodies() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bodies;
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_arrived.notify_all();
    }
    // True once at least count bodies have arrived, false at the timeout; m_arrived is notified on
    // each arrival.
    bool WaitFor(size_t count, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, timeout, [&] { return m_bodies.size() >= count; });
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    // Notified both when a body arrives and on Release.
    std::condition_variable m_arrived;
    std::vector<std::string> m_bodies;
    bool m_held = false;
};
