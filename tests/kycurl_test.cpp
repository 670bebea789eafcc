// kycurl as its users see it: the built binary run against the test server, checked by exit status,
// standard output, standard error and what reached the server.
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/process_kit.h"
#include "support/program_run.h"
#include "support/read_file.h"
#include "support/refused_port.h"
#include "support/scripted_server.h"
#include "support/test_server.h"

#ifndef KYCURL_PATH
#define KYCURL_PATH ""
#endif

namespace {

using kytest::ReadFile;

using kytest::RunConfig;
using kytest::RunResult;

RunResult RunKycurl(const std::vector<std::string>& args, const RunConfig& config = {}) {
    return kytest::RunProgram(KYCURL_PATH, args, config);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

size_t LineCount(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

class KycurlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(KYCURL_PATH).empty()) GTEST_SKIP() << "kycurl is not built";
    }

    kytest::TestServer server;
};

TEST_F(KycurlTest, GetWritesBodyOnlyAndSucceeds) {
    RunResult r = RunKycurl({server.url("/bytes/10")});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "abcdefghij");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server.lastRequest().method, "GET");
}

TEST_F(KycurlTest, IncludeWritesHeaderLinesBeforeBody) {
    RunResult r = RunKycurl({"-i", server.url("/header?X-Kind=demo")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200", 0), 0u) << r.out;
    size_t end = r.out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(r.out.substr(0, end).find("\r\nX-Kind: demo"), std::string::npos);
    RunResult plain = RunKycurl({server.url("/header?X-Kind=demo")});
    EXPECT_EQ(r.out.substr(end + 4), plain.out);
}

TEST_F(KycurlTest, MethodAndBodyReachServerExactly) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string body;
    } cases[] = {
        {{"-X", "GET"}, "GET", ""},
        {{"-X", "post", "-d", "a=1&b=2"}, "POST", "a=1&b=2"},
        {{"-XPUT", "-d", "put body"}, "PUT", "put body"},
        {{"-X", "Delete", "-d", "gone"}, "DELETE", "gone"},
        {{"-X", "HEAD"}, "HEAD", ""},
        {{"--request=PATCH", "--data", "x=\"quoted\" & more"}, "PATCH", "x=\"quoted\" & more"},
        {{"-d", "implicit=post"}, "POST", "implicit=post"},
        {{"-d", "one", "-d", "two"}, "POST", "one&two"},
        {{"-X", "POST"}, "POST", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(server.url("/echo"));
        RunResult r = RunKycurl(args);
        EXPECT_EQ(r.exitStatus, 0) << c.method << ": " << r.err;
        kytest::ReceivedRequest got = server.lastRequest();
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.body, c.body) << c.method;
    }
}

TEST_F(KycurlTest, DataFromFileAndStandardInputIsSentByteForByte) {
    kytest::TempDir dir;
    const std::string content("line one\r\nline two\n\0tail", 24);
    WriteFile(dir.file("body.bin"), content);
    RunResult fromFile = RunKycurl({"--data-binary", "@" + dir.file("body.bin"), server.url("/echo")});
    EXPECT_EQ(fromFile.exitStatus, 0) << fromFile.err;
    EXPECT_EQ(server.lastRequest().body, content);

    RunConfig config;
    config.input = "from standard input\n";
    RunResult fromStdin = RunKycurl({"-X", "PUT", "--data-binary", "@-", server.url("/echo")}, config);
    EXPECT_EQ(fromStdin.exitStatus, 0) << fromStdin.err;
    EXPECT_EQ(server.lastRequest().body, config.input);

    // -d drops CR and LF from standard input as from a file.
    RunResult stripped = RunKycurl({"-d", "@-", server.url("/echo")}, {"", "a=1\r\nb=2\n", {}});
    EXPECT_EQ(stripped.exitStatus, 0) << stripped.err;
    EXPECT_EQ(server.lastRequest().body, "a=1b=2");

    // As in curl, a file that cannot be opened makes an empty post, with a warning.
    size_t before = server.requestCount();
    RunResult missing = RunKycurl({"-d", "@" + dir.file("absent"), "-d", "b=2", server.url("/echo")});
    EXPECT_EQ(missing.exitStatus, 0);
    EXPECT_EQ(missing.err, "Warning: Couldn't read data from file \"" + dir.file("absent") +
                               "\", this makes an empty POST.\n");
    ASSERT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(server.lastRequest().body, "&b=2");
}

