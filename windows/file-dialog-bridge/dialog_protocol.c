/*
 * Turns dialog requests and options into bytes, and checks response bytes before handing out their
 * paths. Numbers travel as 32-bit little-endian words and texts as a unit count followed by 16-bit
 * units. Both encoders append through a shared writer that keeps counting when nothing can be
 * stored, so one code path both measures and writes. Decoding must succeed before the paths are
 * walked, because the walk repeats none of its bounds checks.
 */
#include "dialog_protocol.h"

#include <string.h>

#define QFD_MAGIC 0x51464431u /* "QFD1" */
#define QFD_VERSION 1u

static int is_space(qfd_unit c) {
    /* The tab and the Unicode space separators, as the launcher trims them. */
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

int qfd_patterns_accepted(struct qfd_text patterns) {
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < patterns.length && patterns.units[end] != ';') ++end;
        size_t first = start, last = end;
        while (first < last && is_space(patterns.units[first])) ++first;
        while (last > first && is_space(patterns.units[last - 1])) --last;
        const qfd_unit *piece = patterns.units + first;
        const size_t length = last - first;
        if ((length == 1 && piece[0] == '*') ||
            (length == 3 && piece[0] == '*' && piece[1] == '.' && piece[2] == '*'))
            return 1; /* all files: the rest is not looked at */
        /* The length test comes first, so an empty piece is refused without reading a unit; a bare
           "*." is refused as well. */
        if (length < 3 || piece[0] != '*' || piece[1] != '.') return 0;
        for (size_t i = 2; i < length; ++i) {
            const qfd_unit c = piece[i];
            if (c == '*' || c == '?' || c == '/' || c == '\\' || c == 0) return 0;
        }
        /* Only the end of the text finishes the list. "*.txt;" has length 6: the first piece ends
           at 5, the next starts at 6 and is empty, so the list is refused. */
        if (end == patterns.length) return 1;
        start = end + 1;
    }
}

struct writer {
    unsigned char *out;
    size_t capacity;
    /* Bytes needed so far, advanced even when nothing is stored; once it passes the capacity,
       later writes are skipped too. */
    size_t size;
};

static void put_word(struct writer *w, uint32_t value) {
    if (w->out && w->size + 4 <= w->capacity) {
        w->out[w->size] = (unsigned char)value;
        w->out[w->size + 1] = (unsigned char)(value >> 8);
        w->out[w->size + 2] = (unsigned char)(value >> 16);
        w->out[w->size + 3] = (unsigned char)(value >> 24);
    }
    w->size += 4;
}

static int put_text(struct writer *w, struct qfd_text text) {
    if (text.length > QFD_MAXIMUM_STRING_UNITS) return 0;
    put_word(w, (uint32_t)text.length);
    /* The length cap above limits this product to 65536 bytes. */
    if (w->out && w->size + 2 * text.length <= w->capacity) {
        for (size_t i = 0; i < text.length; ++i) {
            w->out[w->size + 2 * i] = (unsigned char)text.units[i];
            w->out[w->size + 2 * i + 1] = (unsigned char)(text.units[i] >> 8);
        }
    }
    w->size += 2 * text.length;
    return 1;
}

static int contains(struct qfd_text text, qfd_unit c) {
    for (size_t i = 0; i < text.length; ++i)
        if (text.units[i] == c) return 1;
    return 0;
}

/* Even with empty texts and no filters a request takes 40 bytes (ten words), so 0 can only mean
   refusal. */
size_t qfd_encode_request(const struct qfd_request *request, unsigned char *out, size_t capacity) {
    /* The four flag bits add up to 15, so 16 or more carries an unknown bit. */
    if (request->operation > QFD_FOLDER || request->flags >= 16) return 0;
    const struct qfd_text texts[4] = {request->title, request->directory, request->name,
                                      request->default_extension};
    for (int i = 0; i < 4; ++i)
        if (contains(texts[i], 0)) return 0;
    if (request->directory.length && request->directory.units[0] != '/') return 0;
    if (contains(request->name, '/') || contains(request->name, '\\')) return 0;
    if (request->filter_count > QFD_MAXIMUM_FILTERS) return 0;

    struct writer w = {out, capacity, 0};
    put_word(&w, QFD_MAGIC);
    put_word(&w, QFD_VERSION);
    put_word(&w, request->operation);
    put_word(&w, request->flags);
    put_word(&w, request->filter_index);
    for (int i = 0; i < 4; ++i)
        if (!put_text(&w, texts[i])) return 0;
    put_word(&w, (uint32_t)request->filter_count);
    for (size_t i = 0; i < request->filter_count; ++i) {
        const struct qfd_filter *filter = &request->filters[i];
        if (!qfd_patterns_accepted(filter->patterns)) return 0;
        if (!put_text(&w, filter->label) || !put_text(&w, filter->patterns)) return 0;
        if (w.size > QFD_MAXIMUM_REQUEST_SIZE) return 0;
    }
    /* Needed without filters too: four texts of 32768 units fill 262144 bytes before the ten words
       are added. */
    return w.size <= QFD_MAXIMUM_REQUEST_SIZE ? w.size : 0;
}

#define QFD_OPTIONS_MAGIC 0x5146444Fu /* "QFDO" */

size_t qfd_encode_options(const struct qfd_options *options, unsigned char out[QFD_OPTIONS_SIZE]) {
    struct writer w = {out, QFD_OPTIONS_SIZE, 0};
    put_word(&w, QFD_OPTIONS_MAGIC);
    put_word(&w, 1);
    put_word(&w, options->flags);
    put_word(&w, options->owner_window);
    return w.size;
}

static uint32_t word_at(const unsigned char *bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

/* The fields are filled before the later checks, so they mean nothing after a 0. The response
   borrows the bytes, which must outlive it. */
int qfd_decode_response(const unsigned char *bytes, size_t size, struct qfd_response *response) {
    if (size < 20 || word_at(bytes) != QFD_MAGIC || word_at(bytes + 4) != QFD_VERSION) return 0;
    response->status = word_at(bytes + 8);
    response->index = word_at(bytes + 12);
    response->path_count = word_at(bytes + 16);
    response->bytes = bytes;
    response->size = size;
    if (response->status > QFD_REJECTED) return 0;
    if (response->status != QFD_ACCEPTED && response->path_count) return 0;
    size_t offset = 20;
    for (uint32_t i = 0; i < response->path_count; ++i) {
        if (size - offset < 4) return 0;
        const uint32_t units = word_at(bytes + offset);
        offset += 4;
        /* Dividing the remainder avoids overflow from a huge count: with 7 bytes left, 3 units
           pass and 4 fail. */
        if (units > (size - offset) / 2) return 0;
        offset += 2 * (size_t)units;
    }
    return offset == size;
}

int qfd_next_path(const struct qfd_response *response, size_t *offset, const unsigned char **units,
                  size_t *length) {
    if (*offset == 0) *offset = 20;
    /* The size alone ends the walk, since decoding required the last path to end exactly there.
       With one two-unit path, the offset goes from 20 to 28, the full size. */
    if (*offset >= response->size) return 0;
    *length = word_at(response->bytes + *offset);
    *units = response->bytes + *offset + 4;
    *offset += 4 + 2 * *length;
    return 1;
}
