// kycurl's credentials: -u and URL user parts reach the server, and their passwords never kycurl's output.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/kycurl_run.h"
#include "support/log_capture.h"
#include "support/read_file.h"
#include "support/refused_port.h"

namespace kytest {
namespace {

TEST_F(KycurlTest, UserSendsBasicCredentials) {
    RunResult r = RunKycurl({"-u", "user:pw", server.url("/echo")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Basic dXNlcjpwdw==");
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

}  // namespace
}  // namespace kytest
