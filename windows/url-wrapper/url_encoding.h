/* The URL mending of the WinInet wrapper, as portable C over UTF-16 code units, so that the
   same code runs inside the wrapper and in a native unit test.

   Wine 8.0's WinInet puts a URL's characters outside ASCII on the wire as raw bytes of the ANSI
   code page (936 under the launcher's locale), in the request line, the Host header and a
   proxy's request line alike. Percent-encoded UTF-8 goes through unchanged, so the wrapper hands
   Wine a text in which every character outside ASCII of the path, query and fragment is
   percent-encoded, and a host outside ASCII in its IDNA form. ASCII is never changed: reserved
   characters, existing "%XX" escapes and even malformed "%" sequences stay exactly as given. */
#ifndef QELVAN_URL_ENCODING_H
#define QELVAN_URL_ENCODING_H

#include <stddef.h>

/* A UTF-16 code unit: the wide character of the Windows API inside the wrapper, char16_t in a
   native build (a distinct type in C++, uint_least16_t in C; both are 16-bit unsigned). */
#if defined(_WIN32)
typedef wchar_t qelvan_utf16;
#elif defined(__cplusplus)
typedef char16_t qelvan_utf16;
#else
#include <uchar.h>
typedef char16_t qelvan_utf16;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when every code unit of text[0..length) is ASCII (below 0x80), else 0. */
int qelvan_url_is_ascii(const qelvan_utf16 *text, size_t length);

/* Percent-encodes, as UTF-8 with upper-case hexadecimal digits, every code unit of
   text[0..length) outside ASCII and copies ASCII as it is. A surrogate pair becomes the four
   bytes of its code point; a surrogate without its partner becomes U+FFFD (EF BF BD).
   Writes at most `capacity` code units to `out` (which may be NULL when capacity is 0) and
   returns the length of the whole result, so a result longer than `capacity` is cut and the
   caller calls again with room for the returned length. No terminator is written. */
size_t qelvan_url_escape(const qelvan_utf16 *text, size_t length, qelvan_utf16 *out, size_t capacity);

/* Where the parts of an http or https URL lie, as offsets into the text. */
struct qelvan_url_layout {
    size_t host_begin;  /* the host: after "scheme://" and any "user:password@" */
    size_t host_end;    /* before ":port", or the end of the authority */
    size_t rest_begin;  /* the path, query and fragment: from the first '/', '?' or '#' after the
                           authority to the end (the end when there is none) */
};

/* Fills `layout` and returns 1 when text[0..length) starts with "http://" or "https://" (any
   case); returns 0 for every other text. A bracketed IPv6 host keeps its brackets. */
int qelvan_url_layout_of(const qelvan_utf16 *text, size_t length, struct qelvan_url_layout *layout);

/* Converts a host name outside ASCII to its IDNA (ASCII) form: writes at most `capacity` code
   units to `out` and returns the length of the whole result, or 0 when the host cannot be
   converted (it then goes out as it is). The wrapper passes the engine's IdnToAscii. */
typedef size_t (*qelvan_url_host_converter)(const qelvan_utf16 *host, size_t length, qelvan_utf16 *out,
                                             size_t capacity, void *context);

enum {
    /* The text is a request's object name (HttpOpenRequest): when it is not an http or https
       URL, the whole text is path, query and fragment and is escaped. Without this flag a text
       that is not an http or https URL (ftp, file, a relative reference) is left alone. */
    QELVAN_URL_OBJECT_NAME = 1
};

/* The text Wine is handed for `text`: for an http or https URL, the scheme, user information
   and port as given, the host converted by `convert_host` when it holds a character outside
   ASCII (as given when that fails or `convert_host` is NULL), the rest escaped as by
   qelvan_url_escape. Other texts as `flags` says. Returns the length of the whole result and
   writes at most `capacity` code units, as qelvan_url_escape does; `convert_host` may be
   called again on the second call. */
size_t qelvan_url_mend(const qelvan_utf16 *text, size_t length, int flags,
                       qelvan_url_host_converter convert_host, void *context, qelvan_utf16 *out,
                       size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
