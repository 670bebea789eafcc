// Hiding what a log line must never show: the words that mark a credential, the credentials a request
// body carries, those a session sends of its own in its header lines, and the secrets a URL holds.
#ifndef KYLIBCURL_DIAG_CREDENTIAL_HIDING_H
#define KYLIBCURL_DIAG_CREDENTIAL_HIDING_H

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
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

// Header names whose values are credentials although they hold no credential word. This rule is inline, so
// that kycurl masks the header lines it shows by it too.
inline constexpr const char* kCredentialHeaders[] = {"authorization", "proxy-authorization", "cookie"};

inline bool SameNoCase(std::string_view text, const char* word) {
    return text.size() == strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}

// The text without the spaces and tabs at its ends.
inline std::string_view Trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return std::string_view();
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A request header line "Name: value", its name and value trimmed.
struct HeaderLine {
    std::string_view name;
    std::string_view value;
};

// False when the line holds no ':'.
inline bool SplitHeaderLine(std::string_view text, HeaderLine& line) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    line = HeaderLine{Trimmed(text.substr(0, colon)), Trimmed(text.substr(colon + 1))};
    return true;
}

inline bool IsNamedCredentialHeader(std::string_view name) {
    for (const char* header : kCredentialHeaders)
        if (SameNoCase(name, header)) return true;
    return false;
}

// The credential a credential header's value carries: the whole value of a Cookie line; of any other the
// part after its scheme word ("Bearer abc": "abc"), the scheme word being no secret, or the whole value
// when it has none.
inline std::string_view CredentialOf(const HeaderLine& line) {
    if (SameNoCase(line.name, "cookie")) return line.value;
    const size_t blank = line.value.find_first_of(" \t");
    return blank == std::string_view::npos ? line.value : Trimmed(line.value.substr(blank));
}

// Replaces with '*', in a block of request header lines ending in "\n" or "\r\n", the credential of every
// Authorization, Proxy-Authorization and Cookie line, keeping the block's length.
inline void MaskCredentialHeaderLines(std::string& block) {
    for (size_t begin = 0; begin < block.size();) {
        const size_t end = std::min(block.find('\n', begin), block.size());
        const size_t textEnd = end > begin && block[end - 1] == '\r' ? end - 1 : end;
        HeaderLine line;
        if (SplitHeaderLine(std::string_view(block).substr(begin, textEnd - begin), line) &&
            IsNamedCredentialHeader(line.name)) {
            const std::string_view secret = CredentialOf(line);
            if (!secret.empty())
                std::fill_n(block.begin() + (secret.data() - block.data()), secret.size(), '*');
        }
        begin = end + 1;
    }
}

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
