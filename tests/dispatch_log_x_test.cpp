// The failure line of a request: bounded texts, hidden URL secrets, withheld credential bodies, and error
// replies that echo what was withheld.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kylibcurl.h"
#include "support/bytes_pattern.h"
#include "support/log_capture.h"
#include "support/process_kit.h"
#include "support/read_file.h"
#include "support/refused_port.h"
#include "support/test_server.h"
#include "support/working_directory.h"

namespace kytest {
namespace {

constexpr size_t kMiB = 1 << 20;
constexpr size_t kShown = 4096;  // bytes of one text a line shows

// The text between "<field>:[" and the "] " (or final ']') that ends it.
std::string Field(const std::string& line, const std::string& field) {
    const std::string open = field + ":[";
    const size_t start = line.find(open);
    if (start == std::string::npos) return "<no " + field + ">";
    const size_t from = start + open.size();
    size_t end = line.find("] ", from);
    if (end == std::string::npos) end = line.rfind(']');
    return line.substr(from, end - from);
}

std::string Cut(const std::string& shown, size_t leftOut) {
    return shown + "...[" + std::to_string(leftOut) + " more bytes]";
}

class DispatchLog : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(session.KYLibCurlInit()); }

    // The detail line of the last failed request.
    std::string DetailLine() const {
        for (const std::string& message : log.messages())
            if (message.rfind("curl-err:[", 0) == 0) return message;
        return "<no detail line>";
    }

    bool Send(_http_req_type_ type, const std::string& url, const std::string& body) {
        log.clear();
        return session.KYLibCurlSendHttpReq(type, url, body.data(), body.size(), true, nullptr);
    }

    kytest::LogCapture log;
    kytest::TestServer server;
    KYLibCurl session;
    const kytest::RefusedPort refusing;
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.port());
};

TEST_F(DispatchLog, LongTextsAreCutWithAMarkAndTheFullSize) {
    const size_t replySize = 8 * kMiB;
    EXPECT_FALSE(Send(HTTP_REQ_GET, server.url("/bytes/" + std::to_string(replySize) + "?status=500"), ""));
    std::string line = DetailLine();
    EXPECT_EQ(Field(line, "server-resp"), Cut(kytest::Pattern(kShown), replySize - kShown));
    EXPECT_EQ(Field(line, "resp-size"), std::to_string(replySize));

    const std::string path = "/" + std::string(7 * kMiB, 'p');
    const std::string body(kMiB, 'b');
    EXPECT_FALSE(Send(HTTP_REQ_POST, "http://" + refused + path, body));
    line = DetailLine();
    const std::string url = "http://" + refused + path;
    EXPECT_EQ(Field(line, "url"), Cut(url.substr(0, kShown), url.size() - kShown));
    EXPECT_EQ(Field(line, "req-data"), Cut(body.substr(0, kShown), body.size() - kShown));
    EXPECT_EQ(Field(line, "len"), std::to_string(kMiB));
    EXPECT_LT(line.size(), 4 * kShown);

    // Exactly the limit is shown whole.
    EXPECT_FALSE(Send(HTTP_REQ_POST, server.url("/status/404"), std::string(kShown, 'b')));
    EXPECT_EQ(Field(DetailLine(), "req-data"), std::string(kShown, 'b'));
}

struct UrlCase {
    const char* name;
    std::string url;    // sent; R stands for the refusing port's address
    std::string shown;  // the url field
};

