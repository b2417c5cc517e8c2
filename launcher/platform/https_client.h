#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/child_process.h"

namespace qelvan {

namespace domains {
inline constexpr const char* https = "QelvanStudio.HTTPS";
}  // namespace domains

namespace https {

// The codes of the errors an HttpsClient throws, in the domain domains::https. Each error's
// description is a Chinese sentence; its underlying error (domain "libcurl") carries the
// library's own English text for the launch log.
enum class Failure {
    cannotConnect = 1,  // name not resolved, connection refused or reset before a response
    timedOut,           // no connection in time, nothing received for too long, or too slow overall
    certificate,        // the server's certificate is not trusted or not the host's
    httpStatus,         // the server answered with an error status
    interrupted,        // the connection ended before the whole response had arrived
    tooLarge,           // the response is longer than the limit
    cancelled,          // the caller's cancel flag was set
    refusedURL,         // not an https URL, or a redirect to anything but https
    failed,             // anything else
};

// Every transfer ends within these bounds.
struct Limits {
    // Name resolution, connection and TLS handshake.
    double connectSeconds = 30;
    // No byte at all for this long ends a transfer whose server stopped answering.
    double stallSeconds = 60;
    // The whole transfer.
    double totalSeconds = 600;
    // A longer response is refused; so is a server that announces one.
    std::uint64_t maxBytes = 1 << 20;
};

// Bytes received so far and the length the server announced (0 when it announced none). Called
// on the transferring thread.
using Progress = std::function<void(std::uint64_t received, std::uint64_t announced)>;

}  // namespace https

// GET over https, with the system's certificate store, for the self-update framework. Only
// https URLs are fetched and only https redirects followed. Calls may run on several threads at
// once; each transfer ends within its limits, or soon after `cancel` is set.
class HttpsClient {
public:
    virtual ~HttpsClient() = default;

    // The whole body of a successful response. Throws the https error of a failure.
    virtual std::string fetch(const std::string& url, const https::Limits& limits, const std::atomic<bool>& cancel) = 0;

    // Writes the body into a new file at `file` (created exclusively, mode 0600) and returns
    // its length. On failure the file is removed and the https error thrown (a file that cannot
    // be created or written: the POSIX error).
    virtual std::uint64_t download(const std::string& url, const std::filesystem::path& file,
                                   const https::Limits& limits, const https::Progress& progress,
                                   const std::atomic<bool>& cancel) = 0;
};

// The client over the system's certificate store; "SSL_CERT_FILE" and "SSL_CERT_DIR" in
// `environment` name another bundle or directory of trusted certificates, as they do for the
// TLS library's own tools.
std::unique_ptr<HttpsClient> makeHttpsClient(const Environment& environment);

}  // namespace qelvan
