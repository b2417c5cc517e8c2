/* The WinInet wrapper: installed as system32\wininet.dll by the launcher's URL compatibility
   module, with Wine's own WinInet beside it as qelvanstudio_wininet.dll. Every export it does
   not answer is forwarded there by the generated .def table (by name and by ordinal). It
   answers itself only the entry points that hand a URL, an object name or a host name to the
   network, and passes them on to Wine's own functions with the text mended (url_encoding.h):

     InternetOpenUrlW/A    the URL
     HttpOpenRequestW/A    the object name and the referrer
     InternetConnectW/A    the server name (IDNA)

   The A functions read their text in the process's ANSI code page, mend it as UTF-16 and hand
   Wine's A function the result in the same code page (it is ASCII but for a host IDNA could not
   convert), so Wine sees the call the program made, with only the text changed. A text that is
   all ASCII is passed on as the very pointer the program gave. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "url_encoding.h"

/* <wininet.h> declares the functions defined here as imports, so the two types are named
   here instead. */
typedef void *HINTERNET;
typedef WORD INTERNET_PORT;

/* Wine's own functions, imported from qelvanstudio_wininet.dll under other names
   (wine_imports.def), so that the loader binds them when it loads the wrapper. */
__declspec(dllimport) HINTERNET WINAPI qelvan_real_InternetOpenUrlW(
    HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headers_length, DWORD flags,
    DWORD_PTR context);
__declspec(dllimport) HINTERNET WINAPI qelvan_real_InternetOpenUrlA(
    HINTERNET session, LPCSTR url, LPCSTR headers, DWORD headers_length, DWORD flags,
    DWORD_PTR context);
__declspec(dllimport) HINTERNET WINAPI qelvan_real_HttpOpenRequestW(
    HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
    LPCWSTR *accept_types, DWORD flags, DWORD_PTR context);
__declspec(dllimport) HINTERNET WINAPI qelvan_real_HttpOpenRequestA(
    HINTERNET connection, LPCSTR verb, LPCSTR object, LPCSTR version, LPCSTR referrer,
    LPCSTR *accept_types, DWORD flags, DWORD_PTR context);
__declspec(dllimport) HINTERNET WINAPI qelvan_real_InternetConnectW(
    HINTERNET session, LPCWSTR server, INTERNET_PORT port, LPCWSTR user, LPCWSTR password,
    DWORD service, DWORD flags, DWORD_PTR context);
__declspec(dllimport) HINTERNET WINAPI qelvan_real_InternetConnectA(
    HINTERNET session, LPCSTR server, INTERNET_PORT port, LPCSTR user, LPCSTR password,
    DWORD service, DWORD flags, DWORD_PTR context);

/* Lets a test program tell this module from Wine's own WinInet (exported by the .def table). */
int WINAPI QelvanWrapperProbe(void);
int WINAPI QelvanWrapperProbe(void) { return 1; }

/* The host converter for qelvan_url_mend: the engine's IDNA conversion (IDNA2003 with the
   usual mappings, so an ideographic full stop separates labels too). */
static size_t idna_host(const qelvan_utf16 *host, size_t length, qelvan_utf16 *out,
                        size_t capacity, void *context) {
    (void)context;
    if (length > 0x7FFFFFFF) return 0;
    const int needed = IdnToAscii(0, host, (int)length, NULL, 0);
    if (needed <= 0) return 0;
    if ((size_t)needed <= capacity &&
        IdnToAscii(0, host, (int)length, out, (int)capacity) != needed)
        return 0;
    return (size_t)needed;
}

/* A host name alone, for InternetConnect: the whole text is the host. */
static size_t mend_host(const qelvan_utf16 *text, size_t length, qelvan_utf16 *out,
                        size_t capacity) {
    const size_t converted = idna_host(text, length, out, capacity, NULL);
    if (converted) return converted;
    for (size_t i = 0; i < length && i < capacity; ++i) out[i] = text[i];
    return length;
}

enum { kHostOnly = 0x100 };  /* beside the QELVAN_URL_ flags: the text is a host name */

/* A mended wide text: `text` is the caller's own pointer, `local` or `heap`. */
struct wide_text {
    LPCWSTR text;
    WCHAR *heap;
    WCHAR local[1024];
};

/* A mended ANSI text, as wide_text. */
struct ansi_text {
    LPCSTR text;
    char *heap;
    char local[1024];
};