TEST_F(KycurlTest, HeadersReachServerExactly) {
    RunResult r = RunKycurl({"-H", "X-One: 1", "-H", "X-Two:  two words ", "-H",
                             "content-type: application/json", "-d", "{}", server.url("/echo")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    kytest::ReceivedRequest got = server.lastRequest();
    EXPECT_EQ(got.header("X-One"), "1");
    EXPECT_NE(got.raw.find("\r\nX-Two:  two words"), std::string::npos) << got.raw;
    EXPECT_EQ(got.headerCount("Content-Type"), 1u);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
}

TEST_F(KycurlTest, DefaultContentTypeGoesOutOnce) {
    RunResult r = RunKycurl({"-d", "a=b", server.url("/echo")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(server.lastRequest().headerCount("Content-Type"), 1u);
    EXPECT_EQ(server.lastRequest().header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(KycurlTest, ChunkedUploadCarriesTheBody) {
    RunResult r = RunKycurl({"-H", "Transfer-Encoding: chunked", "-d", "chunked body", server.url("/echo")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(server.lastRequest().header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(server.lastRequest().body, "chunked body");
}

TEST_F(KycurlTest, UserSendsBasicCredentials) {
    RunResult r = RunKycurl({"-u", "user:pw", server.url("/echo")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Basic dXNlcjpwdw==");
}

TEST_F(KycurlTest, OutputFileReceivesTheReply) {
    kytest::TempDir dir;
    RunResult r = RunKycurl({"-o", dir.file("body.txt"), server.url("/bytes/30")});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir.file("body.txt")), "abcdefghijklmnopqrstuvwxyzabcd");

    RunResult unwritable = RunKycurl({"-o", dir.path(), server.url("/bytes/3")});
    EXPECT_EQ(unwritable.exitStatus, 23);
    EXPECT_NE(unwritable.err.find("cannot open"), std::string::npos) << unwritable.err;
}

TEST_F(KycurlTest, SilentDropsTheErrorLineUnlessShowError) {
    RunResult silent = RunKycurl({"-sf", server.url("/status/500")});
    EXPECT_EQ(silent.exitStatus, 22);
    EXPECT_EQ(silent.err, "");
    RunResult shown = RunKycurl({"-sSf", server.url("/status/500")});
    EXPECT_EQ(shown.exitStatus, 22);
    EXPECT_NE(shown.err.find("HTTP status 500"), std::string::npos) << shown.err;
    EXPECT_EQ(LineCount(shown.err), 1u) << shown.err;
}

TEST_F(KycurlTest, LibraryLogShowsOnlyWhenAsked) {
    RunResult quiet = RunKycurl({"-v", server.url("/status/404")});
    EXPECT_EQ(quiet.err.find("failed to send http request"), std::string::npos) << quiet.err;
    RunResult shown = RunKycurl({"--library-log", server.url("/status/404")});
    EXPECT_NE(shown.err.find("failed to send http request"), std::string::npos) << shown.err;

    kytest::TempDir dir;
    RunResult toFile = RunKycurl({server.url("/status/404")}, {"", "", {"EVDEBUG_FILE=" + dir.file("log")}});
    EXPECT_EQ(toFile.exitStatus, 0);
    EXPECT_NE(ReadFile(dir.file("log")).find("failed to send http request"), std::string::npos);
}

TEST_F(KycurlTest, UrlEncodePrintsTheFormEncoding) {
    RunResult r = RunKycurl({"--urlencode", "a b~+%/\xc3\xa9"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "a+b%7E%2B%25%2F%C3%A9\n");
}

TEST_F(KycurlTest, VersionNamesTheProjectVersion) {
    RunResult r = RunKycurl({"--version"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.rfind("kycurl 1.0.0.1 ", 0), 0u) << r.out;
}

TEST_F(KycurlTest, UsageErrorsSendNothing) {
    std::string url = server.url("/echo");
    struct Case {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"-X", "FE TCH", url}, "FE TCH"},
        {{}, "no URL"},
        {{"--bogus", url}, "--bogus"},
        {{"-q", url}, "-q"},
        {{"-m", "soon", url}, "soon"},
        {{"-m", "-1", url}, "-1"},
        {{"-H", "NoColon", url}, "NoColon"},
        {{"-H", "@/nonexistent/headers.txt", url}, "/nonexistent/headers.txt"},
        {{"-X", "GET", "-d", "x", url}, "GET"},
        {{"-X", "HEAD", "-d", "x", url}, "HEAD"},
        {{"--dynamic-tppm", url}, "--client"},
        {{"--probe", url}, "--client"},
        {{"-o"}, "-o"},
        {{"-d", "x", "-F", "a=b", url}, "-d and -F"},
        {{"-d", "x", "-T", "file", url}, "-d and -T"},
        {{"-I", "-d", "x", url}, "-I"},
        {{"-G", "-F", "a=b", url}, "-G"},
        {{"-F", "novalue", url}, "novalue"},
        {{"--retry", "-2", url}, "-2"},
        {{"--connect-timeout", "x", url}, "'x'"},
        {{"--max-redirs", "many", url}, "many"},
        {{"--trace"}, "--trace"},
        {{"--help=bogus"}, "bogus"},
        {{"--urlencode", "x", url}, "takes no URL"},
        {{"-f", "--fail-with-body", url}, "--fail-with-body"},
        {{"-C", "x", url}, "'x'"},
        {{"--max-filesize", "lots", url}, "lots"},
        {{"-K", "/nonexistent/kycurl.cfg", url}, "/nonexistent/kycurl.cfg"},
        {{url, "--next"}, "no URL"},
        {{url, "--next", "-X", "FE(TCH", url}, "FE(TCH"},
    };
    for (const Case& c : cases) {
        RunResult r = RunKycurl(c.args);
        EXPECT_EQ(r.exitStatus, 2) << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(KycurlTest, CookieJarIsWrittenAndCookieFileRead) {
    kytest::TempDir dir;
    RunResult set = RunKycurl({"-c", dir.file("jar"), server.url("/cookie/set?flavour=oat")});
    ASSERT_EQ(set.exitStatus, 0) << set.err;
    EXPECT_NE(ReadFile(dir.file("jar")).find("flavour\toat"), std::string::npos) << ReadFile(dir.file("jar"));
    RunResult sent = RunKycurl({"-b", dir.file("jar"), server.url("/echo")});
    ASSERT_EQ(sent.exitStatus, 0) << sent.err;
    EXPECT_EQ(server.lastRequest().header("Cookie"), "flavour=oat");

    // Two URLs, the second reply expiring the first one's cookie: the jar is written without it.
    RunResult expired = RunKycurl({server.url("/cookie/set?gone=soon"), "-b", "none", "-c", dir.file("jar2"),
                                   server.url("/header?Set-Cookie=gone%3Dsoon%3B%20Path%3D%2F%3B%20expires%"
                                              "3DThu,%2001%20Jan%201970%2000:00:00%20GMT")});
    ASSERT_EQ(expired.exitStatus, 0) << expired.err;
    EXPECT_EQ(server.lastRequest().header("Cookie"), "gone=soon");
    const std::string jar = ReadFile(dir.file("jar2"));
    EXPECT_NE(jar.find("# Netscape HTTP Cookie File"), std::string::npos) << jar;
    EXPECT_EQ(jar.find("gone"), std::string::npos) << jar;
}

TEST_F(KycurlTest, TraceAppendsToLogInCurrentDirectory) {
    kytest::TempDir dir;
    RunResult r = RunKycurl({"--trace-log", server.url("/bytes/3")}, {dir.path(), "", {}});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "abc");
    std::string log = ReadFile(dir.file("log.txt"));
    EXPECT_NE(log.find("=> Send header"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /bytes/3 HTTP/1.1"), std::string::npos) << log;
    EXPECT_NE(log.find("<= Recv data"), std::string::npos) << log;
}

TEST_F(KycurlTest, HttpsVerifiesUnlessToldOtherwise) {
    kytest::TestServer tls(kytest::TestServer::Scheme::Https);
    RunResult unverified = RunKycurl({tls.url("/bytes/2")});
    EXPECT_EQ(unverified.exitStatus, 60);
    EXPECT_NE(unverified.err.find("SSL certificate problem"), std::string::npos) << unverified.err;
    RunResult withCa = RunKycurl({"--cacert", tls.caFile(), tls.url("/bytes/2")});
    EXPECT_EQ(withCa.exitStatus, 0) << withCa.err;
    EXPECT_EQ(withCa.out, "ab");
    RunResult insecure = RunKycurl({"-k", "--ssl-reqd", tls.url("/bytes/2")});
    EXPECT_EQ(insecure.exitStatus, 0) << insecure.err;
    EXPECT_EQ(insecure.out, "ab");
    kytest::TempDir dir;
    WriteFile(dir.file("up.bin"), std::string(100000, 'u'));
    RunResult upload = RunKycurl({"--cacert", tls.caFile(), "-v", "-T", dir.file("up.bin"), tls.url("/in/")});
    EXPECT_EQ(upload.exitStatus, 0) << upload.err;
    EXPECT_NE(upload.err.find("* SSL connection using"), std::string::npos) << upload.err;
    EXPECT_EQ(tls.lastRequest().target, "/in/up.bin");
    EXPECT_EQ(tls.lastRequest().body, std::string(100000, 'u'));
}

// The host name is never resolved: the tunnel replaces it with 127.0.0.1.
TEST_F(KycurlTest, ClientRequestGoesThroughATunnel) {
    kytest::TempDir dir;
    WriteFile(dir.file("clients"), "- tunnel\n");
    RunConfig config{"", "", {"KYFW_CLIENTS=" + dir.file("clients")}};
    std::string url = "http://routed-host:" + std::to_string(server.port()) + "/echo";
    for (const std::vector<std::string>& routing :
         {std::vector<std::string>{"--client", "demo-client"},
          std::vector<std::string>{"--client", "demo-client", "--dynamic-tppm"}}) {
        std::vector<std::string> args = routing;
        args.push_back(url);
        size_t before = server.requestCount();
        RunResult r = RunKycurl(args, config);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        ASSERT_EQ(server.requestCount(), before + 1);
        std::string host = server.lastRequest().header("Host");
        EXPECT_EQ(host.rfind("127.0.0.1:", 0), 0u) << host;
        EXPECT_NE(host, "127.0.0.1:" + std::to_string(server.port()));
    }
}

TEST_F(KycurlTest, ProbeNamesTheRouteThatAnswered) {
    // Every client needs a tunnel, so neither route ever resolves the made-up host name.
    kytest::TempDir dir;
    WriteFile(dir.file("clients"), "- tunnel\n");
    std::string url = "http://routed-host:" + std::to_string(server.port()) + "/echo";
    RunResult r = RunKycurl({"--probe", "--client", "demo-client", url},
                            {"", "", {"KYFW_CLIENTS=" + dir.file("clients")}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "dynamic TPPM route answered\n");
    EXPECT_EQ(server.lastRequest().method, "POST");

    WriteFile(dir.file("clients"), "- tunnel\ndemo-client refuse\n");
    RunResult refused = RunKycurl({"--probe", "--client", "demo-client", url},
                                  {"", "", {"KYFW_CLIENTS=" + dir.file("clients")}});
    EXPECT_EQ(refused.exitStatus, 7);
    EXPECT_NE(refused.err.find("neither route answered"), std::string::npos) << refused.err;
}

// On a terminal the bar shows for a transfer that takes more than half a second (the reply waits 700 ms).
TEST_F(KycurlTest, ProgressBarShowsOnATerminalOnly) {
    std::string url = server.url("/bytes/2000?delay=700");
    RunConfig onTerminal;
    onTerminal.terminal = true;
    RunResult r = RunKycurl({url}, onTerminal);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("100% [##"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("of 2.0 KiB"), std::string::npos) << r.out;

    RunResult piped = RunKycurl({url});
    EXPECT_EQ(piped.err, "");
}

// The demo is a program of its own (kydemo); kycurl no longer knows the option.
TEST_F(KycurlTest, DemoIsNoLongerAnOption) {
    RunResult r = RunKycurl({"--demo"});
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("--demo"), std::string::npos) << r.err;
    EXPECT_EQ(RunKycurl({"--help", "all"}).out.find("demo"), std::string::npos);
}

TEST_F(KycurlTest, HelpDocumentsEveryOption) {
    RunResult all = RunKycurl({"--help", "all"});
    EXPECT_EQ(all.exitStatus, 0);
    for (const char* option : {"-X, --request",
                               "-d, --data",
                               "--data-binary",
                               "--data-raw",
                               "--data-urlencode",
                               "--json",
                               "-F, --form",
                               "-T, --upload-file",
                               "-H, --header",
                               "-u, --user",
                               "-A, --user-agent",
                               "-e, --referer",
                               "-L, --location",
                               "--max-redirs",
                               "-I, --head",
                               "-G, --get",
                               "-f, --fail",
                               "--compressed",
                               "--http1.1",
                               "--http2",
                               "-b, --cookie",
                               "-c, --cookie-jar",
                               "-o, --output",
                               "-O, --remote-name",
                               "-i, --include",
                               "-D, --dump-header",
                               "-w, --write-out",
                               "-s, --silent",
                               "-S, --show-error",
                               "-m, --max-time",
                               "--connect-timeout",
                               "--retry",
                               "--retry-delay",
                               "-x, --proxy",
                               "--cacert",
                               "-k, --insecure",
                               "--ssl-reqd",
                               "-v, --verbose",
                               "--trace",
                               "--trace-ascii",
                               "--trace-log",
                               "--library-log",
                               "--client",
                               "--dynamic-tppm",
                               "--probe",
                               "--urlencode",
                               "-h, --help",
                               "-V, --version",
                               "-K, --config",
                               "-:, --next",
                               "-U, --proxy-user",
                               "--digest",
                               "--anyauth",
                               "-C, --continue-at",
                               "-r, --range",
                               "-z, --time-cond",
                               "--etag-save",
                               "--resolve",
                               "-p, --proxytunnel",
                               "--fail-with-body",
                               "601",
                               "602",
                               "tunnel_url"}) {
        EXPECT_NE(all.out.find(option), std::string::npos) << option;
    }
    // One screen each: at most 24 lines of at most 80 columns.
    for (const char* topic : {"", "http", "auth", "post", "upload", "output", "transfer", "connection",
                              "proxy", "tls", "verbose", "routing", "misc", "exit", "write-out"}) {
        RunResult r =
            RunKycurl(*topic ? std::vector<std::string>{"--help", topic} : std::vector<std::string>{"-h"});
        EXPECT_EQ(r.exitStatus, 0) << topic;
        EXPECT_LE(LineCount(r.out), 24u) << topic << "\n" << r.out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
}

// One row per option: what the server received.
TEST_F(KycurlTest, OptionsReachServerAsCurlSendsThem) {
    kytest::TempDir dir;
    WriteFile(dir.file("lines.txt"), "a=1\r\nb=2\n");
    WriteFile(dir.file("up.txt"), std::string("up\0load\n", 8));
    WriteFile(dir.file("headers.txt"), "X-A: 1\r\n\r\nX-B: two words\nno colon\nX-Empty;\n");
    WriteFile(dir.file("etag.txt"), "\"abc\"\n");
    WriteFile(
        dir.file("opts.cfg"),
        "# comment\nheader = \"X-Cfg: a b\"\n  -A agent/cfg\nreferer: http://127.0.0.1/r\n--compressed\n");
    WriteFile(dir.file("jar.txt"),
              "127.0.0.1\tFALSE\t/\tFALSE\t0\tgone\t1\n127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tkeep\t2\n");
    const std::string proxy = "127.0.0.1:" + std::to_string(server.port());
    const std::string date = "Sun, 12 Dec 1999 12:00:00 GMT";
    WriteFile(dir.file("stamp.txt"), "");
    const struct utimbuf stamp = {946728000, 946728000};
    ASSERT_EQ(utime(dir.file("stamp.txt").c_str(), &stamp), 0);
    struct Case {
        std::vector<std::string> args;
        std::string path;
        std::string method;
        std::string target;                                        // empty: the path
        std::vector<std::pair<std::string, std::string>> headers;  // value "-": the header is absent
        std::string body;
    } cases[] = {
        {{},
         "/echo",
         "GET",
         "",
         {{"User-Agent", "kycurl/1.0.0.1"}, {"Content-Type", "-"}, {"Accept", "*/*"}},
         ""},
        {{"-A", "agent/2"}, "/echo", "GET", "", {{"User-Agent", "agent/2"}}, ""},
        {{"-A", ""}, "/echo", "GET", "", {{"User-Agent", "-"}}, ""},
        {{"-e", "http://127.0.0.1/from"}, "/echo", "GET", "", {{"Referer", "http://127.0.0.1/from"}}, ""},
        {{"-b", "sid=abc"}, "/echo", "GET", "", {{"Cookie", "sid=abc"}}, ""},
        {{"-b", "a=1", "-b", "b=2"}, "/echo", "GET", "", {{"Cookie", "a=1;b=2"}}, ""},
        {{"-d", "@" + dir.file("lines.txt")},
         "/echo",
         "POST",
         "",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "a=1b=2"},
        {{"--data-binary", "@" + dir.file("lines.txt")}, "/echo", "POST", "", {}, "a=1\r\nb=2\n"},
        {{"--data-raw", "@lines.txt"}, "/echo", "POST", "", {}, "@lines.txt"},
        {{"--data-urlencode", "q=a b&c", "--data-urlencode", "=x/y"},
         "/echo",
         "POST",
         "",
         {},
         "q=a+b%26c&x%2Fy"},
        {{"--data-urlencode", "f@" + dir.file("lines.txt")},
         "/echo",
         "POST",
         "",
         {},
         "f=a%3D1%0D%0Ab%3D2%0A"},
        {{"-G", "-d", "a=1", "--data-urlencode", "b=x y"},
         "/echo",
         "GET",
         "/echo?a=1&b=x+y",
         {{"Content-Length", "-"}},
         ""},
        {{"-G", "-d", "c=3"}, "/echo?k=v", "GET", "/echo?k=v&c=3", {}, ""},
        {{"--json", "{\"a\":1}", "--json", "[2]"},
         "/echo",
         "POST",
         "",
         {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
         "{\"a\":1}[2]"},
        {{"--json", "{}", "-H", "Accept: text/plain"}, "/echo", "POST", "", {{"Accept", "text/plain"}}, "{}"},
        {{"-T", dir.file("up.txt")},
         "/put/",
         "PUT",
         "/put/up.txt",
         {{"Content-Type", "-"}, {"Content-Length", "8"}, {"Expect", "100-continue"}},
         std::string("up\0load\n", 8)},
        {{"-T", dir.file("up.txt"), "-X", "POST"},
         "/put/x",
         "POST",
         "",
         {{"Content-Length", "8"}},
         std::string("up\0load\n", 8)},
        {{"-I"}, "/echo", "HEAD", "", {}, ""},
        {{"--compressed"}, "/echo", "GET", "", {{"Accept-Encoding", "deflate, gzip, br, zstd"}}, ""},
        {{"--http2"}, "/echo", "GET", "", {{"Upgrade", "h2c"}}, ""},
        {{"--http1.1"}, "/echo", "GET", "", {{"Upgrade", "-"}}, ""},
        {{"-u", "a:b"}, "/echo", "GET", "", {{"Authorization", "Basic YTpi"}}, ""},
        {{"-H", "@" + dir.file("headers.txt")},
         "/echo",
         "GET",
         "",
         {{"X-A", "1"}, {"X-B", "two words"}, {"X-Empty", ""}, {"no colon", "-"}},
         ""},
        {{"-H", "X-A: 1", "-H", "Content-Type: text/x", "-d", "z"},
         "/echo",
         "POST",
         "",
         {{"X-A", "1"}, {"Content-Type", "text/x"}},
         "z"},
        {{"-X", "PUT", "-H", "Transfer-Encoding: chunked", "-d", "put chunked"},
         "/echo",
         "PUT",
         "",
         {{"Transfer-Encoding", "chunked"}},
         "put chunked"},
        {{"-r", "0-4"}, "/echo", "GET", "", {{"Range", "bytes=0-4"}}, ""},
        {{"-r", "7"}, "/echo", "GET", "", {{"Range", "bytes=7-"}}, ""},
        {{"-z", date}, "/echo", "GET", "", {{"If-Modified-Since", date}}, ""},
        {{"-z", "-" + date},
         "/echo",
         "GET",
         "",
         {{"If-Unmodified-Since", date}, {"If-Modified-Since", "-"}},
         ""},
        {{"-z", "no date, no file"}, "/echo", "GET", "", {{"If-Modified-Since", "-"}}, ""},
        {{"-z", "stamp.txt"},
         "/echo",
         "GET",
         "",
         {{"If-Modified-Since", "Sat, 01 Jan 2000 12:00:00 GMT"}},
         ""},
        {{"--path-as-is"}, "/a/../echo", "GET", "/a/../echo", {}, ""},
        {{"--noproxy", "127.0.0.1", "-x", "127.0.0.1:1"}, "/echo", "GET", "", {}, ""},
        {{"--tr-encoding"}, "/echo", "GET", "", {{"TE", "gzip"}}, ""},
        {{"--proxy-header", "X-P: 1"}, "/echo", "GET", "", {{"X-P", "-"}}, ""},
        {{"-x", proxy, "-U", "p:q", "--proxy-digest"},
         "/echo",
         "GET",
         server.url("/echo"),
         {{"Proxy-Authorization", "-"}},
         ""},
        {{"--etag-compare", "etag.txt"}, "/echo", "GET", "", {{"If-None-Match", "\"abc\""}}, ""},
        {{"--etag-compare", "absent", "--etag-save", "saved"},
         "/echo",
         "GET",
         "",
         {{"If-None-Match", "\"\""}},
         ""},
        // Digest and --anyauth wait for the server's challenge, which /echo never sends.
        {{"-u", "a:b", "--digest"}, "/echo", "GET", "", {{"Authorization", "-"}}, ""},
        {{"-u", "a:b", "--anyauth"}, "/echo", "GET", "", {{"Authorization", "-"}}, ""},
        {{"--request-target", "/other?x"}, "/echo", "GET", "/other?x", {}, ""},
        {{"--url-query", "a b", "--url-query", "+x=%41"}, "/echo?k", "GET", "/echo?k&a+b&x=%41", {}, ""},
        {{"-K", "opts.cfg"},
         "/echo",
         "GET",
         "",
         {{"X-Cfg", "a b"},
          {"User-Agent", "agent/cfg"},
          {"Referer", "http://127.0.0.1/r"},
          {"Accept-Encoding", "deflate, gzip, br, zstd"}},
         ""},
        {{"-j", "-b", "jar.txt"}, "/echo", "GET", "", {{"Cookie", "keep=2"}}, ""},
        {{"-x", proxy, "-U", "p:q"},
         "/echo",
         "GET",
         server.url("/echo"),
         {{"Proxy-Authorization", "Basic cDpx"}},
         ""},
        {{"-x", proxy, "--proxy-header", "X-P: 1", "-H", "X-H: 2"},
         "/echo",
         "GET",
         server.url("/echo"),
         {{"X-P", "1"}, {"X-H", "2"}},
         ""},
        {{"--proxy1.0", proxy, "-H", "X-H: 2"}, "/echo", "GET", server.url("/echo"), {{"X-H", "2"}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(server.url(c.path));
        std::string named =
            c.args.empty() ? "(no option)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        size_t before = server.requestCount();
        RunResult r = RunKycurl(args, {dir.path(), "", {}});
        EXPECT_EQ(r.exitStatus, 0) << named << ": " << r.err;
        ASSERT_EQ(server.requestCount(), before + 1) << named;
        kytest::ReceivedRequest got = server.lastRequest();
        EXPECT_EQ(got.method, c.method) << named;
        EXPECT_EQ(got.target, c.target.empty() ? c.path : c.target) << named;
        EXPECT_EQ(got.body, c.body) << named;
        for (const auto& header : c.headers) {
            if (header.second == "-") {
                EXPECT_FALSE(got.hasHeader(header.first)) << named << ": " << header.first;
            } else {
                EXPECT_EQ(got.header(header.first), header.second) << named << ": " << header.first;
            }
        }
    }
}

// The proxy receives the whole URL; the host behind it is never resolved here.
TEST_F(KycurlTest, ProxyReceivesTheAbsoluteUrl) {
    RunResult r =
        RunKycurl({"-x", "127.0.0.1:" + std::to_string(server.port()), "http://proxied.invalid/x?y=1"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().target, "http://proxied.invalid/x?y=1");
    EXPECT_EQ(server.lastRequest().header("Host"), "proxied.invalid");
}

// A 307 repeats the request with its body: an upload read from a file is read again from its start.
TEST_F(KycurlTest, RedirectsSendTheBodyAgain) {
    kytest::TempDir dir;
    const std::string content(300000, 'r');
    WriteFile(dir.file("body"), content);
    for (const std::vector<std::string>& body :
         {std::vector<std::string>{"-T", dir.file("body")},
          std::vector<std::string>{"-F", "f=<" + dir.file("body")},
          std::vector<std::string>{"--data-binary", "@" + dir.file("body")}}) {
        std::vector<std::string> args = body;
        args.insert(args.end(), {"-L", server.url("/header?status=307&Location=/landed")});
        size_t before = server.requestCount();
        RunResult r = RunKycurl(args);
        EXPECT_EQ(r.exitStatus, 0) << body[0] << ": " << r.err;
        ASSERT_EQ(server.requestCount(), before + 2) << body[0];
        EXPECT_EQ(server.lastRequest().target, "/landed");
        EXPECT_NE(server.lastRequest().body.find(content), std::string::npos) << body[0];
    }
    // An upload keeps its method and body on every redirect, as curl's PUT does on a 301 or 302: it
    // never goes on declaring a length it does not send.
    for (const char* status : {"301", "302", "303"}) {
        size_t before = server.requestCount();
        RunResult r = RunKycurl({"-m", "10", "-T", dir.file("body"), "-L",
                                 server.url(std::string("/header?status=") + status + "&Location=/landed")});
        EXPECT_EQ(r.exitStatus, 0) << status << ": " << r.err;
        ASSERT_EQ(server.requestCount(), before + 2) << status;
        EXPECT_EQ(server.lastRequest().method + " " + server.lastRequest().target, "PUT /landed") << status;
        EXPECT_EQ(server.lastRequest().body, content) << status;
    }
}

// The n-th -T belongs to the n-th URL; a later URL without one is no upload.
TEST_F(KycurlTest, UploadsPairWithTheirUrls) {
    kytest::TempDir dir;
    WriteFile(dir.file("f"), "file body");
    RunResult r = RunKycurl({"-T", dir.file("f"), server.url("/a"), server.url("/b")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<kytest::ReceivedRequest> got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method + " " + got[0].target + " " + got[0].body, "PUT /a file body");
    EXPECT_EQ(got[1].method + " " + got[1].target + " " + got[1].body, "GET /b ");
    // A body-less PUT that is redirected after an upload: nothing is read from the earlier file.
    server.clearRequests();
    RunResult again = RunKycurl({"-X", "PUT", "-L", "-T", dir.file("f"), server.url("/a"),
                                 server.url("/header?status=307&Location=/c")});
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].method + " " + got[2].target + " " + got[2].body, "PUT /c ");
}

TEST_F(KycurlTest, UploadsStreamFromStandardInputAndFormPartsFromFiles) {
    RunResult fromStdin = RunKycurl({"-T", "-", server.url("/in")}, {"", "piped body", {}});
    ASSERT_EQ(fromStdin.exitStatus, 0) << fromStdin.err;
    EXPECT_EQ(server.lastRequest().method, "PUT");
    EXPECT_EQ(server.lastRequest().header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(server.lastRequest().body, "piped body");

    // A length declared instead of the chunked coding: the body goes out plain, as long as declared.
    RunResult declared = RunKycurl(
        {"-m", "10", "-T", "-", "-H", "Transfer-Encoding:", "-H", "Content-Length: 10", server.url("/in")},
        {"", "piped body", {}});
    ASSERT_EQ(declared.exitStatus, 0) << declared.err;
    EXPECT_EQ(server.lastRequest().header("Content-Length"), "10");
    EXPECT_FALSE(server.lastRequest().hasHeader("Transfer-Encoding"));
    EXPECT_EQ(server.lastRequest().body, "piped body");

    kytest::TempDir dir;
    WriteFile(dir.file("a.txt"), "file\r\ncontent");
    RunResult form =
        RunKycurl({"-F", "name=va\"lue", "-F", "doc=@" + dir.file("a.txt"), "-F",
                   "raw=@" + dir.file("a.txt") + ";type=x/y;filename=r.bin", server.url("/echo")});
    ASSERT_EQ(form.exitStatus, 0) << form.err;
    kytest::ReceivedRequest got = server.lastRequest();
    std::string type = got.header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    std::string boundary = type.substr(prefix.size());
    EXPECT_EQ(boundary.size(), 40u);
    EXPECT_EQ(got.body, "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nva\"lue\r\n--" +
                            boundary +
                            "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
                            "Content-Type: text/plain\r\n\r\nfile\r\ncontent\r\n--" +
                            boundary +
                            "\r\nContent-Disposition: form-data; name=\"raw\"; filename=\"r.bin\"\r\n"
                            "Content-Type: x/y\r\n\r\nfile\r\ncontent\r\n--" +
                            boundary + "--\r\n");
    EXPECT_EQ(got.header("Content-Length"), std::to_string(got.body.size()));

    // The form goes whole to every URL.
    server.clearRequests();
    RunResult twice = RunKycurl({"-F", "doc=@" + dir.file("a.txt"), server.url("/one"), server.url("/two")});
    ASSERT_EQ(twice.exitStatus, 0) << twice.err;
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_NE(server.requests()[0].body.find("file\r\ncontent\r\n--"), std::string::npos);
    EXPECT_NE(server.requests()[1].body.find("file\r\ncontent\r\n--"), std::string::npos);
}

// One row per option: what kycurl printed or wrote.
TEST_F(KycurlTest, OutputOptionsWriteWhatCurlWrites) {
    kytest::TempDir dir;
    const kytest::RefusedPort refusing;
    const std::string base = server.url("");
    const std::string redirect = "/header?status=302&Location=/bytes/3";
    const std::string kHead2 = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n";
    const kytest::ScriptedServer ranged({kytest::ScriptedAnswer::Send(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-4/5\r\nContent-Length: 3\r\n"
        "Connection: close\r\n\r\ncde")});
    const std::string port = std::to_string(server.port());
    const std::string disposition = "/header?Content-Disposition=attachment;%20filename=%22dir/given.txt%22";
    WriteFile(dir.file("part"), "ab");
    WriteFile(dir.file("kept"), "old");
    const kytest::ScriptedServer chunked(
        {kytest::ScriptedAnswer::Send(kytest::ChunkedReplyWithTrailers("abc", ""))});
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;
        std::string out;   // exact standard output
        std::string file;  // a file in the working directory ("-" must not exist), then its exact content
        std::string fileContent;
    } cases[] = {
        {{"-o", "-", server.url("/bytes/4")}, "abcd", "-", ""},
        {{"-O", server.url("/bytes/5?x=1")}, "", "5", "abcde"},
        {{"-O", server.url("/-")}, "", "", ""},
        {{"-o", "one", "-o", "two", server.url("/bytes/2"), server.url("/bytes/3")}, "", "two", "abc"},
        {{"-o", "-", "-o", "two", server.url("/bytes/2"), server.url("/bytes/3")}, "ab", "two", "abc"},
        {{"-o", "none/one", server.url("/bytes/2"), server.url("/bytes/3")}, "abc", "", ""},
        {{server.url("/bytes/2"), server.url("/bytes/3")}, "ababc", "", ""},
        {{"-D", "heads", server.url("/bytes/2")}, "ab", "heads", kHead2},
        {{"-I", server.url("/bytes/2")}, kHead2, "", ""},
        {{"-i", "-o", "both", server.url("/bytes/2")}, "", "both", kHead2 + "ab"},
        {{"-L", server.url(redirect)}, "abc", "", ""},
        {{"-i", "-L", server.url(redirect)},
         "HTTP/1.1 302 Found\r\nContent-Type: text/plain\r\nLocation: /bytes/3\r\nContent-Length: 2\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc",
         "",
         ""},
        {{"-D", "all", server.url("/bytes/1"), server.url("/bytes/2")},
         "aab",
         "all",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\n" + kHead2},
        {{"-L", "-w", "%{num_redirects} %{http_code} %{url_effective}\\n", "-o", "/dev/null",
          server.url(redirect)},
         "1 200 " + base + "bytes/3\n",
         "",
         ""},
        {{"-w", "%{size_download}|%{content_type}|%{remote_ip}|%{exitcode}|%%|\\t|%{errormsg}",
          server.url("/bytes/3")},
         "abc3|text/plain|127.0.0.1|0|%|\t|",
         "",
         ""},
        {{"-w", "@fmt", server.url("/bytes/1")}, "a[200]", "", ""},
        {{"-w", "%{num_connects} %{local_ip}|", server.url("/bytes/1"), server.url("/bytes/2")},
         "a1 127.0.0.1|ab0 127.0.0.1|",
         "",
         ""},
        {{"-sw", "%{http_code} %{exitcode}", refusing.url()}, "000 7", "", ""},
        {{"-w", "%{method} %{http_version} %{urlnum} %{num_headers} %header{content-type} %{response_code}|",
          server.url("/bytes/{1,2}")},
         "aGET 1.1 0 2 text/plain 200|abGET 1.1 1 2 text/plain 200|",
         "",
         ""},
        {{"-w", "%{stderr}to standard error%{stdout}%{onerror}never", server.url("/bytes/1")}, "a", "", ""},
        {{"-sw", "%{onerror}%{exitcode}", refusing.url()}, "7", "", ""},
        {{"-w", "%{filename_effective}", "-o", "f#1", server.url("/bytes/{2,3}")}, "f2f3", "f3", "abc"},
        {{server.url("/bytes/[1-3]")}, "aababc", "", ""},
        {{server.url("/bytes/[2-6:2]")}, "ababcdabcdef", "", ""},
        {{"-g", server.url("/x[1-2]")}, "ok", "", ""},
        {{server.url("/x[1-2]")}, "okok", "", ""},
        {{"-C", "-", "-o", "part", ranged.url("/x")}, "", "part", "abcde"},
        {{"--etag-save", "etag", server.url("/header?ETag=%22v1%22")}, "ok", "etag", "\"v1\"\n"},
        {{"-J", "-O", server.url(disposition)}, "", "given.txt", "ok"},
        {{"--output-dir", "sub", "-o", "f", server.url("/bytes/2")}, "", "sub/f", "ab"},
        {{"--remote-name-all", server.url("/bytes/4")}, "", "4", "abcd"},
        {{"--no-clobber", "-o", "kept", server.url("/bytes/2")}, "", "kept.1", "ab"},
        {{"--raw", chunked.url("/")}, "3\r\nabc\r\n0\r\n\r\n", "", ""},
        {{"--ignore-content-length", server.url("/drop/4")}, "abcd", "", ""},
        {{"--max-filesize", "1k", server.url("/bytes/10")}, "abcdefghij", "", ""},
        {{"-i", "--no-include", server.url("/bytes/2")}, "ab", "", ""},
        {{"--resolve", "kycurl.test:" + port + ":127.0.0.1", "http://kycurl.test:" + port + "/bytes/2"},
         "ab",
         "",
         ""},
        {{"--connect-to", "kycurl.test:80:127.0.0.1:" + port, "http://kycurl.test/bytes/3"}, "abc", "", ""},
    };
    WriteFile(dir.file("fmt"), "[%{http_code}]");
    for (const Case& c : cases) {
        RunResult r = RunKycurl(c.args, {dir.path(), "", {}});
        std::string named = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.out, c.out) << named << ": " << r.err;
        if (c.file == "-") {
            EXPECT_FALSE(std::ifstream(dir.file("-")).good()) << named;
        } else if (!c.file.empty()) {
            EXPECT_EQ(ReadFile(dir.file(c.file)), c.fileContent) << named;
        }
    }
}

TEST_F(KycurlTest, SeveralUrlsShareOneConnection) {
    RunResult r = RunKycurl({server.url("/bytes/1"), server.url("/bytes/2"), server.url("/echo?x")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 3), "aab");
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(server.connectionCount(), 1u);
    kytest::TempDir dir;
    RunResult ports = RunKycurl({"-o", dir.file("1"), "-o", dir.file("2"), "-w", "%{local_port}\\n",
                                 server.url("/bytes/1"), server.url("/bytes/2")});
    ASSERT_EQ(ports.exitStatus, 0) << ports.err;
    const size_t lineEnd = ports.out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << ports.out;
    const std::string port = ports.out.substr(0, lineEnd);
    EXPECT_GT(std::atoi(port.c_str()), 0) << ports.out;
    EXPECT_EQ(ports.out, port + "\n" + port + "\n");
    // The exit status is the last URL's, as in curl.
    const kytest::RefusedPort refusing;
    const std::string refused = refusing.url();
    EXPECT_EQ(RunKycurl({refused, server.url("/bytes/1")}).exitStatus, 0);
    EXPECT_EQ(RunKycurl({server.url("/bytes/1"), refused}).exitStatus, 7);
    server.clearRequests();
    EXPECT_EQ(RunKycurl({"--fail-early", refused, server.url("/bytes/1")}).exitStatus, 7);
    EXPECT_EQ(RunKycurl({"--fail-early", refused, "--next", server.url("/bytes/1")}).exitStatus, 7);
    EXPECT_EQ(server.requestCount(), 0u);
}

// curl's exit status for each outcome; a failure names curl's reason and the status on one line.
TEST_F(KycurlTest, FailuresExitWithCurlsStatusNamingTheStatus) {
    kytest::TestServer tls(kytest::TestServer::Scheme::Https);
    kytest::TempDir dir;
    const kytest::RefusedPort refusing;
    const std::string refused = refusing.url();
    std::string unresolvable = "http://" + std::string(70, 'a') + ".invalid/";
    // libcurl's brotli decoder rejects this stream without a message of its own.
    const kytest::ScriptedServer brokenBrotli({kytest::ScriptedAnswer::Send(
        kytest::ReplyWithHeaders("Content-Encoding: br\r\n", std::string(4, '\xff')))});
    // Every connection is sent back to the same place.
    const kytest::ScriptedServer loop({kytest::ScriptedAnswer::Send(
        "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")});
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;  // in standard error; empty: standard error stays empty
    } cases[] = {
        {{server.url("/status/404")}, 0, ""},
        {{server.url("/status/503")}, 0, ""},
        {{"-f", server.url("/status/404")}, 22, "HTTP status 404"},
        {{"-f", server.url("/status/399")}, 0, ""},
        {{refused}, 7, "status 601 connection failed"},
        {{"-m", "0.3", server.url("/stall")}, 28, "status 602 timed out"},
        {{"--connect-timeout", "0.3", "-m", "0.3", server.url("/stall")}, 28, "(28)"},
        {{unresolvable}, 6, "Could not resolve host"},
        {{"http://"}, 3, "(3)"},
        {{"http://127.0.0.1:99999/"}, 3, "(3)"},
        {{"nope://127.0.0.1/"}, 1, "nope"},
        {{tls.url("/bytes/1")}, 60, "SSL certificate problem"},
        {{"--cacert", dir.file("absent.pem"), tls.url("/bytes/1")}, 77, "absent.pem"},
        {{server.url("/drop/1000")}, 18, "(18)"},
        {{server.url("/reset")}, 56, "status 601 connection failed"},
        {{"-L", "--max-redirs", "0", server.url("/header?status=302&Location=/x")}, 47, "(47)"},
        {{"-o", dir.path(), server.url("/bytes/3")}, 23, dir.path()},
        {{"-O", server.url("/")}, 23, "Remote file name"},
        {{"-T", dir.file("absent"), server.url("/")}, 26, "absent"},
        {{"-F", "f=@" + dir.file("absent"), server.url("/")}, 26, "absent"},
        {{"-F", "f=v", refused}, 7, "status 601 connection failed"},
        {{"-m", "0.3", "-F", "f=v", server.url("/stall")}, 28, "status 602 timed out"},
        {{"-d", "@" + dir.path(), server.url("/")}, 26, dir.path()},
        {{"-L", loop.url("/loop")}, 47, "Maximum (50) redirects followed"},
        {{"-L", "--max-redirs", "2", loop.url("/loop")}, 47, "Maximum (2) redirects followed"},
        {{server.url("/[1-")}, 3, "bad range in URL position"},
        {{server.url("/{a,b")}, 3, "unmatched brace in URL position"},
        {{"--bogus", server.url("/")}, 2, "--bogus"},
        {{"--compressed", server.url("/header?Content-Encoding=gzip")}, 61, "unencoding"},
        {{"--compressed", brokenBrotli.url()}, 61, "bad HTTP Content or Transfer-Encoding"},
        {{"--compressed", server.url("/header?Content-Encoding=gzip,gzip,gzip,gzip,gzip,gzip")},
         61,
         "more than 5 content encodings"},
        {{"--fail-with-body", server.url("/status/404")}, 22, "HTTP status 404"},
        {{"--max-filesize", "5", server.url("/bytes/10")}, 63, "(63)"},
        {{"--etag-compare", dir.file("absent"), server.url("/")}, 26, "absent"},
    };
    for (const Case& c : cases) {
        RunResult r = RunKycurl(c.args);
        std::string named = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.exitStatus, c.exit) << named << ": " << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << named;
            continue;
        }
        EXPECT_NE(r.err.find(c.err), std::string::npos) << named << ": " << r.err;
        if (c.exit == 2) continue;
        EXPECT_EQ(r.err.rfind("kycurl: (" + std::to_string(c.exit) + ") ", 0), 0u) << r.err;
        EXPECT_EQ(LineCount(r.err), 1u) << named << ": " << r.err;
    }
}

TEST_F(KycurlTest, RetryRepeatsTransientFailuresOnly) {
    RunResult r = RunKycurl({"--retry", "1", "-f", server.url("/status/503")});
    EXPECT_EQ(r.exitStatus, 22);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_NE(r.err.find("Warning: Problem : HTTP error. Will retry in 1 seconds. 1 retries left."),
              std::string::npos)
        << r.err;
    // A retry starts the output file again.
    kytest::TempDir dir;
    server.clearRequests();
    RunResult toFile = RunKycurl({"-s", "--retry", "1", "-o", dir.file("out"), server.url("/status/503")});
    EXPECT_EQ(toFile.exitStatus, 0) << toFile.err;
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(ReadFile(dir.file("out")), "status 503");
    server.clearRequests();
    EXPECT_EQ(RunKycurl({"--retry", "3", server.url("/status/404")}).exitStatus, 0);
    EXPECT_EQ(server.requestCount(), 1u);
    // --retry-all-errors retries what --retry alone does not; --retry-max-time refuses a delay past it.
    server.clearRequests();
    EXPECT_EQ(RunKycurl({"-s", "--retry", "1", "--retry-all-errors", server.url("/drop/4")}).exitStatus, 18);
    EXPECT_EQ(server.requestCount(), 2u);
    server.clearRequests();
    EXPECT_EQ(RunKycurl({"-s", "--retry", "1", "--retry-delay", "5", "--retry-max-time", "1", "-f",
                         server.url("/status/503")})
                  .exitStatus,
              22);
    EXPECT_EQ(server.requestCount(), 1u);
}

// The 64 MiB body goes to its file as it arrives: the process holds no more than for a tiny body.
// --next starts a transfer with options of its own (-s and the traces hold for all), and -K reads options
// from a file or standard input where it stands; a line kycurl cannot use is a warning.
TEST_F(KycurlTest, NextAndConfigFilesShapeTheCommandAsInCurl) {
    kytest::TempDir dir;
    const kytest::RefusedPort refusing;
    WriteFile(dir.file("inner.cfg"), "header \"X-Inner: 1\"\n");
    WriteFile(dir.file("outer.cfg"), "-K inner.cfg\nurl = " + server.url("/echo?outer") + "\n");
    WriteFile(dir.file("loop.cfg"), "-K loop.cfg\n");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit;
        std::vector<std::string> targets;  // what the server received, in order
        std::string header;                // a header each request carries ("-": the first only)
        std::string err;                   // in standard error; empty: standard error stays empty
    } cases[] = {
        {{"-H", "X-A: 1", server.url("/echo?1"), "--next", server.url("/echo?2")},
         "",
         0,
         {"/echo?1", "/echo?2"},
         "-",
         ""},
        {{"-s", server.url("/echo?1"), "--next", refusing.url()}, "", 7, {"/echo?1"}, "", ""},
        {{"-K", "-"},
         "url = " + server.url("/echo?stdin") + "\n-H \"X-A: 1\"\nbogus-option 1\n",
         0,
         {"/echo?stdin"},
         "X-A",
         "'bogus-option' is unknown"},
        {{"-K", "outer.cfg"}, "", 0, {"/echo?outer"}, "X-Inner", ""},
        {{"-K", "loop.cfg", server.url("/echo")}, "", 2, {}, "", "config files"},
        {{"--etag-save", "none/etag", server.url("/echo?skipped"), "--next", server.url("/echo?sent")},
         "",
         0,
         {"/echo?sent"},
         "",
         "Failed creating file for saving etags"},
        {{"-H", "X-A: 1", "-:", "-K", "-"}, "url " + server.url("/echo?k") + "\n", 2, {}, "", "no URL"},
    };
    for (const Case& c : cases) {
        server.clearRequests();
        RunResult r = RunKycurl(c.args, {dir.path(), c.input, {}});
        const std::string named = c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.exitStatus, c.exit) << named << ": " << r.err;
        ASSERT_EQ(server.requestCount(), c.targets.size()) << named << ": " << r.err;
        const std::vector<kytest::ReceivedRequest> requests = server.requests();
        for (size_t i = 0; i < c.targets.size(); ++i) {
            const kytest::ReceivedRequest& got = requests[i];
            EXPECT_EQ(got.target, c.targets[i]) << named;
            if (c.header == "-") {
                EXPECT_EQ(got.hasHeader("X-A"), i == 0) << named << " " << i;
            } else if (!c.header.empty()) {
                EXPECT_TRUE(got.hasHeader(c.header)) << named;
            }
        }
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << named;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << named << ": " << r.err;
        }
    }
    // The trace is the command's: the transfer after --next adds to it.
    RunResult traced =
        RunKycurl({"--trace-ascii", "trace", server.url("/echo?a"), "--next", server.url("/echo?b")},
                  {dir.path(), "", {}});
    EXPECT_EQ(traced.exitStatus, 0) << traced.err;
    const std::string trace = ReadFile(dir.file("trace"));
    EXPECT_NE(trace.find("GET /echo?a"), std::string::npos) << trace;
    EXPECT_NE(trace.find("GET /echo?b"), std::string::npos) << trace;
}

TEST_F(KycurlTest, LargeBodyStreamsInFlatMemory) {
    kytest::TempDir dir;
    const size_t size = size_t{64} * 1024 * 1024;
    RunResult tiny = RunKycurl({"-s", "-o", dir.file("tiny"), server.url("/bytes/10")});
    RunResult r = RunKycurl({"-s", "-o", dir.file("big"), "-w", "%{size_download}",
                             server.url("/bytes/" + std::to_string(size))});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(size));
    std::ifstream big(dir.file("big"), std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<size_t>(big.tellg()), size);
    EXPECT_LT(r.peakResidentKiB - tiny.peakResidentKiB, 16 * 1024);
#if !KYTEST_SANITIZED
    EXPECT_LT(r.peakResidentKiB, 32 * 1024);
#endif
}

// A body read from a file is held in memory once, not once per copy made while it is read and handed on.
TEST_F(KycurlTest, BodyFromAFileIsHeldOnce) {
    kytest::TempDir dir;
    const size_t size = size_t{48} * 1024 * 1024;
    const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz\n";
    {
        std::ofstream file(dir.file("body"), std::ios::binary);
        for (size_t written = 0; written < size; written += line.size()) file << line;
    }
    const size_t lines = (size + line.size() - 1) / line.size();
    RunResult tiny = RunKycurl({"-s", "-o", "/dev/null", "-d", "x", server.url("/in")});
    ASSERT_EQ(tiny.exitStatus, 0) << tiny.err;
    const struct {
        const char* option;
        size_t sent;
    } cases[] = {{"-d", lines * (line.size() - 1)}, {"--data-binary", lines * line.size()}};
    for (const auto& c : cases) {
        RunResult r =
            RunKycurl({"-s", "-o", "/dev/null", c.option, "@" + dir.file("body"), server.url("/in")});
        ASSERT_EQ(r.exitStatus, 0) << c.option << ": " << r.err;
        EXPECT_EQ(server.lastRequest().body.size(), c.sent) << c.option;
        server.clearRequests();
#if !KYTEST_SANITIZED
        EXPECT_LT(r.peakResidentKiB - tiny.peakResidentKiB, static_cast<long>(c.sent / 1024 * 5 / 4))
            << c.option;
#endif
    }
}

TEST_F(KycurlTest, VerboseAndTracesShowTheExchange) {
    kytest::TempDir dir;
    RunResult verbose = RunKycurl({"-v", server.url("/bytes/3")});
    ASSERT_EQ(verbose.exitStatus, 0) << verbose.err;
    EXPECT_EQ(verbose.out, "abc");
    for (const char* line :
         {"\n> GET /bytes/3 HTTP/1.1\r\n", "\n> Host: 127.0.0.1:", "\n< HTTP/1.1 200 OK\r\n",
          "\n< Content-Length: 3\r\n", "\n{ [3 bytes data]\n"}) {
        EXPECT_NE(verbose.err.find(line), std::string::npos) << line << "\n" << verbose.err;
    }
    EXPECT_EQ(verbose.err.rfind("* ", 0), 0u) << verbose.err;

    RunResult hex = RunKycurl({"--trace", dir.file("hex"), server.url("/bytes/3")});
    ASSERT_EQ(hex.exitStatus, 0) << hex.err;
    std::string hexTrace = ReadFile(dir.file("hex"));
    EXPECT_NE(hexTrace.find("== Info: "), std::string::npos);
    EXPECT_NE(hexTrace.find("=> Send header, "), std::string::npos);
    EXPECT_NE(hexTrace.find("0000: 47 45 54 20 2f 62 79 74 65 73 2f 33 20 48 54 54 GET /bytes/3 HTT\n"),
              std::string::npos)
        << hexTrace;
    EXPECT_NE(hexTrace.find("<= Recv data, 0000000003 bytes (0x00000003)\n0000: 61 62 63"),
              std::string::npos);

    // libcurl writes its last records while the session ends, after the last URL.
    RunResult jar = RunKycurl({"--trace-ascii", dir.file("ascii"), "-c", dir.file("jar"),
                               server.url("/cookie/set?k=v"), server.url("/bytes/1")});
    ASSERT_EQ(jar.exitStatus, 0) << jar.err;
    EXPECT_NE(ReadFile(dir.file("ascii")).find("0000: GET /bytes/1 HTTP/1.1"), std::string::npos);
    EXPECT_NE(ReadFile(dir.file("jar")).find("\tk\tv"), std::string::npos);

    RunResult ascii = RunKycurl({"--trace-ascii", "-", "-o", dir.file("body"), server.url("/bytes/3")});
    ASSERT_EQ(ascii.exitStatus, 0) << ascii.err;
    EXPECT_NE(ascii.out.find("0000: GET /bytes/3 HTTP/1.1\n"), std::string::npos) << ascii.out;
    EXPECT_NE(ascii.out.find("<= Recv data, 0000000003 bytes (0x00000003)\n0000: abc\n"), std::string::npos);
    EXPECT_EQ(ReadFile(dir.file("body")), "abc");
}

// Passwords of URLs and -u reach the server, never kycurl's output.
TEST_F(KycurlTest, PasswordsNeverShow) {
    kytest::TempDir dir;
    const kytest::RefusedPort refusing;
    const std::string refused = "http://user:s3cret@127.0.0.1:" + std::to_string(refusing.port()) + "/";
    std::string withPassword =
        "http://user:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/status/500";
    const std::string basic = "dXNlcjpzM2NyZXQ=";  // user:s3cret
    std::vector<std::vector<std::string>> runs = {
        {refused},
        // A password holding '/' or '#' makes the URL malformed, and is still not printed.
        {"http://user:s3cret/x@127.0.0.1:" + std::to_string(refusing.port()) + "/"},
        {"http://user:s3cret#x@127.0.0.1:" + std::to_string(refusing.port()) + "/"},
        // A user part without a password is a credential too (a token).
        {"http://s3cret@127.0.0.1:" + std::to_string(refusing.port()) + "/"},
        {"-v", "-f", "-w", "%{url_effective} %{errormsg}", withPassword},
        {"-v", "-u", "user:s3cret", "-f", server.url("/status/401")},
        {"--trace-ascii", dir.file("trace"), "-u", "user:s3cret", server.url("/bytes/1")},
        {"--library-log", "-f", withPassword},
    };
    for (const std::vector<std::string>& args : runs) {
        RunResult r = RunKycurl(args);
        EXPECT_NE(r.exitStatus, 2) << r.err;
        for (const std::string& secret : {std::string("s3cret"), basic}) {
            EXPECT_EQ(r.err.find(secret), std::string::npos) << args[0] << ": " << r.err;
            EXPECT_EQ(r.out.find(secret), std::string::npos) << args[0] << ": " << r.out;
        }
    }
    EXPECT_EQ(ReadFile(dir.file("trace")).find(basic), std::string::npos);
    EXPECT_NE(ReadFile(dir.file("trace")).find("Authorization: Basic ****************"), std::string::npos);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Basic " + basic);
    // A proxy URL with a password in the environment, which libcurl's information lines quote.
    std::string proxy = "http://puser:s3cret@127.0.0.1:" + std::to_string(server.port());
    RunResult viaProxy = RunKycurl({"-v", "http://proxied.invalid/x"}, {"", "", {"http_proxy=" + proxy}});
    EXPECT_EQ(viaProxy.exitStatus, 0) << viaProxy.err;
    EXPECT_NE(viaProxy.err.find("http://puser:***@127.0.0.1:"), std::string::npos) << viaProxy.err;
    EXPECT_EQ(viaProxy.err.find("s3cret"), std::string::npos) << viaProxy.err;
    EXPECT_EQ(server.lastRequest().header("Proxy-Authorization"), "Basic cHVzZXI6czNjcmV0");
    RunResult fromUrl = RunKycurl({"-s", withPassword});
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Basic " + basic);
    EXPECT_EQ(server.lastRequest().target, "/status/500");
}

// Credentials written into one URL go with that URL's request only; -u goes with every one.
TEST_F(KycurlTest, UrlCredentialsBelongToTheirUrl) {
    std::string withUser = "http://a:b@127.0.0.1:" + std::to_string(server.port()) + "/echo";
    RunResult r = RunKycurl(
        {withUser, server.url("/echo"), "http://c@127.0.0.1:" + std::to_string(server.port()) + "/echo"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<kytest::ReceivedRequest> got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].header("Authorization"), "Basic YTpi");
    EXPECT_FALSE(got[1].hasHeader("Authorization"));
    EXPECT_EQ(got[2].header("Authorization"), "Basic Yzo=");  // "c:", as curl sends a user without password
    server.clearRequests();
    RunResult user = RunKycurl({"-u", "x:y", withUser, server.url("/echo")});
    ASSERT_EQ(user.exitStatus, 0) << user.err;
    for (const kytest::ReceivedRequest& request : server.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Basic eDp5");
    }
}

TEST_F(KycurlTest, RoutedRequestNamesItsTunnel) {
    kytest::TempDir dir;
    WriteFile(dir.file("clients"), "- tunnel\n");
    std::string url = "http://routed-host:" + std::to_string(server.port()) + "/bytes/2";
    RunResult r = RunKycurl({"-v", "--client", "demo-client", "-w", "[%{tunnel_url}]", url},
                            {"", "", {"KYFW_CLIENTS=" + dir.file("clients")}});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string prefix = "ab[http://127.0.0.1:";
    ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    std::string tunnelUrl = r.out.substr(3, r.out.size() - 4);
    EXPECT_EQ(tunnelUrl.substr(tunnelUrl.size() - 8), "/bytes/2");
    EXPECT_NE(r.err.find("* Client 'demo-client' reached through tunnel URL " + tunnelUrl + "\n"),
              std::string::npos)
        << r.err;
    RunResult direct = RunKycurl({"-w", "[%{tunnel_url}]", server.url("/bytes/2")});
    EXPECT_EQ(direct.out, "ab[]");

    // An https URL stays the caller's on the handle; the tunnel shows all the same, and the server's
    // certificate names the destination, which is mapped to the tunnel and never resolved.
    const std::string name = std::string(64, 'k') + ".routed.example";
    kytest::TestServer tls(kytest::TestServer::Scheme::Https, name);
    const std::string httpsUrl = "https://" + name + ":" + std::to_string(tls.port()) + "/bytes/2";
    RunResult https = RunKycurl(
        {"-v", "--cacert", tls.caFile(), "--client", "demo-client", "-w", "[%{tunnel_url}]", httpsUrl},
        {"", "", {"KYFW_CLIENTS=" + dir.file("clients")}});
    ASSERT_EQ(https.exitStatus, 0) << https.err;
    ASSERT_EQ(https.out.rfind("ab[https://127.0.0.1:", 0), 0u) << https.out;
    tunnelUrl = https.out.substr(3, https.out.size() - 4);
    EXPECT_EQ(tunnelUrl.substr(tunnelUrl.size() - 8), "/bytes/2");
    EXPECT_NE(https.err.find("* Client 'demo-client' reached through tunnel URL " + tunnelUrl + "\n"),
              std::string::npos)
        << https.err;
    EXPECT_EQ(tls.lastRequest().serverName, name);

    // No tunnel may be set up for this client: nothing is sent, and the route is named as the failure.
    WriteFile(dir.file("clients"), "- tunnel\ndemo-client refuse\n");
    size_t before = server.requestCount();
    RunResult refused =
        RunKycurl({"--client", "demo-client", url}, {"", "", {"KYFW_CLIENTS=" + dir.file("clients")}});
    EXPECT_EQ(refused.exitStatus, 7);
    EXPECT_NE(refused.err.find("kycurl: (7) GET " + url + ": no route to the client"), std::string::npos)
        << refused.err;
    EXPECT_EQ(server.requestCount(), before);
}

}  // namespace

// One row per command: the requests that reached the server, in order, each holding curl's bytes.
TEST_F(KycurlTest, RequestsAreLaidOutAsCurlLaysThemOut) {
    kytest::TempDir dir;
    WriteFile(dir.file("a"), "first");
    WriteFile(dir.file("b"), "second");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> targets;  // of the requests, in order
        std::vector<std::string> within;   // in the last request's bytes
        std::vector<std::string> absent;   // not in them
    } cases[] = {
        {{"-T", dir.file("a"), server.url("/up/")},
         {"/up/a"},
         {"\r\nAccept: */*\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nfirst"},
         {"Content-Type"}},
        {{"-T", dir.file("a"), "-C", "2", server.url("/up/")},
         {"/up/a"},
         {"\r\nContent-Range: bytes 2-4/5\r\n", "\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\nrst"},
         {}},
        {{"-0", "-T", dir.file("a"), server.url("/up/")},
         {"/up/a"},
         {"PUT /up/a HTTP/1.0\r\n", "\r\nContent-Length: 5\r\n\r\nfirst"},
         {"Expect"}},
        {{"-X", "DELETE", server.url("/gone")},
         {"/gone"},
         {"DELETE /gone HTTP/1.1\r\n"},
         {"Content-Length", "Content-Type"}},
        {{"-X", "FETCH", server.url("/m")}, {"/m"}, {"FETCH /m HTTP/1.1\r\n"}, {"Content-Length"}},
        {{"-X", "MOOO", "-d", "x", server.url("/m")},
         {"/m"},
         {"MOOO /m HTTP/1.1\r\n", "\r\nContent-Length: 1\r\n", "\r\n\r\nx"},
         {}},
        {{"-X", "POST", server.url("/p")},
         {"/p"},
         {"POST /p HTTP/1.1\r\n"},
         {"Content-Length", "Content-Type"}},
        {{"-T", "{" + dir.file("a") + "," + dir.file("b") + "}", server.url("/{one,two}/")},
         {"/one/a", "/two/a", "/one/b", "/two/b"},
         {"second"},
         {}},
        {{server.url("/{x,y}/[1-2]")}, {"/x/1", "/x/2", "/y/1", "/y/2"}, {}, {}},
        {{server.url("/{x,y}[a-c:2]")}, {"/xa", "/xc", "/ya", "/yc"}, {}, {}},
        {{server.url("/\\{x\\}")}, {"/{x}"}, {}, {}},
        {{"-F", "v=<a", "-F", "h=x;headers=X-Part: 1", server.url("/form")},
         {"/form"},
         {"name=\"v\"\r\n\r\nfirst\r\n", "name=\"h\"\r\nX-Part: 1\r\n\r\nx\r\n"},
         {"filename"}},
        {{"-X", "PUT", "-F", "q=\"quoted;type=not/this\";type=a/b", server.url("/form")},
         {"/form"},
         {"PUT /form HTTP/1.1\r\n", "name=\"q\"\r\nContent-Type: a/b\r\n\r\nquoted;type=not/this\r\n"},
         {}},
        {{"-F", "name=daniel", "-H", "Content-Type: text/info", server.url("/form")},
         {"/form"},
         {"\r\nContent-Length: ", "\r\nContent-Type: text/info; boundary=",
          "Content-Disposition: attachment; name=\"name\"\r\n\r\ndaniel\r\n"},
         {"multipart/form-data", "Expect"}},
        {{"-F", "name=daniel;type=moo/foo", "-F", "html= <b>hi</b>;type=text/html;charset=verymoo",
          server.url("/form")},
         {"/form"},
         {"name=\"name\"\r\nContent-Type: moo/foo\r\n\r\ndaniel\r\n",
          "name=\"html\"\r\nContent-Type: text/html;charset=verymoo\r\n\r\n<b>hi</b>\r\n"},
         {}},
        {{"--form-string", "s=@a;type=x/y", server.url("/form")},
         {"/form"},
         {"name=\"s\"\r\n\r\n@a;type=x/y\r\n"},
         {"filename"}},
        {{"-F", "f=@a;filename=/dev/null;type=text/x-null;format=x-curl", server.url("/form")},
         {"/form"},
         {"name=\"f\"; filename=\"/dev/null\"\r\nContent-Type: text/x-null;format=x-curl\r\n\r\nfirst\r\n"},
         {}},
    };
    for (const Case& c : cases) {
        server.clearRequests();
        std::vector<std::string> args = c.args;
        RunResult r = RunKycurl(args, {dir.path(), "", {}});
        const std::string named = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.exitStatus, 0) << named << ": " << r.err;
        std::vector<std::string> targets;
        for (const kytest::ReceivedRequest& got : server.requests()) targets.push_back(got.target);
        EXPECT_EQ(targets, c.targets) << named;
        if (targets.empty()) continue;
        const std::string bytes = server.lastRequest().raw;
        for (const std::string& text : c.within)
            EXPECT_NE(bytes.find(text), std::string::npos) << named << ": " << text << "\n" << bytes;
        for (const std::string& text : c.absent)
            EXPECT_EQ(bytes.find(text), std::string::npos) << named << ": " << text << "\n" << bytes;
    }
}

// %{json} holds every variable, by curl's names in curl's order; %{header_json} every reply header.
TEST_F(KycurlTest, WriteOutJsonHoldsEveryVariable) {
    RunResult r = RunKycurl({"-o", "/dev/null", "-w", "%{json}|%{header_json}", server.url("/bytes/2")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind("{\"certs\":\"\",\"content_type\":\"text/plain\",\"errormsg\":null,\"exitcode\":0,", 0),
        0u)
        << r.out;
    for (const char* part : {"\"filename_effective\":\"/dev/null\",", "\"http_code\":200,",
                             "\"http_version\":\"1.1\",", "\"method\":\"GET\",", "\"num_headers\":2,",
                             "\"size_download\":2,", "\"url\":\"", "\"urlnum\":0,\"curl_version\":\"libcurl/",
                             "}|{\"content-type\":[\"text/plain\"],\n", "\"content-length\":[\"2\"]\n}"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("tunnel_url"), std::string::npos) << r.out;
    RunResult unknown = RunKycurl({"-s", "-w", "[%{nonesuch}]", server.url("/bytes/1")});
    EXPECT_EQ(unknown.out, "a[]");
    EXPECT_EQ(unknown.err, "kycurl: unknown --write-out variable: 'nonesuch'\n");
}
