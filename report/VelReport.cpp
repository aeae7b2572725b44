// Delivery of position-log events to an HTTP collector.
//
// Asynchronous events go through a bounded queue to one detached delivery
// thread; synchronous events are posted on the caller's thread with a hard
// time budget. Nothing here reports back to the launcher, and nothing keeps
// the process alive for long: at exit the events still queued get a short
// time to be delivered (a front-end that ends right after its last event,
// like the console launcher after completion, would lose it otherwise); then
// the delivery thread is told to drop what it is doing, and the process
// waits for it for at most a fraction of a second more.
#include "report/VelReport.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr size_t kQueueLimit = 256;
constexpr long kSyncBudgetMs = 2500;    // the synchronous call returns within 3 s
constexpr long kAsyncTimeoutMs = 10000; // one queued event may take this long
constexpr auto kExitDrain = std::chrono::milliseconds(1000);
constexpr auto kExitGrace = std::chrono::milliseconds(250);

struct Event {
    std::string url;
    std::string body;
};

std::atomic<bool> g_exiting{false};

std::string CollectorUrl() {
    const char* url = std::getenv("VELREPORT_URL");
    return url ? std::string(url) : std::string();
}

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t DiscardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

int AbortWhenExiting(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return g_exiting.load() ? 1 : 0;
}

bool Post(CURL* curl, const Event& event, long timeoutMs) {
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, event.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, event.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(event.body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortWhenExiting);
    return curl_easy_perform(curl) == CURLE_OK;
}

// Never destroyed: the detached delivery thread may still use it while the
// process runs its static destructors.
struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Event> events;
    bool started = false;
    bool busy = false;
    CURL* curl = nullptr; // the delivery thread's handle, kept for the process's life
};

Queue& TheQueue() {
    static Queue* queue = new Queue;
    return *queue;
}

void StopDeliveryAtExit() {
    Queue& q = TheQueue();
    std::unique_lock<std::mutex> lock(q.mutex);
    q.idle.wait_for(lock, kExitDrain, [&] { return q.events.empty() && !q.busy; });
    g_exiting = true;
    q.events.clear();
    q.wake.notify_all();
    // A transfer in progress sees g_exiting in its progress callback; give it
    // a moment to leave libcurl before the process tears down its libraries.
    q.idle.wait_for(lock, kExitGrace, [&] { return !q.busy; });
}

void DeliveryLoop() {
    Queue& q = TheQueue();
    CURL* curl = curl_easy_init();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.curl = curl;
    }
    for (;;) {
        Event event;
        {
            std::unique_lock<std::mutex> lock(q.mutex);
            q.wake.wait(lock, [&] { return g_exiting.load() || !q.events.empty(); });
            if (g_exiting)
                break;
            event = std::move(q.events.front());
            q.events.pop_front();
            q.busy = true;
        }
        if (curl)
            Post(curl, event, kAsyncTimeoutMs);
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            q.busy = false;
        }
        q.idle.notify_all();
    }
    // The handle is left to the process end on purpose: cleaning it up here
    // could race with the library teardown that follows exit().
}

} // namespace

int VelReportSendPosLog(const char* text) {
    if (!text || g_exiting)
        return 0;
    std::string url = CollectorUrl();
    if (url.empty())
        return 0;
    InitCurlOnce();
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.events.size() >= kQueueLimit)
        return 0;
    q.events.push_back({std::move(url), text});
    if (!q.started) {
        try {
            std::thread(DeliveryLoop).detach();
        } catch (...) {
            q.events.clear();
            return 0;
        }
        q.started = true;
        std::atexit(StopDeliveryAtExit);
    }
    q.wake.notify_one();
    return 1;
}

int VelReportSendPosLogSync(const char* text) {
    if (!text || g_exiting)
        return 0;
    Event event{CollectorUrl(), text};
    if (event.url.empty())
        return 0;
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl)
        return 0;
    bool delivered = Post(curl, event, kSyncBudgetMs);
    curl_easy_cleanup(curl);
    return delivered ? 1 : 0;
}
