/* The WinInet wrapper's own cost beside Wine's function alone, for a 200-character URL with
   Chinese path segments and query values. Runs under the engine in a prefix where the wrapper
   is installed (bench/url_wrapper.sh does that):

     1. the mending alone (url_encoding.c, the code the wrapper runs), per call;
     2. InternetOpenUrlW through the wrapper with the raw URL, per call;
     3. Wine's own InternetOpenUrlW (from qelvanstudio_wininet.dll) with the already mended URL,
        per call: the same request on the wire, without the wrapper;
     4. the wrapper's whole overhead on its own: both functions called with a handle that is no
        session, which Wine refuses at once, so the difference is what the wrapper adds (the
        scan, the mending with its buffers, the extra call).

   2 and 3 alternate in rounds against a keep-alive HTTP server on 127.0.0.1 (an ephemeral port)
   that this program runs on a thread; each figure is the median of the rounds. The number of
   requests is fixed and bounded. Exit status 0 when everything ran. */
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "url_encoding.h"

enum { kRounds = 15, kCallsPerRound = 100, kMendCalls = 200000 };

static DWORD WINAPI serve_connection(void *parameter) {
    SOCKET client = (SOCKET)(UINT_PTR)parameter;
    char buffer[8192];
    int held = 0;
    for (;;) {
        int got = recv(client, buffer + held, (int)sizeof buffer - 1 - held, 0);
        if (got <= 0) break;
        held += got;
        buffer[held] = 0;
        char *end;
        while ((end = strstr(buffer, "\r\n\r\n")) != NULL) {
            static const char answer[] =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
            send(client, answer, (int)sizeof answer - 1, 0);
            const int used = (int)(end + 4 - buffer);
            memmove(buffer, buffer + used, (size_t)(held - used));
            held -= used;
            buffer[held] = 0;
        }
        if (held >= (int)sizeof buffer - 1) break;
    }
    closesocket(client);
    return 0;
}

static DWORD WINAPI serve(void *parameter) {
    SOCKET listener = (SOCKET)(UINT_PTR)parameter;
    for (;;) {
        SOCKET client = accept(listener, NULL, NULL);
        if (client == INVALID_SOCKET) return 0;
        /* Answer at once: without this the answer waits on the client's delayed ACK. */
        BOOL no_delay = TRUE;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, (const char *)&no_delay, sizeof no_delay);
        HANDLE thread = CreateThread(NULL, 0, serve_connection, (void *)(UINT_PTR)client, 0, NULL);
        if (thread) CloseHandle(thread);
    }
}

static double now_us(void) {
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1e6 / (double)frequency.QuadPart;
}

static int compare(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *values, int count) {
    qsort(values, (size_t)count, sizeof *values, compare);
    return values[count / 2];
}

typedef HINTERNET(WINAPI *OpenUrl)(HINTERNET, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD_PTR);

/* Microseconds per InternetOpenUrlW call of `open` on `url`; the answer is read and the handle
   closed outside the timed part. -1 when a call fails. */
static double time_calls(OpenUrl open, HINTERNET session, const wchar_t *url) {
    double total = 0;
    for (int i = 0; i < kCallsPerRound; ++i) {
        const double start = now_us();
        HINTERNET request = open(session, url, NULL, 0,
                                 INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                     INTERNET_FLAG_KEEP_CONNECTION,
                                 0);
        total += now_us() - start;
        if (!request) return -1;
        char body[16];
        DWORD read;
        while (InternetReadFile(request, body, sizeof body, &read) && read) {
        }
        InternetCloseHandle(request);
    }
    return total / kCallsPerRound;
}

