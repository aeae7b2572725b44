#include "platform/InternetSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr long kDefaultConnectSeconds = 30;
constexpr long kDefaultStallSeconds = 60;
// curl receives up to this much per system call (its largest buffer) and
// hands it over in pieces of 16 KiB; fewer, larger receives cost less.
constexpr long kReceiveBufferSize = 512 * 1024;
// Body bytes held between curl and Read; beyond this the transfer pauses
// until Read has taken them, so memory stays flat.
constexpr size_t kPendingLimit = 512 * 1024;
constexpr long kMaxRedirects = 10;
// Header lines kept per response; a server sending more is not believed further.
constexpr size_t kMaxHeaderLines = 200;

std::atomic<long> g_connectSeconds{kDefaultConnectSeconds};
std::atomic<long> g_stallSeconds{kDefaultStallSeconds};
thread_local DWORD t_lastError = 0;

long PositiveEnvSeconds(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return (end && *end == '\0' && value > 0) ? value : fallback;
}

// curl's global set-up, once per process, and the start-up time-outs.
bool EnsureInitialised() {
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] {
        initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        g_connectSeconds = PositiveEnvSeconds("LAUNCHER_HTTP_CONNECT_TIMEOUT", g_connectSeconds);
        g_stallSeconds = PositiveEnvSeconds("LAUNCHER_HTTP_STALL_TIMEOUT", g_stallSeconds);
    });
    return initialised;
}

} // namespace

// Open connections (and name look-ups) are kept per thread, so the next
// request of the same thread to the same server goes over a connection that
// is already open: a whole update runs over one or two kept-alive
// connections where the server allows it. Per thread, because curl does not
// support one connection cache used by several threads at once; a thread
// that lends its connections to another (UseConnections) takes turns with
// it, and the lock below guards each use.
class InternetConnections {
public:
    InternetConnections() : m_share(curl_share_init()) {
        if (m_share) {
            curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &InternetConnections::Lock);
            curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &InternetConnections::Unlock);
            curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
    }
    ~InternetConnections() {
        if (m_share)
            curl_share_cleanup(m_share); // closes the connections kept open
    }
    InternetConnections(const InternetConnections&) = delete;
    InternetConnections& operator=(const InternetConnections&) = delete;
    CURLSH* share() const { return m_share; }

private:
    static void Lock(CURL*, curl_lock_data, curl_lock_access, void* self) {
        static_cast<InternetConnections*>(self)->m_mutex.lock();
    }
    static void Unlock(CURL*, curl_lock_data, void* self) {
        static_cast<InternetConnections*>(self)->m_mutex.unlock();
    }

    CURLSH* m_share;
    std::recursive_mutex m_mutex;
};

namespace {

std::shared_ptr<InternetConnections>& ThreadConnectionsSlot() {
    thread_local std::shared_ptr<InternetConnections> connections;
    return connections;
}

} // namespace

std::shared_ptr<InternetConnections> ThisThreadConnections() {
    EnsureInitialised();
    std::shared_ptr<InternetConnections>& connections = ThreadConnectionsSlot();
    if (!connections)
        connections = std::make_shared<InternetConnections>();
    return connections;
}

void ReleaseThisThreadConnections() {
    ThreadConnectionsSlot().reset();
}

namespace {

CURLSH* ThreadShare() {
    return ThisThreadConnections()->share();
}

DWORD ErrorFromCurl(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
    default:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Bytes that may stand unescaped in a URL's path or query. A '#' is
// escaped: URLs here are a base and a file name, and a '#' in a file name
// would otherwise start a fragment and ask the server for another file.
bool AllowedInPath(unsigned char c) {
    if (std::isalnum(c))
        return true;
    return std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr && c != '\0';
}

bool HeaderNameIs(const char* line, size_t length, const char* name) {
    size_t n = std::strlen(name);
    if (length <= n || line[n] != ':')
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return false;
    return true;
}

std::string TrimmedValue(const char* line, size_t length, size_t nameLength) {
    size_t begin = nameLength + 1;
    while (begin < length && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    size_t end = length;
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1])))
        --end;
    return std::string(line + begin, end - begin);
}

} // namespace

bool InitInternetSession() {
    return EnsureInitialised();
}

void SetInternetTimeouts(long connectSeconds, long stallSeconds) {
    EnsureInitialised();
    if (connectSeconds > 0)
        g_connectSeconds = connectSeconds;
    if (stallSeconds > 0)
        g_stallSeconds = stallSeconds;
}

