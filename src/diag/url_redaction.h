// URLs as they may appear in the log: the password of the user part ("scheme://user:secret@host/"), a
// user part without a password ("scheme://TOKEN@host/"), and the values of query and fragment parameters
// (joined by '&' or ';') whose names hold a credential word ("?token=abc") or are exactly "pass" or "key"
// in any letter case are shown as "***"; everything else stays.
#ifndef KYLIBCURL_DIAG_URL_REDACTION_H
#define KYLIBCURL_DIAG_URL_REDACTION_H

#include <cstddef>
#include <string>
#include <vector>

namespace kylibcurl::detail {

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
