// Request dispatch: failed transfers, their pseudo status codes and the lines written about them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kylibcurl.h"
#include "support/log_capture.h"
#include "support/process_kit.h"
#include "support/refused_port.h"
#include "support/test_server.h"
#include "support/transfer_callbacks.h"

namespace kytest {
namespace {

constexpr char kTag[] = "KYLibCurl::KYLibCurlSendHttpReqInternal";

std::string Err(CURLcode code) { return curl_easy_strerror(code); }

std::vector<std::string> DispatchMessages(const kytest::LogCapture& log) {
    std::vector<std::string> messages;
    for (const kytest::LogLine& line : log.lines()) {
        if (line.tag == kTag) messages.push_back(line.level + " " + line.message);
    }
    return messages;
}

class DispatchFailure : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(session.KYLibCurlInit()); }

    kytest::LogCapture log;
    kytest::TestServer server;
    KYLibCurl session;
};

TEST_F(DispatchFailure, ConnectionFailuresGive601) {
    const kytest::RefusedPort refusing;
    const std::string refused = refusing.url();
    EXPECT_FALSE(
        session.KYLibCurlSendHttpReq2(HTTP_REQ_GET, refused.c_str(), nullptr, 0, true, nullptr, true));
    EXPECT_EQ(session.m_httpRespCode, HTTP_RESP_CONNECT_FAILED);
    EXPECT_EQ(DispatchMessages(log),
              (std::vector<std::string>{
                  "-1 failed to send http request",
                  "-1 curl-err:[" + Err(CURLE_COULDNT_CONNECT) + "] http-resp:[0] url:[" + refused +
                      "] req-data:[_null_] len:[0] server-resp:[_null_] resp-size:[0]",
              }));

    session.m_httpRespCode = 0;
    EXPECT_FALSE(session.KYLibCurlSendHttpReq(HTTP_REQ_POST, server.url("/reset"), "x", 1, true, nullptr));
    EXPECT_EQ(session.m_httpRespCode, HTTP_RESP_CONNECT_FAILED);
    EXPECT_NE(log.messages().back().find("curl-err:[" + Err(CURLE_RECV_ERROR) + "]"), std::string::npos);
}

TEST_F(DispatchFailure, TimeOutsGive602ForEveryMethod) {
    ASSERT_TRUE(session.KYLibCurlSetAdditionalOptionsIntValue(CURLOPT_TIMEOUT_MS, 300));
    for (_http_req_type_ type :
         {HTTP_REQ_GET, HTTP_REQ_POST, HTTP_REQ_PUT, HTTP_REQ_DELETE, HTTP_REQ_PATCH}) {
        SCOPED_TRACE(KYLibCurl::GetHttpReqTypeString(type));
        session.m_httpRespCode = 0;
        EXPECT_FALSE(session.KYLibCurlSendHttpReq(type, server.url("/stall"), "x", 1, true, nullptr));
        EXPECT_EQ(session.m_httpRespCode, HTTP_RESP_TIMED_OUT);
        EXPECT_EQ(server.lastRequest().method, KYLibCurl::GetHttpReqTypeString(type));
    }
}

TEST_F(DispatchFailure, UnresolvedHostKeepsTheStatusRead) {
    session.m_httpRespCode = 777;
    const std::string url = "http://" + std::string(64, 'h') + ".test/";
    EXPECT_FALSE(session.KYLibCurlSendHttpReq(HTTP_REQ_GET, url, nullptr, 0, true, nullptr));
    EXPECT_EQ(session.m_httpRespCode, 0);
    EXPECT_NE(log.messages().back().find("curl-err:[" + Err(CURLE_COULDNT_RESOLVE_HOST) + "] http-resp:[0]"),
              std::string::npos);
}

