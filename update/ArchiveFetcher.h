// The thread that carries the data requests of patch archives, so that the
// next archive can arrive while the patch worker unpacks the one before it.
//
// The worker hands the fetcher one archive at a time (a job): the fetcher
// sends the data request (resuming a partial file, see ArchiveTransfer.h),
// then either waits for the worker (Attach) before it writes anything, or,
// for an archive fetched ahead, writes the body to disk at once with no bar
// or text moving. Once attached, every chunk is shown through the worker's
// ProgressReport from the fetcher thread while the worker waits in Finish;
// message boxes are never shown here: the worker shows them after Finish.
//
// The fetcher keeps its own kept-alive connection (connections belong to a
// thread), and the worker's size requests and control files go over the
// worker's: an update runs over two connections where the server allows it.
//
// All members are called from the patch worker thread.
#pragma once

#include "update/DownloadParts.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CArchiveTransfer;
class CIntegrityCheck;

class CArchiveFetcher {
public:
    struct Job {
        std::string url;
        std::string localPath;
        // Null for a name that is not safe to write: the request is made,
        // and nothing is written.
        CArchiveTransfer* transfer = nullptr;
        CIntegrityCheck* check = nullptr;
        // Write the body as it comes, without waiting for Attach.
        bool ahead = false;
    };

    // How a job ended.
    struct Outcome {
        bool connectionFailed = false; // no answer, or not the file asked for
        bool localFailed = false;      // the file could not be created or written
        std::string localMessage;      // the system's reason, shown before message 107
        bool saveFailed = false;       // message 107 follows
        long long done = 0;            // bytes of the file on disk
    };

    CArchiveFetcher();
    ~CArchiveFetcher(); // stops the job in hand and ends the thread
    CArchiveFetcher(const CArchiveFetcher&) = delete;
    CArchiveFetcher& operator=(const CArchiveFetcher&) = delete;

    // Starts a job; a job still in hand is stopped first.
    void Start(const Job& job);
    // Whether the job in hand (running or ended, not yet finished) is the
    // one for `transfer` from `url`.
    bool Holds(const CArchiveTransfer* transfer, const std::string& url) const;
    // Waits until the job's answer has arrived; false when the request
    // failed (Finish tells how).
    bool WaitOpened();
    // Whether the job was resumed from bytes on disk, and from which offset.
    // Valid once WaitOpened returned true.
    long long ResumedFrom() const;
    // Whether the body is already being written (an archive fetched ahead).
    bool Writing() const;
    // Bytes of the file on disk so far.
    long long Done() const { return m_done.load(); }
    // From now on every chunk is shown through `report`, whose announced
    // size also goes into the resume state of a whole-file answer; a job
    // that waits starts writing. False when the job has already ended (its
    // last state has not been shown then).
    bool Attach(const ProgressReport& report);
    // Waits for the end of the job and gives its outcome; the fetcher is
    // free again afterwards.
    Outcome Finish();
    // Stops the job in hand, if any, after its current chunk and waits
    // until it has let go of its transfer.
    void Abort();

private:
    enum class Phase { Idle, Opening, Opened, Ended };

    void ThreadMain();
    // The job, up to its last chunk; true when bytes arrived after the last
    // report (or before any), with `counter` the byte counter then.
    bool Run(int& counter);

    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    bool m_started = false; // a job waits for the thread to pick it up
    bool m_holding = false; // a job is in hand until Finish
    Phase m_phase = Phase::Idle;
    Job m_job;
    Outcome m_outcome;
    long long m_resumedFrom = 0;
    bool m_writing = false;
    ProgressReport m_report;
    std::atomic<bool> m_attached{false};
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_done{0};
};
