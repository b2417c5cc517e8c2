/*
 * Rewrites a URL for WinInet in a single forward pass, with no allocation and no state kept
 * between calls. The mending function finds where the host lies, then sends each part through one
 * bounded writer, either copied, converted or escaped. Since that writer goes on counting after
 * the buffer is full, the same pass both measures and fills, and a caller compares the returned
 * length with its capacity to learn whether the result was cut.
 */
#include "url_encoding.h"

#include <stdint.h>

/* A bounded writer: counts every code unit, stores those that fit. */
struct writer {
    qelvan_utf16 *out;
    size_t capacity;
    /* Can exceed `capacity`, so it is a valid index into `out` only after a comparison, as in put. */
    size_t length;
};

static void put(struct writer *w, qelvan_utf16 unit) {
    if (w->length < w->capacity) w->out[w->length] = unit;
    ++w->length;
}

static void put_byte(struct writer *w, unsigned byte) {
    static const char hex[] = "0123456789ABCDEF";
    put(w, '%');
    put(w, (qelvan_utf16)hex[byte >> 4]);
    put(w, (qelvan_utf16)hex[byte & 15]);
}

/* Expects c >= 0x80, which escape_into ensures; ASCII would come out as an overlong two-byte form.
   U+00E9 gives C3 then A9, written %C3%A9. The final continuation byte is common to all three
   sizes. */
static void put_code_point(struct writer *w, uint32_t c) {
    if (c < 0x800) {
        put_byte(w, 0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        put_byte(w, 0xE0 | (c >> 12));
        put_byte(w, 0x80 | ((c >> 6) & 0x3F));
    } else {
        put_byte(w, 0xF0 | (c >> 18));
        put_byte(w, 0x80 | ((c >> 12) & 0x3F));
        put_byte(w, 0x80 | ((c >> 6) & 0x3F));
    }
    put_byte(w, 0x80 | (c & 0x3F));
}

static int is_high_surrogate(qelvan_utf16 u) { return u >= 0xD800 && u <= 0xDBFF; }
static int is_low_surrogate(qelvan_utf16 u) { return u >= 0xDC00 && u <= 0xDFFF; }

static void escape_into(struct writer *w, const qelvan_utf16 *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const qelvan_utf16 u = text[i];
        if (u < 0x80) {
            put(w, u);
        } else if (is_high_surrogate(u) && i + 1 < length && is_low_surrogate(text[i + 1])) {
            /* D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written %F0%9F%98%80. The
               extra step of i keeps the low half from being read again as a lone surrogate. */
            put_code_point(w, 0x10000 + (((uint32_t)u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            put_code_point(w, 0xFFFD);
        } else {
            put_code_point(w, u);
        }
    }
}

static void copy_into(struct writer *w, const qelvan_utf16 *text, size_t length) {
    for (size_t i = 0; i < length; ++i) put(w, text[i]);
}

int qelvan_url_is_ascii(const qelvan_utf16 *text, size_t length) {
    unsigned any = 0;
    for (size_t i = 0; i < length; ++i) any |= text[i];
    /* The OR stays below 0x80 only if no unit has bit 7 or a higher one set; empty text counts as
       ASCII. */
    return any < 0x80;
}

size_t qelvan_url_escape(const qelvan_utf16 *text, size_t length, qelvan_utf16 *out, size_t capacity) {
    struct writer w = {out, capacity, 0};
    escape_into(&w, text, length);
    return w.length;
}

static int lower_ascii(qelvan_utf16 u) { return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u; }

/* 1 when text[0..length) starts with `prefix` (lower-case ASCII), compared without case. */
static int starts_with(const qelvan_utf16 *text, size_t length, const char *prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= length || lower_ascii(text[i]) != prefix[i]) return 0;
    return 1;
}

int qelvan_url_layout_of(const qelvan_utf16 *text, size_t length, struct qelvan_url_layout *layout) {
    size_t authority;
    if (starts_with(text, length, "http://"))
        authority = 7;
    else if (starts_with(text, length, "https://"))
        authority = 8;
    else
        return 0;

    size_t end = authority;
    while (end < length && text[end] != '/' && text[end] != '?' && text[end] != '#') ++end;
    size_t host = authority;
    /* The last '@' before `end` wins, so an '@' inside the user information does not start the
       host, and one in the path is not seen. */
    for (size_t i = authority; i < end; ++i)
        if (text[i] == '@') host = i + 1;
    size_t host_end = host;
    if (host_end < end && text[host_end] == '[') {
        while (host_end < end && text[host_end] != ']') ++host_end;
        if (host_end < end) ++host_end;
    } else {
        while (host_end < end && text[host_end] != ':') ++host_end;
    }
    layout->host_begin = host;
    layout->host_end = host_end;
    layout->rest_begin = end;
    return 1;
}

size_t qelvan_url_mend(const qelvan_utf16 *text, size_t length, int flags,
                       qelvan_url_host_converter convert_host, void *context, qelvan_utf16 *out,
                       size_t capacity) {
    struct writer w = {out, capacity, 0};
    struct qelvan_url_layout layout;
    if (!qelvan_url_layout_of(text, length, &layout)) {
        if (flags & QELVAN_URL_OBJECT_NAME)
            escape_into(&w, text, length);
        else
            copy_into(&w, text, length);
        return w.length;
    }

    copy_into(&w, text, layout.host_begin);
    const qelvan_utf16 *host = text + layout.host_begin;
    const size_t host_length = layout.host_end - layout.host_begin;
    size_t converted = 0;
    if (convert_host && !qelvan_url_is_ascii(host, host_length)) {
        /* Once the prefix has filled the buffer, the subtraction would wrap, so room becomes 0 and
           the converter gets NULL and can only measure. */
        const size_t room = w.length < w.capacity ? w.capacity - w.length : 0;
        converted = convert_host(host, host_length, room ? w.out + w.length : NULL, room, context);
    }
    if (converted) {
        /* The converter stored what fit; count the rest so that the caller asks again. */
        w.length += converted;
    } else {
        copy_into(&w, host, host_length);
    }
    copy_into(&w, text + layout.host_end, layout.rest_begin - layout.host_end);
    escape_into(&w, text + layout.rest_begin, length - layout.rest_begin);
    return w.length;
}
