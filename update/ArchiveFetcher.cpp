#include "update/ArchiveFetcher.h"

#include "archive/PathOperations.h"

#include "platform/SharedFlags.h"
#include "update/ArchiveTransfer.h"
#include "update/AutoUpgrade.h"
#include "update/IntegrityCheck.h"

#include <algorithm>
#include <chrono>
#include <climits>

struct ArchiveFetcher::Stream {
    CInternetSession session;
    std::unique_ptr<CInternetFile> remote;
    LocalFile local;
    std::unique_ptr<ChunkReader> reader; // once the local file is open
    bool resumed = false;
    long long resumeFrom = 0;
    long long done = 0;
    int counter = 0; // the archive byte counter after the last chunk
    bool writeFailed = false;
    bool unshown = false; // chunks taken that no bar shows yet
};

ArchiveFetcher::ArchiveFetcher() : m_connections(ThisThreadConnections()) {
    // Started once every member it uses exists.
    m_thread = std::thread([this] { ThreadMain(); });
}

ArchiveFetcher::~ArchiveFetcher() {
    Abort();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ArchiveFetcher::Start(const Job& job) {
    Abort();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_job = job;
        m_outcome = Outcome();
        m_resumedFrom = 0;
        m_answerSize = -1;
        m_writing = false;
        m_stream.reset();
        m_handOver = false;
        m_stop = false;
        m_done = 0;
        m_phase = Phase::Opening;
        m_started = true;
        m_holding = true;
    }
    m_changed.notify_all();
}

bool ArchiveFetcher::Holds(const ArchiveTransfer* transfer, const std::string& url) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_holding && m_job.transfer == transfer && m_job.url == url;
}

bool ArchiveFetcher::Hold() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_handOver = true;
    m_changed.wait(lock, [&] { return m_phase == Phase::Parked || m_phase == Phase::Ended; });
    return !m_outcome.connectionFailed;
}

long long ArchiveFetcher::ResumedFrom() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resumedFrom;
}

long long ArchiveFetcher::AnswerSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answerSize;
}

bool ArchiveFetcher::Writing() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writing;
}

void ArchiveFetcher::Carry(const ProgressReport& report) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_handOver = true;
        m_changed.wait(lock, [&] { return m_phase == Phase::Parked || m_phase == Phase::Ended; });
        if (m_phase == Phase::Ended) {
            // Fetched ahead, and all there before the worker came: shown
            // once where it stands.
            const Outcome outcome = m_outcome;
            lock.unlock();
            if (!outcome.localFailed && outcome.done > 0 && !g_cancelFlag.load())
                report.Chunk(outcome.done, g_archiveByteCounter.load());
            return;
        }
    }
    // Parked: the stream is this thread's now.
    Stream& stream = *m_stream;
    if (!stream.reader && !OpenLocal(stream, report.Announced())) {
        stream.remote->Close();
        stream.session.Close();
    } else {
        bool go = true;
        if (stream.unshown) {
            stream.unshown = false;
            go = report.Chunk(stream.done, stream.counter);
        }
        if (go)
            TakeChunks(stream, &report);
        CloseStream(stream);
    }
    End();
}

ArchiveFetcher::Outcome ArchiveFetcher::Finish() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_phase == Phase::Ended; });
    m_holding = false;
    m_phase = Phase::Idle;
    return m_outcome;
}

void ArchiveFetcher::Abort() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_holding)
        return;
    m_stop = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_phase == Phase::Parked || m_phase == Phase::Ended; });
    // A parked request is dropped here; what was written stays on disk.
    if (m_stream) {
        if (m_stream->reader)
            CloseStream(*m_stream);
        m_stream.reset();
    }
    m_holding = false;
    m_phase = Phase::Idle;
}

void ArchiveFetcher::End() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stream.reset();
        m_phase = Phase::Ended;
    }
    m_changed.notify_all();
}

void ArchiveFetcher::Park() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phase = Phase::Parked;
    }
    m_changed.notify_all();
}

void ArchiveFetcher::ThreadMain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_quit || m_started; });
        if (m_quit)
            return;
        m_started = false;
        lock.unlock();
        // Run ends every job by parking or ending it; from then on the
        // worker may already hand out the next one.
        try {
            Run();
        } catch (...) {
            // Out of memory or the like: the archive failed here, and the
            // worker goes on as for a file that cannot be written.
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_outcome.localFailed = true;
            }
            End();
        }
        lock.lock();
    }
}

