// URLs as they may appear in the log.
#ifndef KYLIBCURL_REQUEST_URL_REDACTION_H
#define KYLIBCURL_REQUEST_URL_REDACTION_H

#include <string>

namespace kylibcurl::detail {

// The URL with the password of its user part ("scheme://user:secret@host/") replaced by "***"; the
// user name and everything else stay. A URL without a password comes back unchanged.
std::string UrlWithoutPassword(const std::string& url);

}  // namespace kylibcurl::detail

#endif
