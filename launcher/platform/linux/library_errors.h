#pragma once

#include <curl/curl.h>

#include <string>

#include "base/error.h"
#include "platform/archive_unpacker.h"
#include "platform/https_client.h"

struct archive;

// The one place where the errors of the libraries the platform uses (libcurl, libarchive)
// become the launcher's Error: a Chinese description, the library's own English text
// as the underlying error for the launch log.
namespace qelvan::library_errors {

// A failed transfer of `url`. `httpStatus` is the response's status (0 when none arrived),
// `detail` libcurl's error buffer (may be empty); `tooLarge` and `cancelled` tell what the
// transfer's own callbacks stopped it for.
Error curl(CURLcode code, long httpStatus, const std::string& detail, const std::string& url, bool tooLarge,
           bool cancelled);
// An https error of `failure` with `description`, for refusals made before libcurl runs.
Error https(https::Failure failure, const std::string& description);

// libarchive's last error on `handle`, with `what` (a Chinese sentence naming the archive).
Error archive(struct archive* handle, const std::string& what);
// An archive refused for its content, with no library error behind it.
Error archiveRefused(const std::string& what);

}  // namespace qelvan::library_errors
