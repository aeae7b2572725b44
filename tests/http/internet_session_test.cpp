// The internet-session layer against the test server: reading in pieces,
// status codes, network failures, time-outs, the header-only size request and
// URL escaping.
#include "platform/InternetSession.h"
#include "support/Ports.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fills deterministic lowercase bytes, 'a' + (i*7 + i/251) % 26: i=0 gives 'a', i=1 gives 'h', i=4
// gives 28%26=2, 'c'. The i/251 term shifts the cycle every 251 bytes, so a lost, repeated or
// misplaced block of a power-of-two size shows as a mismatch. Pattern(k) is always the first k
// bytes of Pattern(m) for m >= k, which the cut-short and reset tests rely on.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Reads the whole body in pieces of `piece` bytes; records each Read's size.
std::string ReadAll(CInternetFile& file, unsigned piece, std::vector<unsigned>* sizes = nullptr) {
    std::string out;
    std::vector<char> buffer(piece);
    // A Read of 0 is taken as the end of the body; an exception from Read is not caught here and
    // reaches the caller.
    while (unsigned n = file.Read(buffer.data(), piece)) {
        out.append(buffer.data(), n);
        if (sizes)
            sizes->push_back(n);
    }
    return out;
}

// SetUp saves the global connect and stall time-outs and TearDown restores them, so a test that
// shortens them does not change the tests after it. Members are destroyed in reverse order, so
// m_session goes before server.
class InternetSessionTest : public ::testing::Test {
protected:
    void SetUp() override { GetInternetTimeouts(m_connect, m_stall); }
    void TearDown() override { SetInternetTimeouts(m_connect, m_stall); }

    std::unique_ptr<CInternetFile> Open(const std::string& path) {
        // Paths are passed without the leading slash that the SetReply keys carry. The returned
        // file is owned by the unique_ptr.
        return std::unique_ptr<CInternetFile>(m_session.OpenURL((server.BaseUrl() + path).c_str()));
    }

    TestHttpServer server;
    CInternetSession m_session;
    long m_connect = 0, m_stall = 0;
};

// Valid %XX escapes are kept as they are, while a % not followed by two hex digits becomes %25.
// Spaces, controls, quotes, angle brackets, backslash, '#' and every non-ASCII byte are escaped.
// The scheme, user, host and port are left alone, and ?, & and = survive in the query.
TEST(EscapeUrlTest, EncodesOnlyWhatThePathCannotHold) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://h/a b.txt", "http://h/a%20b.txt"},
        {"http://h/a%20b.txt", "http://h/a%20b.txt"},            // no double encoding
        {"http://h/100%.txt", "http://h/100%25.txt"},            // lone % is escaped
        {"http://h/x%4", "http://h/x%254"},                      // cut-off escape at the end
        {"http://h/%zz", "http://h/%25zz"},                      // not hex
        {"http://h/\xED\x95\x9C.txt", "http://h/%ED%95%9C.txt"}, // UTF-8 letter
        {"http://h/dir/sub/f-1_2.~x", "http://h/dir/sub/f-1_2.~x"},
        {"http://h/a\\b", "http://h/a%5Cb"},
        {"http://h/p?q=1 2&r=3", "http://h/p?q=1%202&r=3"},
        {"http://user@host:8080/a b", "http://user@host:8080/a%20b"},
        {"http://host:8080", "http://host:8080"},
        {"https://h/\"<>", "https://h/%22%3C%3E"},
        {"http://h/tab\there", "http://h/tab%09here"},
        {"http://h/a#b.dat", "http://h/a%23b.dat"}, // part of the name, not a fragment
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeUrl(c.in), c.out) << c.in;
}

