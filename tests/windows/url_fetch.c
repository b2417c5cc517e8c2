/* Fetches one URL through WinInet and writes the answer's body to standard output.

     url_fetch url-w   URL_HEX            [PROXY]   InternetOpenUrlW
     url_fetch url-a   URL_HEX            [PROXY]   InternetOpenUrlA
     url_fetch open-w  HOST_HEX PORT OBJECT_HEX [PROXY]   InternetConnectW + HttpOpenRequestW
     url_fetch open-a  HOST_HEX PORT OBJECT_HEX [PROXY]   InternetConnectA + HttpOpenRequestA

   Texts come as the hexadecimal of their bytes: UTF-8 for the W functions (decoded here to
   UTF-16), the bytes handed to the A functions as they are (the ANSI code page). Wine turns a
   Unix command line into UTF-16 through the Unix locale's character set, which would change
   non-ASCII text before WinInet sees it; hexadecimal passes unchanged. PROXY ("host:port")
   sends the request to a proxy, so that the host name never has to be resolved.

   Exit codes: 0 the body was read; 2 bad arguments; 3 InternetOpen failed; 4 the URL or
   request failed to open (the error is printed); 5 sending the request failed; 6 reading
   failed; 7 the A functions were asked for while the ANSI code page is not 936. */
#include <windows.h>
#include <wininet.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

/* The bytes of a hexadecimal argument, terminated; NULL when it is not hexadecimal. */
static char *from_hex(const wchar_t *hex) {
    size_t length = wcslen(hex);
    if (length % 2) return NULL;
    char *bytes = calloc(length / 2 + 1, 1);
    for (size_t i = 0; i < length; i += 2) {
        wchar_t pair[3] = {hex[i], hex[i + 1], 0};
        wchar_t *end;
        long value = wcstol(pair, &end, 16);
        if (*end || !iswxdigit(pair[0]) || !iswxdigit(pair[1])) return NULL;
        bytes[i / 2] = (char)value;
    }
    return bytes;
}

static wchar_t *utf8_to_wide(const char *text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t *wide = calloc((size_t)length + 1, sizeof(wchar_t));
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, length);
    return wide;
}

static int read_body(HINTERNET request) {
    char buffer[4096];
    DWORD read = 0;
    for (;;) {
        if (!InternetReadFile(request, buffer, sizeof buffer, &read)) return 6;
        if (read == 0) break;
        fwrite(buffer, 1, read, stdout);
    }
    fflush(stdout);
    return 0;
}

static int failed(int code) {
    printf("error %lu\n", GetLastError());
    fflush(stdout);
    return code;
}

int wmain(int argc, wchar_t **argv) {
    if (argc < 3) return 2;
    const wchar_t *mode = argv[1];
    const int ansi = mode[wcslen(mode) - 1] == L'a';
    const int connect = wcsncmp(mode, L"open-", 5) == 0;
    const int proxy_index = connect ? 5 : 3;
    const wchar_t *proxy = argc > proxy_index ? argv[proxy_index] : NULL;
    if (connect && argc < 5) return 2;
    if (ansi && GetACP() != 936) return 7;

    HINTERNET session = InternetOpenW(L"qelvan-url-fetch",
                                      proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                      proxy, NULL, 0);
    if (!session) return failed(3);
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

    char *text = from_hex(argv[2]);
    if (!text) return 2;
    HINTERNET request = NULL;
    if (!connect) {
        request = ansi ? InternetOpenUrlA(session, text, NULL, 0, flags, 0)
                       : InternetOpenUrlW(session, utf8_to_wide(text), NULL, 0, flags, 0);
        if (!request) return failed(4);
    } else {
        const INTERNET_PORT port = (INTERNET_PORT)wcstoul(argv[3], NULL, 10);
        char *object = from_hex(argv[4]);
        if (!object) return 2;
        HINTERNET connection =
            ansi ? InternetConnectA(session, text, port, NULL, NULL, INTERNET_SERVICE_HTTP, 0, 0)
                 : InternetConnectW(session, utf8_to_wide(text), port, NULL, NULL,
                                    INTERNET_SERVICE_HTTP, 0, 0);
        if (!connection) return failed(4);
        request = ansi ? HttpOpenRequestA(connection, "GET", object, NULL, NULL, NULL, flags, 0)
                       : HttpOpenRequestW(connection, L"GET", utf8_to_wide(object), NULL, NULL,
                                          NULL, flags, 0);
        if (!request) return failed(4);
        if (!(ansi ? HttpSendRequestA(request, NULL, 0, NULL, 0)
                   : HttpSendRequestW(request, NULL, 0, NULL, 0)))
            return failed(5);
    }
    int status = read_body(request);
    InternetCloseHandle(request);
    InternetCloseHandle(session);
    return status;
}
