// The routing lines with URLs that carry secrets: the cache's key lines, the reconnect line, the TPPM URL
// and no-scheme lines show none of them, and texts of any size stay bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyFwControl.h"
#include "kylibcurl.h"
#include "support/fresh_firewall.h"
#include "support/log_capture.h"
#include "support/refused_port.h"
#include "support/test_server.h"
#include "support/tppm_test_helpers.h"

namespace kytest {
namespace {

constexpr size_t kMiB = 1 << 20;

class TppmLog : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(session.KYLibCurlInit()); }

    // No line holds any of the texts.
    void ExpectNoneOf(const std::vector<std::string>& secrets) const {
        for (const std::string& message : log.messages())
            for (const std::string& secret : secrets)
                EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }

    kytest::TestServer server;
    KYLibCurl session;
    kytest::LogCapture log{7};
    kytest::FreshFirewall firewall;
};

struct KeyCase {
    const char* name;
    std::string url;
    std::string shownKey;
};

TEST_F(TppmLog, CacheLinesHideTheSecretsOfTheirKey) {
    const KeyCase cases[] = {
        {"password", "http://user:pw1xyz@cache-host:8080/x", "cache-host:8080"},
        {"password, no port", "https://user:pw1xyz@cache-host/x", "cache-host:443"},
        {"password holding '/'", "http://user:pw1/xyz@cache-host/x", "user:***"},
        {"token right after the host", "http://cache-host?token=tk2xyz/x", "cache-host:80"},
        {"user part without a password", "http://tk3xyz@cache-host:8080/x", "cache-host:8080"},
        {"';' before the token", "http://cache-host?a=1;token=tk2xyz/x", "cache-host:80"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::string value = "http://127.0.0.1:1";
        session.TppmUrlMapInfo(c.url, value, KYLibCurl::TPPM_CACHE_ADD);
        session.TppmUrlMapInfo(c.url, value, KYLibCurl::TPPM_CACHE_GET);
        session.TppmUrlMapInfo(c.url, value, KYLibCurl::TPPM_CACHE_REMOVE);
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{
                      "Key:[" + c.shownKey + "] added to cache",
                      "value [http://127.0.0.1:1] added to cache",
                      "Key: [" + c.shownKey + "] retrieved from cache with value [http://127.0.0.1:1]",
                      "Key:[" + c.shownKey + "] removed from cache",
                  }));
        ExpectNoneOf({"xyz"});
    }
}

// The cached tunnel refuses, and so does the server behind the fresh one.
TEST_F(TppmLog, ReconnectAndTppmUrlLinesHideUrlSecrets) {
    const kytest::RefusedPort refusing;
    const std::string hostPort = "reconnect-log-host:" + std::to_string(refusing.port());
    const std::string url = "http://user:pw1xyz@" + hostPort + "/echo?api_key=k2xyz&n=1";
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port());
    std::string value = refused;
    session.TppmUrlMapInfo(url, value, KYLibCurl::TPPM_CACHE_ADD);
    log.clear();

    EXPECT_FALSE(
        session.KYLibCurlSendHttpReq2(HTTP_REQ_GET, url.c_str(), nullptr, 0, true, "log-client", true));

    std::string fresh;
    session.TppmUrlMapInfo(url, fresh, KYLibCurl::TPPM_CACHE_GET);
    const std::string tail = "/echo?api_key=***&n=1";
    const std::string shownRefused = "http://user:***@127.0.0.1:" + std::to_string(refusing.port()) + tail;
    const std::string shownFresh = "http://user:***@" + fresh.substr(std::string("http://").size()) + tail;
    const std::vector<std::string> messages = log.messages();
    ASSERT_GE(messages.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 8),
              (std::vector<std::string>{
                  "Key: [" + hostPort + "] retrieved from cache with value [" + refused + "]",
                  "TPPM url:[" + shownRefused + "]",
                  "Unable to connect to dynamic tppm url [" + shownRefused +
                      "], refetching tppm url for [http://user:***@" + hostPort + tail + "] and retrying",
                  "Key:[" + hostPort + "] removed from cache",
                  "Key:[" + hostPort + "] added to cache",
                  "value [" + fresh + "] added to cache",
                  "TPPM url:[" + shownFresh + "]",
                  "failed to send http request",
              }));
    EXPECT_NE(messages[8].find("url:[" + shownFresh + "]"), std::string::npos) << messages[8];
    ExpectNoneOf({"xyz"});
}

TEST_F(TppmLog, ResolutionFailureLinesAreBoundedAndHideSecrets) {
    EXPECT_FALSE(session.KYLibCurlSendHttpReq2(HTTP_REQ_GET, "user:pw1xyz@no-scheme-host/x?secret=s2xyz",
                                               nullptr, 0, true, "log-client", true));
    EXPECT_TRUE(
        log.contains("Couldn't build TPPM url, no scheme in url:[user:***@no-scheme-host/x?secret=***]"));
    ExpectNoneOf({"xyz"});

    kyfw::setRoute("", kyfw::Route::Undecided);
    const std::string client(kMiB, 'c');
    EXPECT_FALSE(
        session.KYLibCurlSendHttpReq(HTTP_REQ_GET, server.url("/"), nullptr, 0, true, client.c_str()));
    const std::string shown = std::string(4096, 'c') + "...[" + std::to_string(kMiB - 4096) + " more bytes]";
    bool found = false;
    for (const std::string& message : log.messages())
        found |= StartsWith(message, "Not sure client \"" + shown + "\" firewalled or not, err:[");
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kytest