// Direct or routed, a null URL ends the request with false and the failure lines, and nothing is asked
// of the firewall client or sent.
TEST_F(DispatchFailure, NullUrlFailsWithItsLine) {
    const char* noUrl = nullptr;
    const struct {
        const char* what;
        const char* client;
        bool dynamic;
    } cases[] = {{"direct", nullptr, false},
                 {"routed", "null-url-client", false},
                 {"dynamic", "null-url-client", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        bool ok = true;
        EXPECT_NO_THROW(
            ok = session.KYLibCurlSendHttpReq2(HTTP_REQ_POST, noUrl, "a=1", 3, true, c.client, c.dynamic));
        EXPECT_FALSE(ok);
        EXPECT_EQ(
            DispatchMessages(log),
            (std::vector<std::string>{
                "-1 failed to send http request",
                "-1 curl-err:[" + Err(CURLE_URL_MALFORMAT) +
                    "] http-resp:[0] url:[(null)] req-data:[a=1] len:[3] server-resp:[_null_] resp-size:[0]",
            }));
        for (const kytest::LogLine& line : log.lines()) EXPECT_EQ(line.tag, kTag) << line.message;
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

// A write callback that stops the transfer: the request still succeeds, and its status is the one that
// arrived, whatever the status before it was.
TEST(DispatchWriteError, IsToleratedAndReadsTheStatus) {
    kytest::LogCapture log;
    kytest::TestServer server;
    KYLibCurl session;
    ASSERT_TRUE(session.KYLibCurlInit(nullptr, false, false, RefuseBody));
    // A failed growth noted outside any transfer (the caller calling the body callback itself) belongs to
    // no transfer: it does not turn this transfer's write error into a truncated reply.
    char byte = 'x';
    ASSERT_EQ(KYLibCurl::libcurl_callback(&byte, SIZE_MAX / 2 + 1, 2, &session), 0u);
    const struct {
        long before;
        const char* path;
        long status;
    } cases[] = {{0, "/bytes/10", 200},
                 {0, "/bytes/10?status=500", 500},
                 {0, "/status/404", 404},
                 {404, "/bytes/10?status=503", 503},
                 {777, "/bytes/10", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log.clear();
        session.m_httpRespCode = c.before;
        EXPECT_TRUE(
            session.KYLibCurlSendHttpReq(HTTP_REQ_GET, server.url(c.path), nullptr, 0, true, nullptr));
        EXPECT_EQ(session.m_httpRespCode, c.status);
        EXPECT_EQ(DispatchMessages(log),
                  (std::vector<std::string>{
                      "-1 failed to send http request. err:[CURL_WRITE_ERROR] ErrorStr:[" +
                          Err(CURLE_WRITE_ERROR) + "].  Ignoring this error and moving on.",
                  }));
    }
    // A request that ends before any transfer shows no status, not the one from before.
    session.m_httpRespCode = 777;
    EXPECT_FALSE(
        session.KYLibCurlSendHttpReq(HTTP_REQ_UNKNOWN, server.url("/bytes/10"), nullptr, 0, true, nullptr));
    EXPECT_EQ(session.m_httpRespCode, 0);
}

// Standard input replaced by a pipe that holds a few bytes and then ends, for the life of the object.
class StdinWithBytes {
  public:
    static constexpr char kBytes[] = "bytes of standard input";

    StdinWithBytes() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_saved = dup(STDIN_FILENO);
        const ssize_t written = write(fds[1], kBytes, sizeof kBytes - 1);
        close(fds[1]);
        m_ready = written == static_cast<ssize_t>(sizeof kBytes - 1) && dup2(fds[0], STDIN_FILENO) >= 0;
        close(fds[0]);
    }
    ~StdinWithBytes() {
        if (m_saved < 0) return;
        dup2(m_saved, STDIN_FILENO);
        close(m_saved);
    }
    bool ready() const { return m_ready; }
    // What is left in the pipe: the end comes after its bytes, so this never blocks.
    std::string Left() const {
        std::string left;
        char buffer[64];
        for (int i = 0; i < 16; ++i) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) break;
            left.append(buffer, static_cast<size_t>(n));
        }
        return left;
    }

  private:
    int m_saved = -1;
    bool m_ready = false;
};

// A null body pointer with a length: the methods that send a body refuse it before any transfer with
// one line; GET and HEAD send no body and go out as ever. Standard input is never read.
TEST_F(DispatchFailure, NullBodyWithALengthIsRefused) {
    const struct {
        _http_req_type_ type;
        bool refused;
    } cases[] = {{HTTP_REQ_POST, true},   {HTTP_REQ_PUT, true},  {HTTP_REQ_PATCH, true},
                 {HTTP_REQ_DELETE, true}, {HTTP_REQ_GET, false}, {HTTP_REQ_HEAD, false}};
    for (const auto& c : cases) {
        const std::string method = KYLibCurl::GetHttpReqTypeString(c.type);
        SCOPED_TRACE(method);
        const StdinWithBytes input;
        ASSERT_TRUE(input.ready());
        log.clear();
        server.clearRequests();
        session.m_httpRespCode = 777;
        const bool ok = session.KYLibCurlSendHttpReq(c.type, server.url("/echo"), nullptr, 23, true, nullptr);
        EXPECT_EQ(ok, !c.refused);
        if (c.refused) {
            EXPECT_EQ(DispatchMessages(log), (std::vector<std::string>{"-1 refused to send a " + method +
                                                                       " request: no body for len:[23]"}));
            EXPECT_EQ(server.requestCount(), 0u);
            EXPECT_EQ(session.m_httpRespCode, 0);
        } else {
            EXPECT_EQ(server.lastRequest().method, method);
            EXPECT_EQ(server.lastRequest().body, "");
        }
        EXPECT_EQ(input.Left(), StdinWithBytes::kBytes);
    }
    // The session serves the next request as ever.
    EXPECT_TRUE(session.KYLibCurlSendHttpReq(HTTP_REQ_POST, server.url("/echo"), "a=1", 3, true, nullptr));
    EXPECT_EQ(server.lastRequest().body, "a=1");
}

size_t ReadFromString(void* buffer, size_t size, size_t nitems, void* userdata) {
    std::string& left = *static_cast<std::string*>(userdata);
    const size_t n = std::min(size * nitems, left.size());
    memcpy(buffer, left.data(), n);
    left.erase(0, n);
    return n;
}

// With a read callback of the caller's, a length without data is the callback's to supply; once the
// callback is taken back, or the handle is new, the length is refused again.
TEST_F(DispatchFailure, NullBodyWithALengthReadsTheCallersCallback) {
    std::string body;
    ASSERT_TRUE(session.KYLibCurlSetCallbackReadFunction(ReadFromString));
    ASSERT_TRUE(session.KYLibCurlSetReadData(&body));
    for (_http_req_type_ type : {HTTP_REQ_POST, HTTP_REQ_PUT}) {
        SCOPED_TRACE(KYLibCurl::GetHttpReqTypeString(type));
        body = "from the callback";
        EXPECT_TRUE(session.KYLibCurlSendHttpReq(type, server.url("/echo"), nullptr, 17, true, nullptr));
        EXPECT_EQ(server.lastRequest().body, "from the callback");
    }
    const StdinWithBytes input;
    ASSERT_TRUE(input.ready());
    ASSERT_TRUE(session.KYLibCurlSetCallbackReadFunction(nullptr));
    EXPECT_FALSE(session.KYLibCurlSendHttpReq(HTTP_REQ_POST, server.url("/echo"), nullptr, 5, true, nullptr));
    ASSERT_TRUE(session.KYLibCurlSetCallbackReadFunction(ReadFromString));
    session.KYLibCurlDeInit();
    ASSERT_TRUE(session.KYLibCurlInit());
    EXPECT_FALSE(session.KYLibCurlSendHttpReq(HTTP_REQ_POST, server.url("/echo"), nullptr, 5, true, nullptr));
    EXPECT_EQ(log.count("refused to send a POST request: no body for len:[5]"), 2u);
    EXPECT_EQ(input.Left(), StdinWithBytes::kBytes);
}

struct LineCase {
    const char* name;
    _http_req_type_ type;
    std::string body;  // sent with its length, without the terminating zero
    bool logFailure;
    bool shortLine;  // the credential-free line
};

TEST_F(DispatchFailure, CredentialBodiesNeverReachTheLog) {
    const LineCase cases[] = {
        {"plain body", HTTP_REQ_POST, "a=1&b2", true, false},
        {"plain body, not logged", HTTP_REQ_POST, "a=1&b2", false, false},
        {"password field", HTTP_REQ_POST, "user=u&password=p", true, true},
        {"password field, not logged", HTTP_REQ_POST, "user=u&password=p", false, true},
        {"api_token first", HTTP_REQ_POST, "api_token=t&x=1", true, true},
        {"capital PASSWORD", HTTP_REQ_POST, "PASSWORD=p", true, true},
        {"mixed case Token", HTTP_REQ_POST, "a=1&Access_Token=t", true, true},
        {"passwd field", HTTP_REQ_POST, "passwd=p", false, true},
        {"GET shows the body it was given", HTTP_REQ_GET, "a=1&b2", true, false},
    };
    const std::string url = server.url("/status/404");
    const std::string head = "-1 curl-err:[" + Err(CURLE_OK) + "] http-resp:[404] url:[" + url + "] ";
    const std::string tail = "server-resp:[status 404] resp-size:[10]";
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_FALSE(session.KYLibCurlSendHttpReqLog(c.type, url, c.body.c_str(), c.body.size(), true,
                                                     c.logFailure, nullptr));
        EXPECT_EQ(server.lastRequest().body, c.type == HTTP_REQ_GET ? "" : c.body);
        std::vector<std::string> expected;
        if (c.logFailure) expected.push_back("-1 failed to send http request");
        if (c.shortLine) {
            expected.push_back(head + tail);
        } else if (c.logFailure) {
            std::string line = head;
            line += "req-data:[" + c.body + "] len:[" + std::to_string(c.body.size()) + "] ";
            line += tail;
            expected.push_back(line);
        }
        EXPECT_EQ(DispatchMessages(log), expected);
    }
}

