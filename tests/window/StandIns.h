// Stand-ins for the window tests: a patch worker driven step by step by the
// test, and a position-log collector on 127.0.0.1 that writes every event to
// a file as it arrives (so a started program can show what came before it).
#pragma once

#include "update/PatchDialog.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs on the thread the dialog starts. Raises the running flag, carries out
// the actions the test hands it, and on Finish clears the flag and returns.
class StandInWorker {
public:
    using Action = std::function<void(PatchDialogBase*)>;
    ~StandInWorker();
    std::function<void(PatchDialogBase*)> Entry();
    bool started() const { return m_started.load(); }
    // Runs `action` on the worker thread; spins the UI event loop until done,
    // then runs the window work the action has queued.
    void Do(Action action);
    // Lets the worker return; spins until it has.
    void Finish();

private:
    void Run(PatchDialogBase* dialog);
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Action> m_actions;
    bool m_finish = false;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_exited{false};
    std::atomic<int> m_done{0};
};

class PosLogCollector {
public:
    // Appends each event body as a line to `logPath`.
    explicit PosLogCollector(std::string logPath);
    ~PosLogCollector();
    std::string Url() const;
    std::vector<std::string> Events() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
