/*
 * Builds the errors for failed transfers and archives. curl sorts a result code into a Failure
 * with classify, takes the Chinese sentence for it from describe, and attaches libcurl's English
 * text as the underlying error; archive attaches libarchive's text in the same way, but its caller
 * supplies the sentence. https and archiveRefused attach nothing, as no library call stands behind
 * them.
 */
#include "platform/linux/library_errors.h"

#include "platform/linux/archive_library.h"
#include "platform/linux/curl_library.h"

namespace qelvan::library_errors {

namespace {

std::shared_ptr<const Error> englishText(const char* domain, int code, const std::string& text) {
    return std::make_shared<const Error>(domain, code, text);
}

https::Failure classify(CURLcode code, bool tooLarge, bool cancelled) {
    // The two flags go before the code: a transfer stopped from a callback ends with a general
    // code such as CURLE_ABORTED_BY_CALLBACK, which the switch would turn into failed. With both
    // set, cancelled wins.
    if (cancelled) return https::Failure::cancelled;
    if (tooLarge) return https::Failure::tooLarge;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return https::Failure::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return https::Failure::timedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
        return https::Failure::certificate;
    case CURLE_HTTP_RETURNED_ERROR:
        return https::Failure::httpStatus;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return https::Failure::interrupted;
    case CURLE_FILESIZE_EXCEEDED:
        return https::Failure::tooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
        return https::Failure::refusedURL;
    default:
        return https::Failure::failed;
    }
}

std::string describe(https::Failure failure, long httpStatus) {
    switch (failure) {
    case https::Failure::cannotConnect: return "无法连接到服务器。";
    case https::Failure::timedOut: return "服务器长时间没有响应。";
    case https::Failure::certificate: return "无法确认服务器的身份：它的证书不受信任。";
    case https::Failure::httpStatus: return "服务器拒绝了请求（HTTP " + std::to_string(httpStatus) + "）。";
    case https::Failure::interrupted: return "与服务器的连接在传输完成前中断了。";
    case https::Failure::tooLarge: return "服务器发送的内容超出了允许的大小。";
    case https::Failure::cancelled: return "传输已取消。";
    case https::Failure::refusedURL: return "只能通过 HTTPS 地址下载。";
    // Leaves the switch for the sentence below, which also serves a value that matches no case.
    case https::Failure::failed: break;
    }
    return "与服务器的传输失败。";
}

}  // namespace

Error curl(CURLcode code, long httpStatus, const std::string& detail, const std::string& url, bool tooLarge,
           bool cancelled) {
    const https::Failure failure = classify(code, tooLarge, cancelled);
    // Built up as library text, detail, status, URL; with an empty detail and status 404 the
    // result is the library text, then (HTTP 404), then the URL in brackets.
    std::string english = std::string(curlLibrary().easyStrerror(code));
    if (!detail.empty()) english += ": " + detail;
    if (httpStatus != 0) english += " (HTTP " + std::to_string(httpStatus) + ")";
    english += " [" + url + "]";
    return Error(domains::https, static_cast<int>(failure), describe(failure, httpStatus),
                 englishText("libcurl", static_cast<int>(code), english));
}

Error https(https::Failure failure, const std::string& description) {
    return Error(domains::https, static_cast<int>(failure), description);
}

Error archive(struct archive* handle, const std::string& what) {
    // Without a handle there is nothing to ask, so the underlying error gets code 0 and a fixed
    // text.
    const char* text = handle ? archiveLibrary().errorString(handle) : nullptr;
    const int code = handle ? archiveLibrary().errorNumber(handle) : 0;
    return Error(domains::archive, 1, what, englishText("libarchive", code, text ? text : "unknown error"));
}

// Code 2 sets a refusal apart from code 1, a failure of the library.
Error archiveRefused(const std::string& what) { return Error(domains::archive, 2, what); }

}  // namespace qelvan::library_errors
