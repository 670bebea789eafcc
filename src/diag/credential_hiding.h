// Hiding what a log line must never show: the words that mark a credential, the credentials a request
// body carries, those a session sends of its own in its header lines, and the secrets a URL holds.
#ifndef KYLIBCURL_DIAG_CREDENTIAL_HIDING_H
#define KYLIBCURL_DIAG_CREDENTIAL_HIDING_H

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kylibcurl::detail {

// The words that mark a credential, in any letter case: a request body that holds one is never logged,
// and a form field or a URL query parameter whose name holds one has its value hidden.
//
// True when the length bytes at text hold a credential word anywhere.
bool HoldsCredentialWord(const char* text, size_t length);

// The length bytes at text with "%XX" escapes decoded (and '+' read as a space when plusIsSpace), as a
// form or a query names its fields; a '%' that starts no escape stays as it is.
std::string PercentDecoded(const char* text, size_t length, bool plusIsSpace);

// What a failure line must hide of a request body that holds credentials.
//
struct BodyCredentials {
    bool carries = false;  // the body holds a credential word: it is never logged
    // Every credential word lies in the name of a form field ("name=value", fields joined by '&') with a
    // value of at most a log line's length, and there are few enough of them, so values holds every
    // credential the body carries. Otherwise they cannot be told apart from the rest, and a reply that may
    // echo them is withheld as well.
    bool valuesKnown = true;
    std::vector<std::string> values;  // those fields' values as sent, and percent-decoded where different
};

// Reads the length bytes at body (none past them).
BodyCredentials FindBodyCredentials(const char* body, size_t length);

// The credentials a session sends of its own (the Authorization header libcurl builds from a user and
// password, the caller's Authorization, Cookie and key header lines, cookies from a file), which an error
// reply that echoes the request would otherwise put into the log.
//
// The values of the request header lines that carry credentials: Authorization, Proxy-Authorization and
// Cookie lines and lines whose names hold a credential word; of a value with a scheme ("Bearer abc") the
// part after it, of a Cookie line the whole value and each cookie's value.
std::vector<std::string> HeaderLineSecrets(const curl_slist* lines);

// The text with the values of credential headers hidden wherever they stand as "Name: value" up to the
// line's end or as "Name": "value", and every Basic credential and Bearer token hidden after its scheme
// word, whichever header or field carries it.
std::string WithoutSentCredentials(std::string text);

// URLs as they may appear in the log: the password of the user part ("scheme://user:secret@host/"), a
// user part without a password ("scheme://TOKEN@host/"), and the values of query and fragment parameters
// (joined by '&' or ';') whose names hold a credential word ("?token=abc") or are exactly "pass" or "key"
// in any letter case are shown as "***"; everything else stays.
//
// The URL with its secrets hidden. A URL without secrets comes back unchanged.
std::string UrlWithoutSecrets(const std::string& url);

// The part url[begin, end) with the secrets of the whole URL hidden where they reach into it: the URL's
// host and port part as the tunnel cache keys it, for instance.
std::string UrlPartWithoutSecrets(const std::string& url, size_t begin, size_t end);

// What UrlWithoutSecrets hides, as written and percent-decoded where different, and the user part as a
// Basic authorization header carries it: a reply that echoes the request must not show them either.
std::vector<std::string> UrlSecrets(const std::string& url);

// UrlWithoutSecrets, then bounded for a log line.
std::string LoggedUrl(const std::string& url);

}  // namespace kylibcurl::detail

#endif