TEST_F(InternetSessionTest, ReadsTheBodyInAskedPiecesFullUntilTheEnd) {
    std::string body = Pattern(5000);
    // Trickled in 700-byte pieces, each Read still fills its 1024 bytes.
    server.SetReply("/f.bin", TestHttpServer::Trickle(body, 700, 5));
    auto file = Open("f.bin");
    EXPECT_EQ(file->GetStatusCode(), 200);
    EXPECT_EQ(file->GetContentLength(), 5000);
    std::vector<unsigned> sizes;
    EXPECT_EQ(ReadAll(*file, 1024, &sizes), body);
    // 5000 bytes in 1024-byte reads: 4 full reads carry 4096, and 5000 - 4096 leaves a last read
    // of 904.
    EXPECT_EQ(sizes, (std::vector<unsigned>{1024, 1024, 1024, 1024, 904}));
    char c;
    // After the end, further reads keep returning 0 instead of failing.
    EXPECT_EQ(file->Read(&c, 1), 0u);
}

TEST_F(InternetSessionTest, ReadSomeGivesWhatHasArrivedWithoutWaitingToFill) {
    // The server sends the first 700 bytes and then holds the rest back for
    // 20 s: a read that waited for its buffer to fill would come back only
    // when the stall ends, one that did not comes back with those bytes at
    // once (the bound is far from both).
    std::string body = Pattern(5000);
    std::vector<char> buffer(64 * 1024);
    {
        TestHttpServer::Reply reply = TestHttpServer::StallAfter(body, 700);
        reply.stallSeconds = 20;
        server.SetReply("/held.bin", reply);
        auto held = Open("held.bin");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(held->ReadSome(buffer.data(), static_cast<unsigned>(buffer.size())), 700u);
        // The 10 s bound sits between returning at once and the 20 s stall.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(std::string(buffer.data(), 700), body.substr(0, 700));
        // The stall is released before `held` is destroyed at the closing brace, so the server's
        // connection can finish.
        server.ReleaseStalls();
    }

    // A body that arrives in pieces comes through whole.
    server.SetReply("/f.bin", TestHttpServer::Trickle(body, 700, 20));
    auto file = Open("f.bin");
    std::string got;
    while (unsigned n = file->ReadSome(buffer.data(), static_cast<unsigned>(buffer.size())))
        got.append(buffer.data(), n);
    EXPECT_EQ(got, body);
    EXPECT_EQ(file->ReadSome(buffer.data(), 1), 0u);

    // A large body through a small buffer: never more than asked for.
    std::string big = Pattern(3 * 1024 * 1024 + 17);
    server.SetReply("/big.bin", TestHttpServer::Body(big));
    auto bigFile = Open("big.bin");
    got.clear();
    // 3 MiB + 17 in requests of 1000 bytes means the last piece cannot be a full 1000.
    while (unsigned n = bigFile->ReadSome(buffer.data(), 1000)) {
        EXPECT_LE(n, 1000u);
        got.append(buffer.data(), n);
    }
    EXPECT_EQ(got, big);
}

TEST_F(InternetSessionTest, LargeBodyComesThroughIntact) {
    std::string body = Pattern(3 * 1024 * 1024 + 17);
    server.SetReply("/big.bin", TestHttpServer::Body(body));
    auto file = Open("big.bin");
    // 3*1024*1024 + 17 = 3145745 bytes, which gives 3072 full 1024-byte reads and a final read of
    // 17.
    EXPECT_EQ(ReadAll(*file, 1024), body);
}

TEST_F(InternetSessionTest, ErrorStatusIsReportedNotThrown) {
    // An error status still opens a file; its HTML error page is readable as the body.
    for (int status : {404, 500, 403}) {
        server.SetReply("/e.txt", TestHttpServer::Error(status));
        auto file = Open("e.txt");
        EXPECT_EQ(file->GetStatusCode(), status);
        EXPECT_NE(ReadAll(*file, 1024).find("<html>"), std::string::npos);
    }
}

TEST_F(InternetSessionTest, BodyWithoutLengthEndsWhenTheServerCloses) {
    server.SetReply("/n.bin", TestHttpServer::NoLength(Pattern(3000)));
    auto file = Open("n.bin");
    // Without a length header the length is -1, and the body ends when the server closes.
    EXPECT_EQ(file->GetContentLength(), -1);
    EXPECT_EQ(ReadAll(*file, 1024), Pattern(3000));
}