TEST_F(DispatchLog, UrlSecretsAreHiddenWhereverTheyStand) {
    const std::string r = refused;
    const UrlCase cases[] = {
        {"password", "http://user:hunter2@" + r + "/x", "http://user:***@" + r + "/x"},
        {"password with '/'", "http://user:hun/ter2@" + r + "/x", "http://user:***@" + r + "/x"},
        {"password with '#'", "http://user:hun#ter2@" + r + "/x", "http://user:***@" + r + "/x"},
        {"password with '?'", "http://user:hun?ter2@" + r + "/x?q=1", "http://user:***@" + r + "/x?q=1"},
        {"password with '@'", "http://user:hun@ter2@" + r + "/x", "http://user:***@" + r + "/x"},
        {"no scheme", "user:hunter2@" + r + "/x", "user:***@" + r + "/x"},
        {"token in any case", "http://" + r + "/x?q=1&Token=abc&ACCESS_TOKEN=d",
         "http://" + r + "/x?q=1&Token=***&ACCESS_TOKEN=***"},
        {"escaped parameter name", "http://" + r + "/x?pass%77ord=p%20w&api_key=k",
         "http://" + r + "/x?pass%77ord=***&api_key=***"},
        {"fragment", "http://" + r + "/x?a=1#access_token=t&state=s",
         "http://" + r + "/x?a=1#access_token=***&state=s"},
        {"'@' in the query after a port", "http://" + r + "/x?mail=a@b", "http://" + r + "/x?mail=a@b"},
        {"no value", "http://" + r + "/x?password&secret=", "http://" + r + "/x?password&secret="},
        {"empty password", "http://user:@" + r + "/x", "http://user:@" + r + "/x"},
        {"user part without a password", "http://tok3n@" + r + "/x", "http://***@" + r + "/x"},
        {"';' between parameters", "http://" + r + "/x?user=a;password=p;q=1",
         "http://" + r + "/x?user=a;password=***;q=1"},
        {"';' in the fragment", "http://" + r + "/x#a=1;token=t", "http://" + r + "/x#a=1;token=***"},
        {"pass and key in any case", "http://" + r + "/x?pass=p&KEY=k&Pass=q;key=z",
         "http://" + r + "/x?pass=***&KEY=***&Pass=***;key=***"},
        {"names that only hold pass or key", "http://" + r + "/x?monkey=m&passenger=p&keys=k&xpass=x",
         "http://" + r + "/x?monkey=m&passenger=p&keys=k&xpass=x"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Send(HTTP_REQ_GET, c.url, ""));
        EXPECT_EQ(Field(DetailLine(), "url"), c.shown);
    }
}

struct BodyCase {
    const char* name;
    std::string body;
    bool withheld;           // the short line, without req-data
    std::string serverResp;  // what the /echo reply shows after "POST /echo?status=500\n...\n\n"
};