void ArchiveFetcher::Run() {
    const Job& job = m_job; // not changed while the job is in hand
    ArchiveTransfer* transfer = job.transfer;
    if (m_stop.load())
        return End();
    m_stream.reset(new Stream);
    Stream& stream = *m_stream;
    // A stop ends even a wait for a silent server.
    stream.session.SetStopFlag(&m_stop);
    stream.session.UseConnections(m_connections);

    // An archive partly on disk asks for the rest; an answer that does not
    // continue it is replaced by one for the whole file.
    long long resumeFrom = transfer ? transfer->LoadResumePoint() : 0;
    while (true) {
        const std::string headers = transfer && resumeFrom > 0 ? transfer->ResumeHeaders() : "";
        try {
            stream.remote.reset(stream.session.OpenURL(
                job.url.c_str(), 1, kBinaryFlags, headers.empty() ? nullptr : headers.c_str()));
        } catch (const CInternetException&) {
            stream.session.Close();
            m_outcome.connectionFailed = true;
            return End();
        }
        if (headers.empty())
            break;
        ArchiveTransfer::Answer answer = transfer->Judge(*stream.remote);
        if (answer == ArchiveTransfer::Answer::Continues) {
            stream.resumed = true;
            break;
        }
        transfer->Restart();
        resumeFrom = 0;
        if (answer == ArchiveTransfer::Answer::Replaces)
            break;
        stream.remote->Close();
    }
    stream.resumeFrom = resumeFrom;
    if (!IsFileAnswer(*stream.remote)) {
        // An error page is not the file asked for: nothing is written.
        stream.remote->Close();
        stream.session.Close();
        m_outcome.connectionFailed = true;
        return End();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resumedFrom = stream.resumed ? resumeFrom : 0;
        m_answerSize =
            stream.resumed ? transfer->ExpectedSize() : stream.remote->GetContentLength();
        m_writing = job.ahead;
        m_phase = Phase::Opened;
    }
    m_changed.notify_all();

    // The worker first asks for the size and checks the disk, then carries
    // the download itself.
    if (!job.ahead)
        return Park();
    if (!OpenLocal(stream, -1)) {
        stream.remote->Close();
        stream.session.Close();
        return End();
    }
    if (TakeChunks(stream, nullptr) == StreamEnd::HandOver)
        return Park();
    CloseStream(stream);
    End();
}

bool ArchiveFetcher::OpenLocal(Stream& stream, long long announced) {
    const Job& job = m_job;
    ArchiveTransfer* transfer = job.transfer;
    bool opened = false;
    if (transfer) {
        if (stream.resumed) {
            opened = stream.local.OpenAt(job.localPath, stream.resumeFrom);
        } else {
            // The old sidecar goes first, so that no moment pairs it with
            // the new file's bytes.
            transfer->Forget();
            opened = stream.local.Create(job.localPath);
            if (opened)
                transfer->RecordWholeAnswer(*stream.remote, announced);
        }
    }
    std::unique_ptr<ChunkReader> reader(new ChunkReader(*stream.remote, stream.local, job.check));
    if (!opened || !reader->Allocate()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome.localFailed = true;
        if (transfer && !opened)
            m_outcome.localMessage = FileErrorText("create", job.localPath, stream.local.Error());
        return false;
    }
    stream.reader = std::move(reader);

    if (job.check) {
        // Every byte of the file is checked: those a resumed request found
        // on disk first, then the ones that arrive.
        job.check->Reset();
        if (stream.resumed)
            job.check->AcceptFile(job.localPath, static_cast<uint64_t>(stream.resumeFrom));
    }
    stream.done = stream.resumed ? stream.resumeFrom : 0;
    m_done = stream.done;
    // Bytes an earlier run left on disk count as arrived in this one.
    long long earlier = transfer->CountResumedOnce(stream.done);
    if (earlier > 0)
        g_archiveByteCounter.fetch_add(static_cast<int>(std::min<long long>(earlier, INT_MAX)));
    stream.counter = g_archiveByteCounter.load();
    return true;
}

ArchiveFetcher::StreamEnd ArchiveFetcher::TakeChunks(Stream& stream, const ProgressReport* report) {
    IntegrityCheck* check = m_job.check;
    // Fetched ahead, the archive arrives while the one before it unpacks and
    // both cores are busy: its bytes are hashed here, as they come. Carried
    // by the worker, which has nothing else to do meanwhile, they are hashed
    // on the check's helper thread, beside the download.
    if (check)
        check->HashAlongside(report != nullptr);
    while (true) {
        if (!report && m_handOver.load())
            return StreamEnd::HandOver;
        unsigned n = 0;
        const char* chunk = stream.reader->Next(n, stream.writeFailed);
        if (!chunk)
            return StreamEnd::Data;
        // A signed file ends at its listed size: what comes beyond is never
        // written, and a server sending without end is cut off here.
        if (check && check->AcceptInPlace(chunk, n) < n)
            return StreamEnd::Data;
        while (g_pauseFlag.load() && !m_stop.load())
            std::this_thread::sleep_for(std::chrono::seconds(1));
        if (m_stop.load())
            return StreamEnd::Stopped;
        stream.reader->Take(n);
        stream.done += n;
        m_done = stream.done;
        // Wraps like the 32-bit counter it is, without overflow.
        stream.counter = static_cast<int>(
            static_cast<unsigned>(g_archiveByteCounter.fetch_add(static_cast<int>(n))) + n);
        if (report) {
            if (!report->Chunk(stream.done, stream.counter))
                return StreamEnd::Data;
        } else {
            stream.unshown = true;
            if (g_cancelFlag.load())
                return StreamEnd::Data;
        }
    }
}

void ArchiveFetcher::CloseStream(Stream& stream) {
    stream.remote->Close();
    if (!stream.writeFailed && !stream.reader->Flush())
        stream.writeFailed = true;
    if (!stream.local.Close())
        stream.writeFailed = true;
    stream.session.Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (stream.writeFailed) {
        // A partly written archive stays for a later attempt.
        m_outcome.localFailed = true;
        m_outcome.saveFailed = true;
        m_outcome.localMessage = FileErrorText("write", m_job.localPath, stream.local.Error());
    }
    m_outcome.done = stream.done;
}
