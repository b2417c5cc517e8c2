#pragma once

#include <curl/curl.h>

namespace qelvan {

// The libcurl functions the https client calls, from the library loaded on first use.
struct CurlLibrary {
    decltype(&curl_global_init) globalInit;
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_perform) easyPerform;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_strerror) easyStrerror;
};

// Loaded (and curl_global_init run) the first time it is asked for; fails with the loading
// error, and is tried again at the next call.
const CurlLibrary& curlLibrary();

}  // namespace qelvan