TEST_F(DispatchFailure, EmptyOrZeroLengthBodiesShowNull) {
    const std::string url = server.url("/status/404");
    // With len 0 nothing is sent, so nothing is withheld either.
    EXPECT_FALSE(session.KYLibCurlSendHttpReq(HTTP_REQ_POST, url, "password=p", 0, true, nullptr));
    EXPECT_FALSE(session.KYLibCurlSendHttpReq(HTTP_REQ_POST, url, nullptr, 0, true, nullptr));
    const std::string line = "curl-err:[" + Err(CURLE_OK) + "] http-resp:[404] url:[" + url +
                             "] req-data:[_null_] len:[0] server-resp:[status 404] resp-size:[10]";
    EXPECT_EQ(log.count(line), 2u);
}

// A body in the last bytes of a page followed by an inaccessible one: reading past len would crash.
class GuardedBody {
  public:
    explicit GuardedBody(const std::string& bytes) {
        m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* map = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = map == MAP_FAILED ? nullptr : static_cast<char*>(map);
        if (!m_base || mprotect(m_base + m_page, m_page, PROT_NONE) != 0) return;
        memset(m_base, 'z', m_page);
        m_data = m_base + m_page - bytes.size();
        memcpy(m_data, bytes.data(), bytes.size());
    }
    ~GuardedBody() {
        if (m_base) munmap(m_base, 2 * m_page);
    }
    const char* data() const { return m_data; }