void GetInternetTimeouts(long& connectSeconds, long& stallSeconds) {
    EnsureInitialised();
    connectSeconds = g_connectSeconds;
    stallSeconds = g_stallSeconds;
}

std::string EscapeUrl(const std::string& url) {
    // The authority (scheme://host:port) stays as it is; curl checks it.
    size_t pathStart = 0;
    size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        pathStart = url.find_first_of("/?#", scheme + 3);
        if (pathStart == std::string::npos)
            return url;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = url.substr(0, pathStart);
    out.reserve(url.size() + 16);
    for (size_t i = pathStart; i < url.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == '%' && i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2])) {
            out += '%';
        } else if (c != '%' && AllowedInPath(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// One GET request with its curl handles, response headers and the body
// bytes received but not yet read.
struct InternetTransfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    // Headers of the response block being received, then of the final one.
    long blockStatus = 0;
    bool blockHasLocation = false;
    bool blockHasLength = false;
    std::string blockLength;
    bool headersDone = false;
    long status = 0;
    bool hasLength = false;
    std::string lengthText;
    // Every header line of the block being received, then of the final one.
    std::vector<std::string> blockLines;
    std::vector<std::string> headerLines;

    // Body: first straight into the reader's buffer, the rest in pending.
    char* target = nullptr;
    size_t targetLeft = 0;
    std::vector<char> pending;
    size_t pendingPos = 0;
    bool paused = false;
    // Grows with every header line and body piece: tells Pump that curl moved.
    size_t activity = 0;

    bool finished = false;
    CURLcode result = CURLE_OK;
    // Set from another thread: the transfer ends as failed at its next step.
    const std::atomic<bool>* stop = nullptr;
    // Connections lent by another thread; the calling thread's when null.
    std::shared_ptr<InternetConnections> connections;

    ~InternetTransfer() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

    size_t PendingBytes() const { return pending.size() - pendingPos; }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<InternetTransfer*>(self);
        size_t length = size * count;
        ++t->activity;
        const bool statusLine = length >= 5 && std::memcmp(data, "HTTP/", 5) == 0;
        const bool endLine = (length == 2 && data[0] == '\r') || (length == 1 && data[0] == '\n');
        if (statusLine) {
            // Status line: a new response block (redirects, 1xx answers).
            const char* space = static_cast<const char*>(std::memchr(data, ' ', length));
            t->blockStatus = space ? std::strtol(space + 1, nullptr, 10) : 0;
            t->blockHasLocation = false;
            t->blockHasLength = false;
            t->blockLength.clear();
            t->blockLines.clear();
        } else if (endLine) {
            // End of a block. It is the final response unless curl goes on
            // with another one (an interim answer or a redirect it follows).
            bool interim = t->blockStatus < 200;
            bool redirect = t->blockStatus >= 300 && t->blockStatus < 400 && t->blockHasLocation;
            if (!interim && !redirect) {
                t->headersDone = true;
                t->status = t->blockStatus;
                t->hasLength = t->blockHasLength;
                t->lengthText = t->blockLength;
                t->headerLines = t->blockLines;
            }
        } else if (HeaderNameIs(data, length, "content-length")) {
            t->blockHasLength = true;
            t->blockLength = TrimmedValue(data, length, 14);
        } else if (HeaderNameIs(data, length, "location")) {
            t->blockHasLocation = true;
        }
        if (!statusLine && !endLine && t->blockLines.size() < kMaxHeaderLines)
            t->blockLines.emplace_back(data, length);
        return length;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<InternetTransfer*>(self);
        size_t length = size * count;
        t->headersDone = true;
        if (t->PendingBytes() > 0 && t->PendingBytes() + length > kPendingLimit) {
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE; // curl keeps the piece and hands it over again
        }
        ++t->activity;
        size_t direct = std::min(length, t->targetLeft);
        if (direct > 0) {
            std::memcpy(t->target, data, direct);
            t->target += direct;
            t->targetLeft -= direct;
        }
        if (direct < length) {
            if (t->pendingPos == t->pending.size()) {
                t->pending.clear();
                t->pendingPos = 0;
            }
            t->pending.insert(t->pending.end(), data + direct, data + length);
        }
        return length;
    }

    void Start(const std::string& url, DWORD flags, const char* extraHeaders, DWORD extraLength,
               bool headOnly = false) {
        EnsureInitialised();
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (!easy || !multi)
            throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "out of memory");
        std::string wire = EscapeUrl(url);
        curl_easy_setopt(easy, CURLOPT_URL, wire.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, g_connectSeconds.load());
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, g_stallSeconds.load());
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        if (CURLSH* share = connections ? connections->share() : ThreadShare())
            curl_easy_setopt(easy, CURLOPT_SHARE, share);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &InternetTransfer::OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &InternetTransfer::OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        if (headOnly)
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        // Sizes and bytes must be those of the file itself: a server may
        // compress its answer unless the request says which encoding it takes.
        headers = curl_slist_append(headers, "Accept-Encoding: identity");
        if (flags & INTERNET_FLAG_RELOAD) {
            // Ask caches on the way for a fresh copy.
            headers = curl_slist_append(headers, "Cache-Control: no-cache");
            headers = curl_slist_append(headers, "Pragma: no-cache");
        }
        if (extraHeaders) {
            std::string text =
                extraLength ? std::string(extraHeaders, extraLength) : std::string(extraHeaders);
            size_t pos = 0;
            while (pos < text.size()) {
                size_t end = text.find_first_of("\r\n", pos);
                if (end == std::string::npos)
                    end = text.size();
                if (end > pos)
                    headers = curl_slist_append(headers, text.substr(pos, end - pos).c_str());
                pos = end + 1;
            }
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "cannot start transfer");
    }

    // Lets curl move data once; waits for the socket when nothing moved.
    void Pump() {
        if (stop && stop->load()) {
            finished = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            std::strcpy(errorText, "transfer stopped");
            return;
        }
        size_t before = activity;
        if (paused) {
            paused = false;
            curl_easy_pause(easy, CURLPAUSE_CONT); // may deliver the held piece at once
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        CollectResult();
        if (finished || paused || activity != before)
            return;
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        curl_multi_perform(multi, &running);
        CollectResult();
    }

    void CollectResult() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                finished = true;
                result = msg->data.result;
            }
        }
    }

    // A body cut short by the server ends like a body that is complete.
    bool Failed() const {
        return finished && result != CURLE_OK && !(headersDone && result == CURLE_PARTIAL_FILE);
    }

    [[noreturn]] void ThrowFailure() const {
        std::string message = errorText[0] ? errorText : curl_easy_strerror(result);
        throw CInternetException(ErrorFromCurl(result), message);
    }

    // Once the final headers are in, a failure that followed them belongs
    // to the body: Read reports it after the bytes that did arrive.
    void WaitForHeaders() {
        while (!headersDone && !finished)
            Pump();
        if (!headersDone) {
            if (result == CURLE_OK)
                result = CURLE_GOT_NOTHING;
            ThrowFailure();
        }
    }

    // Between 1 and `count` bytes as soon as any are there; 0 at the end.
    unsigned ReadSome(char* buffer, unsigned count) {
        while (true) {
            size_t take = std::min<size_t>(count, PendingBytes());
            if (take > 0) {
                std::memcpy(buffer, pending.data() + pendingPos, take);
                pendingPos += take;
                return static_cast<unsigned>(take);
            }
            if (finished) {
                if (Failed())
                    ThrowFailure();
                return 0;
            }
            target = buffer;
            targetLeft = count;
            Pump();
            size_t got = count - targetLeft;
            target = nullptr;
            targetLeft = 0;
            if (got > 0)
                return static_cast<unsigned>(got);
        }
    }

    // `count` bytes, fewer only at the end of the data. A failure after some
    // bytes is thrown by the next call, so those bytes are not lost.
    unsigned Read(char* buffer, unsigned count) {
        unsigned got = 0;
        while (got < count) {
            unsigned n = 0;
            try {
                n = ReadSome(buffer + got, count - got);
            } catch (const CInternetException&) {
                if (got == 0)
                    throw;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        return got;
    }
};

CInternetFile::CInternetFile(std::unique_ptr<InternetTransfer> transfer)
    : m_transfer(std::move(transfer)) {}

CInternetFile::~CInternetFile() = default;

unsigned CInternetFile::Read(void* buffer, unsigned count) {
    if (!m_transfer || count == 0)
        return 0;
    return m_transfer->Read(static_cast<char*>(buffer), count);
}

unsigned CInternetFile::ReadSome(void* buffer, unsigned count) {
    if (!m_transfer || count == 0)
        return 0;
    return m_transfer->ReadSome(static_cast<char*>(buffer), count);
}

void CInternetFile::Close() {
    if (m_transfer) {
        long status = m_transfer->status;
        long long length = GetContentLength();
        m_transfer.reset();
        m_closedStatus = status;
        m_closedLength = length;
    }
}

long CInternetFile::GetStatusCode() const {
    return m_transfer ? m_transfer->status : m_closedStatus;
}

long long CInternetFile::GetContentLength() const {
    if (!m_transfer)
        return m_closedLength;
    if (!m_transfer->hasLength)
        return -1;
    return std::strtoll(m_transfer->lengthText.c_str(), nullptr, 10);
}

std::string CInternetFile::GetHeader(const char* name) const {
    for (const std::string& line : m_headers)
        if (HeaderNameIs(line.data(), line.size(), name))
            return TrimmedValue(line.data(), line.size(), std::strlen(name));
    return std::string();
}

CInternetSession::CInternetSession(const char*, DWORD_PTR, DWORD, const char*, const char*, DWORD) {
    EnsureInitialised();
}

CInternetSession::~CInternetSession() = default;

void CInternetSession::Close() {
    m_open = false;
}

CInternetSession::operator HINTERNET() const {
    return m_open ? const_cast<std::uint32_t*>(&m_handleTag) : nullptr;
}

CInternetFile* CInternetSession::OpenURL(const char* url, DWORD_PTR, DWORD flags,
                                         const char* headers, DWORD headersLength) {
    if (!m_open)
        throw CInternetException(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "session closed");
    auto transfer = std::make_unique<InternetTransfer>();
    transfer->stop = m_stop;
    transfer->connections = m_connections;
    transfer->Start(url ? url : "", flags, headers, headersLength);
    transfer->WaitForHeaders();
    std::vector<std::string> lines = transfer->headerLines;
    auto* file = new CInternetFile(std::move(transfer));
    file->m_headers = std::move(lines);
    return file;
}

namespace {
// A header-only request: the final response's status and Content-Length.
struct RequestHandle {
    static constexpr std::uint32_t kMagic = 0x52514844; // "RQHD"
    std::uint32_t magic = kMagic;
    long status = 0;
    bool hasLength = false;
    std::string lengthText;
};

RequestHandle* AsRequest(HINTERNET handle) {
    auto* request = static_cast<RequestHandle*>(handle);
    return request && request->magic == RequestHandle::kMagic ? request : nullptr;
}
} // namespace

HINTERNET InternetOpenUrlA(HINTERNET session, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, DWORD_PTR) {
    if (!session) {
        t_lastError = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
        return nullptr;
    }
    try {
        // A HEAD request: the headers of a GET without its body, so the
        // connection stays usable for the next request. A server that does
        // not know HEAD is asked with a GET that ends after the headers.
        auto ask = [&](bool headOnly) {
            auto transfer = std::make_unique<InternetTransfer>();
            transfer->Start(url ? url : "", flags, headers, headersLength, headOnly);
            transfer->WaitForHeaders();
            return transfer;
        };
        std::unique_ptr<InternetTransfer> transfer = ask(true);
        if (transfer->status == 405 || transfer->status == 501)
            transfer = ask(false);
        auto* request = new RequestHandle;
        request->status = transfer->status;
        request->hasLength = transfer->hasLength;
        request->lengthText = transfer->lengthText;
        return request; // the transfer ends here, before any body
    } catch (const CInternetException& e) {
        t_lastError = e.m_dwError;
        return nullptr;
    }
}

BOOL HttpQueryInfoA(HINTERNET handle, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD*) {
    RequestHandle* request = AsRequest(handle);
    if (!request || !bufferLength || !buffer) {
        t_lastError = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
        return 0;
    }
    std::string text;
    switch (infoLevel & ~HTTP_QUERY_FLAG_NUMBER) {
    case HTTP_QUERY_CONTENT_LENGTH:
        if (!request->hasLength) {
            t_lastError = ERROR_HTTP_HEADER_NOT_FOUND;
            return 0;
        }
        text = request->lengthText;
        break;
    case HTTP_QUERY_STATUS_CODE:
        text = std::to_string(request->status);
        break;
    default:
        t_lastError = ERROR_HTTP_HEADER_NOT_FOUND;
        return 0;
    }
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        if (*bufferLength < sizeof(DWORD)) {
            *bufferLength = sizeof(DWORD);
            t_lastError = ERROR_INSUFFICIENT_BUFFER;
            return 0;
        }
        DWORD value = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
        std::memcpy(buffer, &value, sizeof value);
        *bufferLength = sizeof(DWORD);
        return 1;
    }
    if (*bufferLength < text.size() + 1) {
        *bufferLength = static_cast<DWORD>(text.size() + 1);
        t_lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *bufferLength = static_cast<DWORD>(text.size());
    return 1;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    RequestHandle* request = AsRequest(handle);
    if (!request) {
        t_lastError = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
        return 0;
    }
    request->magic = 0;
    delete request;
    return 1;
}

DWORD InternetGetLastError() {
    return t_lastError;
}