TEST_F(InternetSessionTest, BodyCutShortReadsAsAnEarlyEnd) {
    server.SetReply("/s.bin", TestHttpServer::Announcing(Pattern(6000), 10000));
    auto file = Open("s.bin");
    EXPECT_EQ(file->GetContentLength(), 10000);
    // Only 6000 of the 10000 announced bytes arrive; ReadAll must end normally with them, since a
    // throw would fail the test.
    EXPECT_EQ(ReadAll(*file, 1024), Pattern(6000));
}

TEST_F(InternetSessionTest, BytesBeyondTheAnnouncedLengthAreNotDelivered) {
    server.SetReply("/m.bin", TestHttpServer::Announcing(Pattern(12000), 10000));
    auto file = Open("m.bin");
    // 12000 bytes are sent but 10000 are announced, so the extra 2000 are dropped.
    EXPECT_EQ(ReadAll(*file, 1024), Pattern(10000));
}

TEST_F(InternetSessionTest, OpenFailuresThrow) {
    TestHttpServer::Reply reset;
    reset.resetBeforeHeaders = true;
    TestHttpServer::Reply garbage;
    garbage.raw = "this is not HTTP at all\r\n\r\n";
    TestHttpServer::Reply toFile = TestHttpServer::Error(302);
    toFile.extraHeaders = {"Location: file:///etc/passwd"};
    server.SetReply("/reset", reset);
    server.SetReply("/garbage", garbage);
    server.SetReply("/tofile", toFile);

    std::string refused = DeadUrl() + "x";
    // Each open fails the same way: a refused connection, a reset before the headers, a reply that
    // is not HTTP, a redirect to a file: URL, an ftp URL and an empty URL. The delete frees a file
    // if one is returned anyway.
    for (std::string url :
         {refused, server.BaseUrl() + "reset", server.BaseUrl() + "garbage",
          server.BaseUrl() + "tofile", std::string("ftp://127.0.0.1/x"), std::string("")}) {
        EXPECT_THROW(delete m_session.OpenURL(url.c_str()), CInternetException) << url;
    }
}

TEST_F(InternetSessionTest, RedirectsAreFollowed) {
    TestHttpServer::Reply moved = TestHttpServer::Error(302);
    // The relative Location is resolved against the server that sent it.
    moved.extraHeaders = {"Location: /real.txt"};
    server.SetReply("/old.txt", moved);
    server.SetReply("/real.txt", TestHttpServer::Body("1234"));
    auto file = Open("old.txt");
    EXPECT_EQ(file->GetStatusCode(), 200);
    EXPECT_EQ(ReadAll(*file, 1024), "1234");
}

TEST_F(InternetSessionTest, ResetMidBodyGivesTheBytesThenThrows) {
    struct Reader {
        const char* what;
        unsigned (*read)(CInternetFile&, char*);
    } readers[] = {
        {"Read", [](CInternetFile& f, char* b) { return f.Read(b, 1024); }},
        {"ReadSome", [](CInternetFile& f, char* b) { return f.ReadSome(b, 64 * 1024); }},
    };
    // The server resets the connection after 3000 of the 100000 bytes; each reader opens its own
    // connection.
    server.SetReply("/r.bin", TestHttpServer::ResetAfter(Pattern(100000), 3000));
    for (const auto& r : readers) {
        auto file = Open("r.bin");
        std::string got;
        std::vector<char> buffer(64 * 1024);
        EXPECT_THROW(
            {
                while (unsigned n = r.read(*file, buffer.data()))
                    got.append(buffer.data(), n);
            },
            CInternetException)
            << r.what;
        // Not all 3000 bytes need arrive before the reset is seen, but the ones that do must be an
        // intact prefix.
        EXPECT_LE(got.size(), 3000u) << r.what;
        EXPECT_EQ(got, Pattern(got.size())) << r.what;
    }
}