  private:
    size_t m_page = 0;
    char* m_base = nullptr;
    char* m_data = nullptr;
};

TEST_F(DispatchFailure, UnterminatedBodyIsReadNoFurtherThanItsLength) {
    const std::string url = server.url("/status/404");
    const GuardedBody plain("abcdef");
    const GuardedBody secret("xpassword");
    ASSERT_NE(plain.data(), nullptr);
    ASSERT_NE(secret.data(), nullptr);

    EXPECT_FALSE(session.KYLibCurlSendHttpReq(HTTP_REQ_PUT, url, plain.data(), 6, true, nullptr));
    EXPECT_EQ(server.lastRequest().body, "abcdef");
    EXPECT_TRUE(log.contains("curl-err:[" + Err(CURLE_OK) + "] http-resp:[404] url:[" + url +
                             "] req-data:[abcdef] len:[6] server-resp:[status 404] resp-size:[10]"));

    // A credential word that names no form field: what the reply might echo cannot be told, so it is
    // withheld too.
    EXPECT_FALSE(session.KYLibCurlSendHttpReq(HTTP_REQ_PUT, url, secret.data(), 9, true, nullptr));
    EXPECT_TRUE(log.contains("curl-err:[" + Err(CURLE_OK) + "] http-resp:[404] url:[" + url +
                             "] server-resp:[_withheld_] resp-size:[10]"));
}