int wmain(void) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa)) return 2;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener, (struct sockaddr *)&address, sizeof address) ||
        listen(listener, 8) || getsockname(listener, (struct sockaddr *)&address, &length))
        return 3;
    CreateThread(NULL, 0, serve, (void *)(UINT_PTR)listener, 0, NULL);

    /* 200 UTF-16 code units: scheme and authority, then Chinese path segments and query values
       with ASCII between them. */
    wchar_t url[256];
    const int head = swprintf(url, 256, L"http://127.0.0.1:%u/", ntohs(address.sin_port));
    static const wchar_t tail[] =
        L"\x6587\x6863/\x62a5\x544a/\x4e2d\x6587\x8def\x5f84/\x6d4b\x8bd5\x6570\x636e/"
        L"\x8d44\x6599\x5e93/2024/\x5b63\x5ea6\x62a5\x544a/\x7b2c\x4e00\x7ae0.txt"
        L"?q=\x6d4b\x8bd5&name=\x5f20\x4e09&city=\x5317\x4eac&lang=zh-CN&page=1&size=20"
        L"&sort=\x65f6\x95f4&tag=\x65b0\x95fb&tag=\x79d1\x6280&ref=a%20b&v=1234567890"
        L"&extra=abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const int want = 200 - head;
    if (want <= 0 || want > (int)(sizeof tail / sizeof *tail) - 1) return 4;
    memcpy(url + head, tail, (size_t)want * sizeof(wchar_t));
    url[200] = 0;

    /* 1: the mending alone. */
    static wchar_t mended[2048];
    size_t mended_length = 0;
    double start = now_us();
    for (int i = 0; i < kMendCalls; ++i)
        mended_length = qelvan_url_mend(url, 200, 0, NULL, NULL, mended, 2047);
    const double mend_us = (now_us() - start) / kMendCalls;
    mended[mended_length] = 0;
    start = now_us();
    volatile int ascii = 0;
    for (int i = 0; i < kMendCalls; ++i) ascii += qelvan_url_is_ascii(mended, 200);
    const double scan_us = (now_us() - start) / kMendCalls;

    HMODULE wrapper = GetModuleHandleW(L"wininet.dll");
    HMODULE wine = LoadLibraryW(L"qelvanstudio_wininet.dll");
    if (!wrapper || !wine || !GetProcAddress(wrapper, "QelvanWrapperProbe")) {
        printf("the wrapper is not installed (wininet.dll must export QelvanWrapperProbe)\n");
        return 5;
    }
    OpenUrl through_wrapper = (OpenUrl)(void *)GetProcAddress(wrapper, "InternetOpenUrlW");
    OpenUrl wine_alone = (OpenUrl)(void *)GetProcAddress(wine, "InternetOpenUrlW");
    HINTERNET session = InternetOpenW(L"qelvan-bench", INTERNET_OPEN_TYPE_DIRECT, NULL, NULL, 0);
    if (!through_wrapper || !wine_alone || !session) return 6;

    /* 4: the wrapper's overhead, against a refusal that costs Wine next to nothing. */
    double refused_wrapped = 0, refused_alone = 0;
    for (int r = 0; r < 2; ++r) {
        start = now_us();
        for (int i = 0; i < kMendCalls; ++i) through_wrapper((HINTERNET)(UINT_PTR)0x4D2, url, NULL, 0, 0, 0);
        refused_wrapped = (now_us() - start) / kMendCalls;
        start = now_us();
        for (int i = 0; i < kMendCalls; ++i) wine_alone((HINTERNET)(UINT_PTR)0x4D2, mended, NULL, 0, 0, 0);
        refused_alone = (now_us() - start) / kMendCalls;
    }

    /* A warm-up round each, then alternating rounds. */
    if (time_calls(through_wrapper, session, url) < 0 || time_calls(wine_alone, session, mended) < 0)
        return 7;
    double wrapped[kRounds], alone[kRounds];
    for (int r = 0; r < kRounds; ++r) {
        wrapped[r] = time_calls(through_wrapper, session, url);
        alone[r] = time_calls(wine_alone, session, mended);
        if (wrapped[r] < 0 || alone[r] < 0) return 7;
    }
    const double wrapped_us = median(wrapped, kRounds), alone_us = median(alone, kRounds);

    printf("url: %d UTF-16 code units, %u after mending\n", 200, (unsigned)mended_length);
    printf("mending alone: %.3f us per call\n", mend_us);
    printf("ASCII scan of a mended URL (the pass-through path): %.3f us per call\n", scan_us);
    printf("InternetOpenUrlW through the wrapper: %.1f us per call (median of %d rounds of %d)\n",
           wrapped_us, kRounds, kCallsPerRound);
    printf("Wine's InternetOpenUrlW alone: %.1f us per call\n", alone_us);
    printf("refused call through the wrapper: %.3f us, Wine's alone: %.3f us\n", refused_wrapped,
           refused_alone);
    printf("mending / Wine's call: %.3f %%\n", 100.0 * mend_us / alone_us);
    printf("wrapper overhead (refused calls) / Wine's call: %.3f %%\n",
           100.0 * (refused_wrapped - refused_alone) / alone_us);
    printf("difference of the medians / Wine's call: %.1f %%\n",
           100.0 * (wrapped_us - alone_us) / alone_us);
    fflush(stdout);
    closesocket(listener);
    return 0;
}
