#include "update/ArchiveFetcher.h"

#include "platform/SharedFlags.h"
#include "update/ArchiveTransfer.h"
#include "update/AutoUpgrade.h"
#include "update/IntegrityCheck.h"

#include <algorithm>
#include <chrono>
#include <climits>

CArchiveFetcher::CArchiveFetcher() {
    // Started once every member it uses exists.
    m_thread = std::thread([this] { ThreadMain(); });
}

CArchiveFetcher::~CArchiveFetcher() {
    Abort();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CArchiveFetcher::Start(const Job& job) {
    Abort();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_job = job;
        m_outcome = Outcome();
        m_resumedFrom = 0;
        m_writing = false;
        m_report = ProgressReport();
        m_attached = false;
        m_stop = false;
        m_done = 0;
        m_phase = Phase::Opening;
        m_started = true;
        m_holding = true;
    }
    m_changed.notify_all();
}

bool CArchiveFetcher::Holds(const CArchiveTransfer* transfer, const std::string& url) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_holding && m_job.transfer == transfer && m_job.url == url;
}

bool CArchiveFetcher::WaitOpened() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_phase == Phase::Opened || m_phase == Phase::Ended; });
    return !m_outcome.connectionFailed;
}

long long CArchiveFetcher::ResumedFrom() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resumedFrom;
}

bool CArchiveFetcher::Writing() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writing;
}

bool CArchiveFetcher::Attach(const ProgressReport& report) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_phase == Phase::Ended)
            return false;
        m_report = report;
        m_attached.store(true);
    }
    m_changed.notify_all();
    return true;
}

CArchiveFetcher::Outcome CArchiveFetcher::Finish() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_phase == Phase::Ended; });
    m_holding = false;
    m_phase = Phase::Idle;
    return m_outcome;
}

void CArchiveFetcher::Abort() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_holding)
        return;
    m_stop = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_phase == Phase::Ended; });
    m_holding = false;
    m_phase = Phase::Idle;
}

void CArchiveFetcher::ThreadMain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_quit || m_started; });
        if (m_quit)
            return;
        m_started = false;
        lock.unlock();
        int counter = 0;
        bool unshown = false;
        try {
            unshown = Run(counter);
        } catch (...) {
            // Out of memory or the like: the archive failed here, and the
            // worker goes on as for a file that cannot be written.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_outcome.localFailed = true;
        }
        lock.lock();
        // Bytes that came before the worker attached are shown once: here,
        // or by the worker when the job has ended first (Attach says so).
        if (unshown && m_attached.load() && !g_cancelFlag.load()) {
            lock.unlock();
            m_report.Chunk(m_outcome.done, counter);
            lock.lock();
        }
        m_phase = Phase::Ended;
        m_changed.notify_all();
    }
}

bool CArchiveFetcher::Run(int& counter) {
    const Job& job = m_job; // not changed while the job is in hand
    CArchiveTransfer* transfer = job.transfer;
    if (m_stop.load())
        return false;

    CInternetSession session;
    // A stop ends even a wait for a silent server.
    session.SetStopFlag(&m_stop);
    std::unique_ptr<CInternetFile> remote;
    // An archive partly on disk asks for the rest; an answer that does not
    // continue it is replaced by one for the whole file.
    bool resumed = false;
    long long resumeFrom = transfer ? transfer->LoadResumePoint() : 0;
    while (true) {
        const std::string headers = transfer && resumeFrom > 0 ? transfer->ResumeHeaders() : "";
        try {
            remote.reset(session.OpenURL(job.url.c_str(), 1, kBinaryFlags,
                                         headers.empty() ? nullptr : headers.c_str()));
        } catch (const CInternetException&) {
            session.Close();
            m_outcome.connectionFailed = true;
            return false;
        }
        if (headers.empty())
            break;
        CArchiveTransfer::Answer answer = transfer->Judge(*remote);
        if (answer == CArchiveTransfer::Answer::Continues) {
            resumed = true;
            break;
        }
        transfer->Restart();
        resumeFrom = 0;
        if (answer == CArchiveTransfer::Answer::Replaces)
            break;
        remote->Close();
    }
    if (!IsFileAnswer(*remote)) {
        // An error page is not the file asked for: nothing is written.
        remote->Close();
        session.Close();
        m_outcome.connectionFailed = true;
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_resumedFrom = resumed ? resumeFrom : 0;
        m_writing = job.ahead;
        m_phase = Phase::Opened;
        m_changed.notify_all();
        // The worker first asks for the size and checks the disk.
        if (!job.ahead)
            m_changed.wait(lock, [&] { return m_attached.load() || m_stop.load(); });
    }
    if (m_stop.load()) {
        remote->Close();
        session.Close();
        return false;
    }
    const long long announced = m_attached.load() ? m_report.Announced() : -1;

    LocalFile local;
    ChunkReader reader(*remote, local);
    bool opened = false;
    if (transfer) {
        if (resumed) {
            opened = local.OpenAt(job.localPath, resumeFrom);
        } else {
            // The old sidecar goes first, so that no moment pairs it with
            // the new file's bytes.
            transfer->Forget();
            opened = local.Create(job.localPath);
            if (opened)
                transfer->RecordWholeAnswer(*remote, announced);
        }
    }
    if (!opened || !reader.Allocate()) {
        m_outcome.localFailed = true;
        if (transfer && !opened)
            m_outcome.localMessage = FileErrorText("create", job.localPath, local.Error());
        remote->Close();
        session.Close();
        return false;
    }

    if (job.check) {
        // Every byte of the file is checked: those a resumed request found
        // on disk first, then the ones that arrive.
        job.check->Reset();
        if (resumed)
            job.check->AcceptFile(job.localPath, static_cast<uint64_t>(resumeFrom));
    }
    long long done = resumed ? resumeFrom : 0;
    m_done = done;
    // Bytes an earlier run left on disk count as arrived in this one.
    long long earlier = transfer->CountResumedOnce(done);
    if (earlier > 0)
        g_archiveByteCounter.fetch_add(static_cast<int>(std::min<long long>(earlier, INT_MAX)));

    bool writeFailed = false;
    bool unshown = false; // bytes arrived that no bar shows yet
    counter = g_archiveByteCounter.load();
    while (true) {
        unsigned n = 0;
        const char* chunk = reader.Next(n, writeFailed);
        if (!chunk)
            break;
        // A signed file ends at its listed size: what comes beyond is never
        // written, and a server sending without end is cut off here.
        if (job.check && job.check->Accept(chunk, n) < n)
            break;
        while (g_pauseFlag.load() && !m_stop.load())
            std::this_thread::sleep_for(std::chrono::seconds(1));
        if (m_stop.load())
            break;
        reader.Take(n);
        done += n;
        m_done = done;
        // Wraps like the 32-bit counter it is, without overflow.
        counter = static_cast<int>(
            static_cast<unsigned>(g_archiveByteCounter.fetch_add(static_cast<int>(n))) + n);
        if (m_attached.load()) {
            unshown = false;
            if (!m_report.Chunk(done, counter))
                break;
        } else {
            unshown = true;
            if (g_cancelFlag.load())
                break;
        }
    }

    remote->Close();
    if (!writeFailed && !reader.Flush())
        writeFailed = true;
    if (!local.Close())
        writeFailed = true;
    session.Close();
    if (writeFailed) {
        // A partly written archive stays for a later attempt.
        m_outcome.localFailed = true;
        m_outcome.saveFailed = true;
        m_outcome.localMessage = FileErrorText("write", job.localPath, local.Error());
    }
    m_outcome.done = done;
    return unshown && !writeFailed;
}