TEST_F(InternetSessionTest, StalledTransfersEndWithATimeout) {
    // The stall time-out is shortened to 1 for this test only; TearDown restores the saved values.
    SetInternetTimeouts(0, 1);
    TestHttpServer::Reply silent;
    silent.stallBeforeHeaders = true;
    server.SetReply("/silent", silent);
    server.SetReply("/mid", TestHttpServer::StallAfter(Pattern(10000), 2048));

    try {
        delete m_session.OpenURL((server.BaseUrl() + "silent").c_str());
        ADD_FAILURE() << "a silent server must not give a file";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, ERROR_INTERNET_TIMEOUT) << e.what();
    }

    auto file = Open("mid");
    char buffer[1024];
    // 2048 bytes are sent before the stall: two full 1024-byte reads, then the third must time
    // out.
    EXPECT_EQ(file->Read(buffer, 1024), 1024u);
    EXPECT_EQ(file->Read(buffer, 1024), 1024u);
    try {
        file->Read(buffer, 1024);
        ADD_FAILURE() << "a stalled body must end in a failure";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, ERROR_INTERNET_TIMEOUT) << e.what();
    }
    // Frees the server's held connections before the server is destroyed.
    server.ReleaseStalls();
}

// Another thread can end a transfer that waits for a silent server, before
// or after the headers, without waiting for the stall time-out.
TEST_F(InternetSessionTest, StopFlagEndsAWaitForASilentServer) {
    TestHttpServer::Reply silent;
    silent.stallBeforeHeaders = true;
    server.SetReply("/silent", silent);
    server.SetReply("/mid", TestHttpServer::StallAfter(Pattern(10000), 2048));
    struct Case {
        const char* path;
        bool headers; // the headers arrive before the stall
    } cases[] = {{"/silent", false}, {"/mid", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::atomic<bool> stop{false};
        // Each case uses its own session, so the stop flag never touches the fixture's m_session.
        CInternetSession session;
        session.SetStopFlag(&stop);
        // Stops once the server holds the request (and, for /mid, its bytes
        // have been read).
        std::atomic<bool> bodyRead{false};
        // Polls every 5 ms until the server has the request. For /mid it also waits until the
        // first 2048 bytes are read, so the stop lands in the body wait.
        std::thread stopper([&] {
            while (server.RequestCount(c.path) == 0 || (c.headers && !bodyRead))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stop = true;
        });
        try {
            std::unique_ptr<CInternetFile> file(
                session.OpenURL((server.BaseUrl() + (c.path + 1)).c_str()));
            // For /silent, OpenURL must throw, so reaching this line fails the case.
            EXPECT_TRUE(c.headers);
            char buffer[2048];
            EXPECT_EQ(file->Read(buffer, sizeof buffer), sizeof buffer);
            bodyRead = true;
            file->Read(buffer, sizeof buffer);
            ADD_FAILURE() << "a stopped transfer must end in a failure";
        } catch (const CInternetException& e) {
            EXPECT_STREQ(e.what(), "transfer stopped");
        }
        // Set again after the catch: if /mid failed before reading, the stopper would otherwise
        // spin forever and join would never return.
        bodyRead = true;
        stopper.join();
    }
    server.ReleaseStalls();
}

TEST_F(InternetSessionTest, NamesWithSpacesAndLettersReachTheServerEscaped) {
    server.SetReply("/Data/my file \xED\x95\x9C.txt", TestHttpServer::Body("ok"));
    auto file = Open("Data/my file \xED\x95\x9C.txt");
    EXPECT_EQ(file->GetStatusCode(), 200);
    EXPECT_EQ(ReadAll(*file, 1024), "ok");
    // The reply is registered under the plain name, while the recorded request path is the escaped
    // one.
    EXPECT_EQ(server.RequestPaths().back(), "/Data/my%20file%20%ED%95%9C.txt");

    // A '#' belongs to the name: the server is asked for that file.
    server.SetReply("/a", TestHttpServer::Body("wrong"));
    server.SetReply("/a#b.dat", TestHttpServer::Body("right"));
    auto hashed = Open("a#b.dat");
    EXPECT_EQ(ReadAll(*hashed, 1024), "right");
    EXPECT_EQ(server.RequestPaths().back(), "/a%23b.dat");
}

TEST_F(InternetSessionTest, ReloadAsksCachesForAFreshCopy) {
    server.SetReply("/v.txt", TestHttpServer::Body("1"));
    delete m_session.OpenURL((server.BaseUrl() + "v.txt").c_str(), 1,
                             INTERNET_FLAG_RELOAD | INTERNET_FLAG_DONT_CACHE);
    EXPECT_NE(server.LastRequestHead("/v.txt").find("Cache-Control: no-cache"), std::string::npos);
    delete m_session.OpenURL((server.BaseUrl() + "v.txt").c_str(), 1, 0);
    EXPECT_EQ(server.LastRequestHead("/v.txt").find("no-cache"), std::string::npos);
}

TEST_F(InternetSessionTest, SizeRequestAnswersHeaderQueries) {
    server.SetReply("/a.7z", TestHttpServer::Body(Pattern(4096)));
    server.SetReply("/n.7z", TestHttpServer::NoLength(Pattern(10)));

    HINTERNET h =
        InternetOpenUrlA(m_session, (server.BaseUrl() + "a.7z").c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(h, nullptr);
    char text[32];
    DWORD length = sizeof text;
    ASSERT_TRUE(HttpQueryInfoA(h, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr));
    EXPECT_STREQ(text, "4096");
    // On success the length is the text's length without the terminator, 4 for "4096".
    EXPECT_EQ(length, 4u);
    DWORD status = 0, statusLength = sizeof status;
    ASSERT_TRUE(HttpQueryInfoA(h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                               &statusLength, nullptr));
    EXPECT_EQ(status, 200u);
    char tiny[3];
    DWORD tinyLength = sizeof tiny;
    EXPECT_FALSE(HttpQueryInfoA(h, HTTP_QUERY_CONTENT_LENGTH, tiny, &tinyLength, nullptr));
    EXPECT_EQ(InternetGetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // With a 3-byte buffer the call fails and reports the size needed: 4 digits plus the
    // terminator, 5.
    EXPECT_EQ(tinyLength, 5u);
    EXPECT_TRUE(InternetCloseHandle(h));

    h = InternetOpenUrlA(m_session, (server.BaseUrl() + "n.7z").c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(h, nullptr);
    length = sizeof text;
    EXPECT_FALSE(HttpQueryInfoA(h, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr));
    // A reply with no length header makes the length query fail with ERROR_HTTP_HEADER_NOT_FOUND.
    EXPECT_EQ(InternetGetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
    InternetCloseHandle(h);

    // A failed open gives no handle; querying it fails without harm.
    std::string refused = DeadUrl() + "a.7z";
    h = InternetOpenUrlA(m_session, refused.c_str(), nullptr, 0, 0, 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
    length = sizeof text;
    // Both the query and the close on the null handle return false.
    EXPECT_FALSE(HttpQueryInfoA(h, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr));
    EXPECT_FALSE(InternetCloseHandle(h));
}

TEST_F(InternetSessionTest, SizeRequestDoesNotWaitForTheBody) {
    // Headers, then silence: the size is known at once, long before any
    // stall time-out or the server's own release.
    server.SetReply("/slow.7z", TestHttpServer::StallAfter(Pattern(50000), 0));
    auto begin = std::chrono::steady_clock::now();
    HINTERNET h =
        InternetOpenUrlA(m_session, (server.BaseUrl() + "slow.7z").c_str(), nullptr, 0, 0, 0);
    auto waited = std::chrono::steady_clock::now() - begin;
    ASSERT_NE(h, nullptr);
    char text[32];
    DWORD length = sizeof text;
    EXPECT_TRUE(HttpQueryInfoA(h, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr));
    EXPECT_STREQ(text, "50000");
    InternetCloseHandle(h);
    // Checked after the close, so the handle is released even when the bound fails.
    EXPECT_LT(waited, std::chrono::seconds(10));
    server.ReleaseStalls();
}

TEST_F(InternetSessionTest, ClosedSessionGivesNoHandle) {
    m_session.Close();
    // After Close the session converts to a null handle, and opening through it throws.
    EXPECT_EQ(static_cast<HINTERNET>(m_session), nullptr);
    EXPECT_THROW(delete m_session.OpenURL((server.BaseUrl() + "x").c_str()), CInternetException);
}

} // namespace