// /echo sends the request back, body last, as an error page that repeats a form would.
TEST_F(DispatchLog, RepliesDoNotRepeatWithheldCredentials) {
    const BodyCase cases[] = {
        {"password in any case", "user=a&Password=hunter2", true, "user=a&Password=***"},
        {"passwd, secret and token", "passwd=p1xyz&client_secret=s2xyz&api_token=t3xyz", true,
         "passwd=***&client_secret=***&api_token=***"},
        {"escaped value", "password=hun%74er+2", true, "password=***"},
        {"word as a value", "note=my password", true, ""},
        {"not a form", "{\"password\":\"hunter2\"}", true, ""},
        {"plain form", "a=1&b=2", false, "a=1&b=2"},
    };
    const std::string url = server.url("/echo?status=500");
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Send(HTTP_REQ_POST, url, c.body));
        const std::string line = DetailLine();
        EXPECT_EQ(line.find("req-data:[") == std::string::npos, c.withheld) << line;
        const std::string reply = Field(line, "server-resp");
        if (c.serverResp.empty()) {
            EXPECT_EQ(reply, "_withheld_");
        } else {
            EXPECT_EQ(reply.substr(reply.rfind("\\n") + 2), c.serverResp) << reply;
        }
        for (const char* secret : {"hunter", "p1xyz", "s2xyz", "t3xyz"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(DispatchLog, RepliesDoNotRepeatUrlSecrets) {
    const std::string port = std::to_string(server.port());
    EXPECT_FALSE(
        Send(HTTP_REQ_GET, "http://user:pw1xyz@127.0.0.1:" + port + "/echo?status=500&token=tk2xyz", ""));
    const std::string reply = Field(DetailLine(), "server-resp");
    EXPECT_EQ(reply.rfind("GET /echo?status=500&token=***\\n", 0), 0u) << reply;
    // The Basic authorization header the server echoes carries "user:pw1xyz" in base64.
    EXPECT_NE(reply.find("Authorization: Basic ***\\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("dXNlcjpwdzF4eXo="), std::string::npos) << reply;
    EXPECT_EQ(DetailLine().find("xyz"), std::string::npos);
}

struct SentCase {
    const char* name;
    bool (*configure)(KYLibCurl&);
    std::string userPart;  // put before the server's address in the URL
    std::string shown;     // the echoed line as the failure line shows it
    std::string sent;      // the credential on the wire, which the log must not show
};

bool UserPassword(KYLibCurl& s) { return s.KYLibCurlAppendHeader(HTTP_HDR_USERPWD, "u1:pw1xyz"); }
bool RawUserPassword(KYLibCurl& s) {
    return s.KYLibCurlSetAdditionalOptionsStringValue(CURLOPT_USERPWD, "u2:pw2xyz");
}
bool BearerLine(KYLibCurl& s) {
    return s.KYLibCurlAppendHeader(HTTP_HDR_HEADER, "Authorization: Bearer tk3xyz");
}
bool ProxyLine(KYLibCurl& s) {
    return s.KYLibCurlAppendHeader(HTTP_HDR_HEADER, "Proxy-Authorization: Token pa4xyz");
}
bool CookieLine(KYLibCurl& s) {
    return s.KYLibCurlAppendHeader(HTTP_HDR_HEADER, "Cookie: sid=ck5xyz; theme=dark");
}
bool KeyLine(KYLibCurl& s) { return s.KYLibCurlAppendHeader(HTTP_HDR_HEADER, "X-Api-Key: ak6xyz"); }
bool RawCookie(KYLibCurl& s) {
    return s.KYLibCurlSetAdditionalOptionsStringValue(CURLOPT_COOKIE, "sid=ck7xyz");
}
bool Nothing(KYLibCurl&) { return true; }

// /echo sends the request's header lines back in an error page: the credentials the session sent of its
// own are hidden there, however they were configured; the wire trace still records them as sent.
TEST_F(DispatchLog, RepliesDoNotRepeatSentCredentials) {
    const SentCase cases[] = {
        {"user and password", UserPassword, "", "Authorization: Basic ***", "dTE6cHcxeHl6"},
        {"user and password, raw option", RawUserPassword, "", "Authorization: Basic ***", "dTI6cHcyeHl6"},
        {"bearer line", BearerLine, "", "Authorization: Bearer ***", "tk3xyz"},
        {"proxy authorization line", ProxyLine, "", "Proxy-Authorization: Token ***", "pa4xyz"},
        {"cookie line", CookieLine, "", "Cookie: ***", "ck5xyz"},
        {"key line", KeyLine, "", "X-Api-Key: ***", "ak6xyz"},
        {"cookie, raw option", RawCookie, "", "Cookie: ***", "ck7xyz"},
        {"user part of the URL without a password", Nothing, "tk8xyz@", "Authorization: Basic ***",
         "dGs4eHl6Og=="},
    };
    kytest::TempDir traceDir;
    const kytest::WorkingDirectory inTraceDir(traceDir.path());
    for (const SentCase& c : cases) {
        SCOPED_TRACE(c.name);
        KYLibCurl sender;
        ASSERT_TRUE(sender.KYLibCurlInit());
        ASSERT_TRUE(c.configure(sender));
        sender.toggleTrace(true);
        log.clear();
        const std::string url =
            "http://" + c.userPart + "127.0.0.1:" + std::to_string(server.port()) + "/echo?status=500";
        EXPECT_FALSE(sender.KYLibCurlSendHttpReq(HTTP_REQ_GET, url, nullptr, 0, false, nullptr));
        const std::string line = DetailLine();
        EXPECT_NE(Field(line, "server-resp").find("\\n" + c.shown + "\\n"), std::string::npos) << line;
        EXPECT_EQ(line.find("xyz"), std::string::npos) << line;
        EXPECT_EQ(line.find(c.sent), std::string::npos) << line;
        EXPECT_NE(kytest::ReadFile(traceDir.file("log.txt")).find(c.sent), std::string::npos);
    }
}

// Credentials a reply may show in other forms than the request's own lines, and texts that only look
// like them. The body is echoed last, after the blank line; the request shows it as req-data as well.
TEST_F(DispatchLog, SentCredentialFormsAreHiddenWhereverTheyStand) {
    const struct {
        std::string body;
        std::string shown;
    } cases[] = {
        {R"({"auth": "Basic dTE6cHcxeHl6", "n": 1})", R"({"auth": "Basic ***", "n": 1})"},
        {R"({"Cookie": "sid=ck9xyz", "n": 1})", R"({"Cookie": "***", "n": 1})"},
        {"seen=bearer abc.def-ghi~/9+", "seen=bearer ***"},
        {R"(WWW-Authenticate: Bearer realm="api")", R"(WWW-Authenticate: Bearer realm="api")"},
        {"Basic authentication required", "Basic authentication required"},
        {"Basic dGVzdA== holds no colon", "Basic dGVzdA== holds no colon"},
        {"monkey-cookie: kept", "monkey-cookie: kept"},
    };
    const std::string url = server.url("/echo?status=500");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_FALSE(Send(HTTP_REQ_POST, url, c.body));
        const std::string line = DetailLine();
        EXPECT_EQ(Field(line, "req-data"), c.shown);
        const std::string reply = Field(line, "server-resp");
        EXPECT_EQ(reply.substr(reply.rfind("\\n") + 2), c.shown) << reply;
    }
}

// Every distinct secret is searched for in the texts a line shows; beyond 64 of them the texts are withheld.
TEST_F(DispatchLog, TooManySecretsWithholdTheTextsThatMayRepeatThem) {
    for (const int count : {64, 65}) {
        SCOPED_TRACE(count);
        std::string query;
        for (int i = 0; i < count; ++i)
            query += "&token" + std::to_string(i) + "=v" + std::to_string(i) + "xyz";
        EXPECT_FALSE(Send(HTTP_REQ_POST, server.url("/echo?status=500" + query), "a=1"));
        const std::string line = DetailLine();
        const bool withheld = count > 64;
        EXPECT_EQ(Field(line, "req-data"), withheld ? "_withheld_" : "a=1");
        EXPECT_EQ(Field(line, "server-resp") == "_withheld_", withheld) << line.substr(0, 300);
        EXPECT_EQ(line.find("xyz"), std::string::npos) << line.substr(0, 300);
    }
}

// Exit codes of the child below.
enum ChildResult { kChildPassed = 0, kSetupFailed = 10, kSucceeded, kNoLine, kLineTooLong };

int FailUnderMemoryLimit(KYLibCurl& session, const std::string& url, const std::string& logPath,
                         size_t replySize) {
    if (session.KYLibCurlSendHttpReq(HTTP_REQ_GET, url, nullptr, 0, true, nullptr)) return kSucceeded;
    if (session.m_respSize != replySize) return kSetupFailed;

    FILE* log = fopen(logPath.c_str(), "r");
    if (!log) return kNoLine;
    char line[16 * 1024];
    int result = kNoLine;
    while (fgets(line, sizeof line, log)) {
        const std::string text = line;
        if (text.find("curl-err:[") == std::string::npos) continue;
        const bool whole = text.back() == '\n';
        const bool marked =
            text.find("...[" + std::to_string(replySize - kShown) + " more bytes]") != std::string::npos;
        result = whole && marked ? kChildPassed : kLineTooLong;
    }
    fclose(log);
    return result;
}

// A failed request whose error reply fills nearly all the memory the process may have: the failure line
// is still written, with a bounded prefix of the reply. The cap is set in a child, so that nothing else of
// the test runs under it; the server stays in the parent.
TEST_F(DispatchLog, LargeErrorReplyUnderAnAddressSpaceCap) {
#if KYTEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' own mappings do not fit under a tight address-space limit";
#endif
    const size_t replySize = 256 * kMiB;
    const std::string url = server.url("/bytes/" + std::to_string(replySize) + "?status=500");
    // Room for the reply once, not for a copy of it.
    const kytest::ChildLimits limits{replySize + 64 * kMiB, 120};
    EXPECT_EQ(
        kytest::RunInChild([&] { return FailUnderMemoryLimit(session, url, log.path(), replySize); }, limits),
        kChildPassed);
}

}  // namespace
}  // namespace kytest
