/*
 * Downloads over HTTPS with libcurl, into a string or a newly created file. Both ways fill a
 * Transfer with their destination and go through perform, which sets up a handle for that one
 * request and blocks until it ends. While it runs, libcurl calls back into writeBody and
 * onProgress, which note in the Transfer why they stopped it; perform then turns that note or
 * libcurl's code into an exception.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <optional>

#include "platform/https_client.h"
#include "platform/linux/curl_library.h"
#include "platform/linux/library_errors.h"

namespace qelvan {

namespace {

// The state one transfer's callbacks share with it.
struct Transfer {
    std::uint64_t maxBytes = 0;
    std::uint64_t received = 0;
    // Points to the caller's flag, which another thread may set during the transfer.
    const std::atomic<bool>* cancel = nullptr;
    // Null for fetch; for download it may still point to an empty function, so both are tested
    // before a call.
    const https::Progress* progress = nullptr;
    std::string* body = nullptr;  // fetch
    int fd = -1;                  // download
    bool tooLarge = false;
    bool cancelled = false;
    // Kept here because an exception must not pass through libcurl's C frames.
    std::optional<Error> writeFailure;
};

// Returning anything but the length handed in makes libcurl abort the transfer, so 0 serves as the
// stop signal.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Checked before storing: with a limit of 100 and 90 received, 10 more bytes pass and 11 are
    // refused whole.
    if (transfer.received + length > transfer.maxBytes) {
        transfer.tooLarge = true;
        return 0;
    }
    if (transfer.body) {
        transfer.body->append(data, length);
    } else {
        // write may take only part of the data, so the loop goes on from what was done.
        for (size_t done = 0; done < length;) {
            ssize_t n = ::write(transfer.fd, data + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                transfer.writeFailure = posixError(errno, "无法写入下载的文件");
                return 0;
            }
            done += static_cast<size_t>(n);
        }
    }
    transfer.received += length;
    return length;
}

// A non-zero result aborts the transfer. The announced size is 0 while libcurl does not know it.
int onProgress(void* user, curl_off_t announced, curl_off_t received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.cancel->load()) {
        transfer.cancelled = true;
        return 1;
    }
    if (transfer.progress && *transfer.progress)
        (*transfer.progress)(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(announced));
    return 0;
}

// Rounds up so that a tiny limit stays a limit: 0.0004 s becomes 1 ms, while 0 would make libcurl
// use its default.
long milliseconds(double seconds) { return static_cast<long>(std::ceil(seconds * 1000.0)); }

class CurlHttpsClient final : public HttpsClient {
public:
    // An unset or empty variable leaves libcurl's own certificate location in force.
    explicit CurlHttpsClient(const Environment& environment) {
        if (auto it = environment.find("SSL_CERT_FILE"); it != environment.end() && !it->second.empty())
            caFile_ = it->second;
        if (auto it = environment.find("SSL_CERT_DIR"); it != environment.end() && !it->second.empty())
            caDirectory_ = it->second;
    }

    std::string fetch(const std::string& url, const https::Limits& limits, const std::atomic<bool>& cancel) override {
        std::string body;
        Transfer transfer;
        transfer.body = &body;
        perform(url, limits, cancel, nullptr, transfer);
        return body;
    }

    std::uint64_t download(const std::string& url, const std::filesystem::path& file, const https::Limits& limits,
                           const https::Progress& progress, const std::atomic<bool>& cancel) override {
        // O_EXCL refuses an existing file, so the unlinks below can only remove one that this call
        // created.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw posixError(errno, "无法创建文件：" + file.string());
        Transfer transfer;
        transfer.fd = fd;
        try {
            perform(url, limits, cancel, &progress, transfer);
        } catch (...) {
            ::close(fd);
            ::unlink(file.c_str());
            throw;
        }
        // Some file systems report a failed write only on close, so the file counts as complete
        // only after this.
        if (::close(fd) != 0) {
            const int err = errno;
            ::unlink(file.c_str());
            throw posixError(err, "无法写入下载的文件：" + file.string());
        }
        return transfer.received;
    }

private:
    void perform(const std::string& url, const https::Limits& limits, const std::atomic<bool>& cancel,
                 const https::Progress* progress, Transfer& transfer) {
        // libcurl would take other schemes and fall back to them on its own; only https is ours.
        if (url.rfind("https://", 0) != 0)
            throw library_errors::https(https::Failure::refusedURL, "只能通过 HTTPS 地址下载。");
        transfer.maxBytes = limits.maxBytes;
        transfer.cancel = &cancel;
        transfer.progress = progress;

        const CurlLibrary& curl = curlLibrary();
        CURL* handle = curl.easyInit();
        if (!handle) throw library_errors::https(https::Failure::failed, "无法开始网络传输。");
        char detail[CURL_ERROR_SIZE] = "";
        curl.easySetopt(handle, CURLOPT_URL, url.c_str());
        curl.easySetopt(handle, CURLOPT_ERRORBUFFER, detail);
        curl.easySetopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl.easySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl.easySetopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl.easySetopt(handle, CURLOPT_MAXREDIRS, 5L);
        // Worker threads: no signals for time-outs.
        curl.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
        // Turns HTTP statuses from 400 up into an error code, so an error page is not delivered as
        // the download.
        curl.easySetopt(handle, CURLOPT_FAILONERROR, 1L);
        curl.easySetopt(handle, CURLOPT_USERAGENT, "QelvanStudio-Launcher");
        curl.easySetopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(limits.connectSeconds));
        curl.easySetopt(handle, CURLOPT_TIMEOUT_MS, milliseconds(limits.totalSeconds));
        // Less than one byte a second for the stall time: the server has stopped answering.
        curl.easySetopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // At least 1, since 0 would switch the stall check off: 0.4 s rounds to 0 and becomes 1.
        curl.easySetopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, std::lround(limits.stallSeconds)));
        // Acts on the size the server announces; writeBody counts the bytes for responses that
        // announce none.
        curl.easySetopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
        curl.easySetopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
        curl.easySetopt(handle, CURLOPT_WRITEDATA, &transfer);
        // Progress calls are off by default, and cancelling works only through them, so fetch
        // needs them too.
        curl.easySetopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl.easySetopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl.easySetopt(handle, CURLOPT_XFERINFODATA, &transfer);
        if (!caFile_.empty()) curl.easySetopt(handle, CURLOPT_CAINFO, caFile_.c_str());
        if (!caDirectory_.empty()) curl.easySetopt(handle, CURLOPT_CAPATH, caDirectory_.c_str());

        const CURLcode code = curl.easyPerform(handle);
        long status = 0;
        // Has to be read before the cleanup frees the handle; stays 0 when no response came.
        curl.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl.easyCleanup(handle);
        // Comes first because libcurl would report only a generic write error, without the errno
        // behind it.
        if (transfer.writeFailure) throw *transfer.writeFailure;
        if (code != CURLE_OK)
            throw library_errors::curl(code, status, detail, url, transfer.tooLarge, transfer.cancelled);
    }

    std::string caFile_;
    std::string caDirectory_;
};

}  // namespace

std::unique_ptr<HttpsClient> makeHttpsClient(const Environment& environment) {
    return std::make_unique<CurlHttpsClient>(environment);
}

}  // namespace qelvan