static void *allocate(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

static void release(void *block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

static size_t mend_into(const WCHAR *text, size_t length, int flags, WCHAR *out,
                        size_t capacity) {
    if (flags & kHostOnly) return mend_host(text, length, out, capacity);
    return qelvan_url_mend(text, length, flags, idna_host, NULL, out, capacity);
}

/* Mends text[0..length) into `local` (capacity units, one left for the terminator) or a heap
   block stored in *heap. Returns the mended text, terminated, or NULL when it could not be made
   (the caller then hands Wine the text as it is). */
static WCHAR *mend_counted(const WCHAR *text, size_t length, int flags, WCHAR *local,
                           size_t capacity, WCHAR **heap) {
    size_t needed = mend_into(text, length, flags, local, capacity - 1);
    if (needed < capacity) {
        local[needed] = 0;
        return local;
    }
    *heap = allocate((needed + 1) * sizeof(WCHAR));
    if (!*heap) return NULL;
    if (mend_into(text, length, flags, *heap, needed) != needed) return NULL;
    (*heap)[needed] = 0;
    return *heap;
}

/* Sets t->text to what Wine is handed for `text` and returns it. */
static LPCWSTR mend_wide(struct wide_text *t, LPCWSTR text, int flags) {
    t->text = text;
    t->heap = NULL;
    if (!text) return text;
    WCHAR any = 0;
    size_t length = 0;
    for (; text[length]; ++length) any |= text[length];
    if (any < 0x80) return text;
    WCHAR *mended = mend_counted(text, length, flags, t->local, ARRAYSIZE(t->local), &t->heap);
    if (mended) t->text = mended;
    return t->text;
}

/* The A side of mend_wide: decodes `text` in the ANSI code page, mends it and encodes the
   result in the same code page. Text that does not decode cleanly is handed on as it is. */
static LPCSTR mend_ansi(struct ansi_text *t, LPCSTR text, int flags) {
    t->text = text;
    t->heap = NULL;
    if (!text) return text;
    unsigned char any = 0;
    size_t length = 0;
    for (; text[length]; ++length) any |= (unsigned char)text[length];
    if (any < 0x80 || length > 0x3FFFFFFF) return text;

    WCHAR wide_local[1024], mended_local[1024];
    WCHAR *wide_heap = NULL, *mended_heap = NULL;
    WCHAR *wide = wide_local;
    const int wide_length =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, (int)length, NULL, 0);
    if (wide_length <= 0) goto done;
    if ((size_t)wide_length > ARRAYSIZE(wide_local)) {
        wide = wide_heap = allocate((size_t)wide_length * sizeof(WCHAR));
        if (!wide) goto done;
    }
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, (int)length, wide,
                            wide_length) != wide_length)
        goto done;

    WCHAR *mended = mend_counted(wide, (size_t)wide_length, flags, mended_local,
                                 ARRAYSIZE(mended_local), &mended_heap);
    if (!mended) goto done;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, mended, -1, NULL, 0, NULL, NULL);
    if (bytes <= 0) goto done;
    char *out = t->local;
    if ((size_t)bytes > sizeof t->local) {
        out = t->heap = allocate((size_t)bytes);
        if (!out) goto done;
    }
    if (WideCharToMultiByte(CP_ACP, 0, mended, -1, out, bytes, NULL, NULL) == bytes)
        t->text = out;

done:
    release(wide_heap);
    release(mended_heap);
    return t->text;
}

/* Frees what the mending allocated; Wine's last error stays as Wine's function left it. */
static void release_wide(struct wide_text *t) {
    if (!t->heap) return;
    const DWORD error = GetLastError();
    release(t->heap);
    SetLastError(error);
}

static void release_ansi(struct ansi_text *t) {
    if (!t->heap) return;
    const DWORD error = GetLastError();
    release(t->heap);
    SetLastError(error);
}

HINTERNET WINAPI InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers,
                                  DWORD headers_length, DWORD flags, DWORD_PTR context) {
    struct wide_text u;
    HINTERNET result = qelvan_real_InternetOpenUrlW(session, mend_wide(&u, url, 0), headers,
                                                    headers_length, flags, context);
    release_wide(&u);
    return result;
}

HINTERNET WINAPI InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers,
                                  DWORD headers_length, DWORD flags, DWORD_PTR context) {
    struct ansi_text u;
    HINTERNET result = qelvan_real_InternetOpenUrlA(session, mend_ansi(&u, url, 0), headers,
                                                    headers_length, flags, context);
    release_ansi(&u);
    return result;
}

HINTERNET WINAPI HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR object,
                                  LPCWSTR version, LPCWSTR referrer, LPCWSTR *accept_types,
                                  DWORD flags, DWORD_PTR context) {
    struct wide_text o, r;
    HINTERNET result = qelvan_real_HttpOpenRequestW(
        connection, verb, mend_wide(&o, object, QELVAN_URL_OBJECT_NAME), version,
        mend_wide(&r, referrer, 0), accept_types, flags, context);
    release_wide(&o);
    release_wide(&r);
    return result;
}

HINTERNET WINAPI HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR object,
                                  LPCSTR version, LPCSTR referrer, LPCSTR *accept_types,
                                  DWORD flags, DWORD_PTR context) {
    struct ansi_text o, r;
    HINTERNET result = qelvan_real_HttpOpenRequestA(
        connection, verb, mend_ansi(&o, object, QELVAN_URL_OBJECT_NAME), version,
        mend_ansi(&r, referrer, 0), accept_types, flags, context);
    release_ansi(&o);
    release_ansi(&r);
    return result;
}

HINTERNET WINAPI InternetConnectW(HINTERNET session, LPCWSTR server, INTERNET_PORT port,
                                  LPCWSTR user, LPCWSTR password, DWORD service, DWORD flags,
                                  DWORD_PTR context) {
    struct wide_text s;
    HINTERNET result = qelvan_real_InternetConnectW(session, mend_wide(&s, server, kHostOnly),
                                                    port, user, password, service, flags,
                                                    context);
    release_wide(&s);
    return result;
}

HINTERNET WINAPI InternetConnectA(HINTERNET session, LPCSTR server, INTERNET_PORT port,
                                  LPCSTR user, LPCSTR password, DWORD service, DWORD flags,
                                  DWORD_PTR context) {
    struct ansi_text s;
    HINTERNET result = qelvan_real_InternetConnectA(session, mend_ansi(&s, server, kHostOnly),
                                                    port, user, password, service, flags,
                                                    context);
    release_ansi(&s);
    return result;
}
