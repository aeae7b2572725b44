// The thread that sends the data requests of patch archives, so that the
// next archive can arrive while the patch worker unpacks the one before it.
//
// The worker hands the fetcher one archive at a time (a job). The fetcher
// sends the data request (resuming a partial file, see ArchiveTransfer.h).
// For the archive the worker is at, it then lets go at once: the worker
// makes its size request, checks the disk and carries the download itself
// (Carry). For an archive fetched ahead, the fetcher writes the body to
// disk as it comes, with no bar or text moving and no message shown, until
// the worker comes to carry it on from there. So the bars, the texts, the
// pause and every message stay on the worker's thread.
//
// The fetcher uses the worker's kept-alive connections, and the two take
// turns: the worker makes no request while the fetcher has a job (it
// unpacks meanwhile, or waits in Hold), and the fetcher none once it has let
// go. So an update runs over as few connections as without the fetcher.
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

class ArchiveTransfer;
class IntegrityCheck;

class ArchiveFetcher {
public:
    struct Job {
        std::string url;
        std::string localPath;
        // Null for a name that is not safe to write: the request is made,
        // and nothing is written.
        ArchiveTransfer* transfer = nullptr;
        IntegrityCheck* check = nullptr;
        // Write the body as it comes, before the worker carries it.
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

    ArchiveFetcher();
    ~ArchiveFetcher(); // stops the job in hand and ends the thread
    ArchiveFetcher(const ArchiveFetcher&) = delete;
    ArchiveFetcher& operator=(const ArchiveFetcher&) = delete;

    // Starts a job; a job still in hand is stopped first.
    void Start(const Job& job);
    // Whether the job in hand (not yet finished) is the one for `transfer`
    // from `url`.
    bool Holds(const ArchiveTransfer* transfer, const std::string& url) const;
    // Waits until the job's answer has arrived and the fetcher has let go of
    // it (an archive fetched ahead after the chunk in hand, which can take
    // until the server sends more); false when the request failed (Finish
    // tells how). From then on only the calling thread makes requests.
    bool Hold();
    // The offset the answer continues the file from (0: from the start).
    // Valid once Hold returned true.
    long long ResumedFrom() const;
    // The whole file's size as the answer gives it (for a resumed request,
    // the size on record that the answer was compared with); -1 when it
    // gives none. Valid once Hold returned true.
    long long AnswerSize() const;
    // Whether the body is already being written (an archive fetched ahead).
    bool Writing() const;
    // Bytes of the file on disk so far.
    long long Done() const { return m_done.load(); }
    // Carries the job to its end on the calling thread, each chunk shown
    // through `report`, whose announced size also goes into the resume state
    // of a whole-file answer. An archive fetched ahead is taken over where
    // it stands and shown there at once.
    void Carry(const ProgressReport& report);
    // Waits for the end of the job and gives its outcome; the fetcher is
    // free again afterwards.
    Outcome Finish();
    // Stops the job in hand, if any, after its current chunk and waits
    // until it has let go of its transfer.
    void Abort();

private:
    enum class Phase { Idle, Opening, Opened, Parked, Ended };
    struct Stream;
    enum class StreamEnd { Data, Stopped, HandOver };

    void ThreadMain();
    // The fetcher's part of a job: the data request, and for an archive
    // fetched ahead the body until the data ends or the worker takes over.
    void Run();
    bool OpenLocal(Stream& stream, long long announced);
    // Takes chunks until the data ends, a stop or a cancel, or (without a
    // report, on the fetcher) until the worker asks to take over.
    StreamEnd TakeChunks(Stream& stream, const ProgressReport* report);
    void CloseStream(Stream& stream);
    // The fetcher lets go of the job for the worker to carry on; or the
    // job has ended, and its stream is dropped.
    void Park();
    void End();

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
    long long m_answerSize = -1;
    bool m_writing = false;
    // The open request and the local file; used by one thread at a time:
    // the fetcher until it parks the job, then the worker.
    std::unique_ptr<Stream> m_stream;
    std::atomic<bool> m_handOver{false};
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_done{0};
    // The worker's connections, lent to the fetcher's sessions.
    std::shared_ptr<InternetConnections> m_connections;
};
