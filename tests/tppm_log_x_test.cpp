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

namespace {

using tppmtest::StartsWith;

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
        {"password", "http://user:pw1xyz@cache-host:8080/x", "user:***@cache-host:8080"},
        {"password, no port", "https://user:pw1xyz@cache-host/x", "user:***@cache-host"},
        {"password holding '/'", "http://user:pw1/xyz@cache-host/x", "user:***"},
        {"token before the path", "http://cache-host?token=tk2xyz/x", "cache-host?token=***:80"},
        {"user part without a password", "http://tk3xyz@cache-host:8080/x", "***@cache-host:8080"},
        {"';' before the token", "http://cache-host?a=1;token=tk2xyz/x", "cache-host?a=1;token=***:80"},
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

// The cached tunnel refuses; the fresh one cannot be set up, since the port of a URL with a user part is
// read from the wrong place (as 0).
TEST_F(TppmLog, ReconnectAndTppmUrlLinesHideUrlSecrets) {
    const std::string url = "http://user:pw1xyz@reconnect-log-host:8080/echo?api_key=k2xyz&n=1";
    const kytest::RefusedPort refusing;
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port());
    std::string value = refused;
    session.TppmUrlMapInfo(url, value, KYLibCurl::TPPM_CACHE_ADD);
    log.clear();

    EXPECT_FALSE(
        session.KYLibCurlSendHttpReq2(HTTP_REQ_GET, url.c_str(), nullptr, 0, true, "log-client", true));
    const std::string tail = "/echo?api_key=***&n=1";
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "Key: [user:***@reconnect-log-host:8080] retrieved from cache with value [" + refused + "]",
                  "TPPM url:[" + refused + tail + "]",
                  "Unable to connect to dynamic tppm url [" + refused + tail +
                      "], refetching tppm url for [http://user:***@reconnect-log-host:8080" + tail +
                      "] and retrying",
                  "Key:[user:***@reconnect-log-host:8080] removed from cache",
                  "Couldn't setup TPPM port, err:[invalid port 0]",
              }));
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
