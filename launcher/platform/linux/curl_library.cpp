#include "platform/linux/curl_library.h"

#include "platform/linux/loaded_library.h"

namespace qelvan {

namespace {

CurlLibrary load() {
    const LoadedLibrary library("libcurl.so.4");
    CurlLibrary curl{
        library.function<decltype(&curl_global_init)>("curl_global_init"),
        library.function<decltype(&curl_easy_init)>("curl_easy_init"),
        library.function<decltype(&curl_easy_setopt)>("curl_easy_setopt"),
        library.function<decltype(&curl_easy_perform)>("curl_easy_perform"),
        library.function<decltype(&curl_easy_getinfo)>("curl_easy_getinfo"),
        library.function<decltype(&curl_easy_cleanup)>("curl_easy_cleanup"),
        library.function<decltype(&curl_easy_strerror)>("curl_easy_strerror"),
    };
    // Once per process, before any transfer; never undone, as transfers may run until exit.
    curl.globalInit(CURL_GLOBAL_DEFAULT);
    return curl;
}

}  // namespace

const CurlLibrary& curlLibrary() {
    // Initialised once by the first caller (thread-safe); a failed load leaves it for the next.
    static const CurlLibrary library = load();
    return library;
}

}  // namespace qelvan