TEST_F(DispatchFailure, UrlPasswordIsWithheld) {
    const std::string port = std::to_string(server.port());
    const std::string url = "http://user:secret@127.0.0.1:" + port + "/status/404?q=1";
    EXPECT_FALSE(session.KYLibCurlSendHttpReq(HTTP_REQ_GET, url, nullptr, 0, true, nullptr));
    const std::string shown = "url:[http://user:***@127.0.0.1:" + port + "/status/404?q=1]";
    EXPECT_NE(log.messages().back().find(shown), std::string::npos) << log.messages().back();
    for (const std::string& message : log.messages()) EXPECT_EQ(message.find("secret"), std::string::npos);
}

// The reply buffer runs out of memory: the truncated body must not count as a tolerated write error, so the
// status is read (the tolerated path leaves it alone) and the request fails. The address space limit is set
// in a child process, so that nothing else of the test runs under it. The failure line shows a bounded
// prefix of the truncated reply, so it is built under the limit too.
TEST_F(DispatchFailure, ReplyThatCannotBeStoredFails) {
#if KYTEST_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#endif
    const std::string url = server.url("/bytes/" + std::to_string(96 << 20));
    const int status = kytest::RunInChild(
        [&] {
            session.m_httpRespCode = 777;
            const bool ok = session.KYLibCurlSendHttpReq(HTTP_REQ_GET, url, nullptr, 0, true, nullptr);
            return !ok && session.m_httpRespCode == 200 ? 0 : 1;
        },
        {32 << 20});
    EXPECT_EQ(status, 0);
    const std::vector<std::string> lines = DispatchMessages(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("-1 curl-err:[" + Err(CURLE_WRITE_ERROR) + "] http-resp:[200] url:[" + url +
                                 "] req-data:[_null_] len:[0] server-resp:[abcdefghijklmnopqrstuvwxyzabcd",
                             0),
              0u)
        << lines[1].substr(0, 200);
    EXPECT_LT(lines[1].size(), 5000u);
}

// Each request leaves its own transfer's libcurl result, whatever the call returned; a request that
// ends before any transfer leaves CURLE_FAILED_INIT, not the result of the one before it.
TEST_F(DispatchFailure, LastResultIsTheLastTransfersOwn) {
    EXPECT_EQ(session.KYLibCurlLastResult(), CURLE_FAILED_INIT);
    const kytest::RefusedPort refusing;
    const std::string unresolvable = "http://" + std::string(64, 'h') + ".test/";
    const struct {
        _http_req_type_ type;
        std::string url;
        const char* data;
        size_t len;
        bool ok;
        CURLcode result;
    } cases[] = {
        {HTTP_REQ_GET, server.url("/bytes/3"), nullptr, 0, true, CURLE_OK},
        {HTTP_REQ_GET, refusing.url(), nullptr, 0, false, CURLE_COULDNT_CONNECT},
        {HTTP_REQ_GET, server.url("/status/404"), nullptr, 0, false, CURLE_OK},
        {HTTP_REQ_POST, unresolvable, "x", 1, false, CURLE_COULDNT_RESOLVE_HOST},
        {HTTP_REQ_POST, server.url("/echo"), nullptr, 5, false, CURLE_FAILED_INIT},
        {HTTP_REQ_GET, server.url("/reset"), nullptr, 0, false, CURLE_RECV_ERROR},
        {HTTP_REQ_UNKNOWN, server.url("/echo"), nullptr, 0, false, CURLE_FAILED_INIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(session.KYLibCurlSendHttpReq(c.type, c.url, c.data, c.len, true, nullptr), c.ok);
        EXPECT_EQ(session.KYLibCurlLastResult(), c.result);
    }
    ASSERT_TRUE(session.KYCurlSetUrl(refusing.url().c_str()));
    EXPECT_FALSE(session.KYCurlPostSubmitForm());
    EXPECT_EQ(session.KYLibCurlLastResult(), CURLE_COULDNT_CONNECT);
    // A session at the same address starts without a result.
    session.KYLibCurlDeInit();
    EXPECT_EQ(session.KYLibCurlLastResult(), CURLE_FAILED_INIT);
}

}  // namespace
}  // namespace kytest
