/* The file-dialog exchange's binary format as the adapters speak it: requests out, responses
   in. Plain C over UTF-16 code units, with no Windows header, so the same code is built into
   the adapters and, natively, into the launcher's tests, which check it against the launcher's
   own parser. */
#ifndef QELVAN_DIALOG_PROTOCOL_H
#define QELVAN_DIALOG_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t qfd_unit;

/* A counted UTF-16 text; `units` may be NULL when `length` is 0. */
struct qfd_text {
    const qfd_unit *units;
    size_t length;
};

/* One entry of a filter list: the label the user sees and a Windows pattern list
   ("*.txt;*.log"). */
struct qfd_filter {
    struct qfd_text label;
    struct qfd_text patterns;
};

enum { QFD_OPEN = 0, QFD_SAVE = 1, QFD_FOLDER = 2 };
enum {
    QFD_MULTIPLE_SELECTION = 1,
    QFD_SHOW_HIDDEN_FILES = 2,
    QFD_CAN_CREATE_FOLDERS = 4,
    QFD_LISTED_TYPES_ONLY = 8
};
enum { QFD_CANCELLED = 0, QFD_ACCEPTED = 1, QFD_REJECTED = 2 };

#define QFD_MAXIMUM_REQUEST_SIZE 262144u
#define QFD_MAXIMUM_STRING_UNITS 32768u
#define QFD_MAXIMUM_FILTERS 64u

struct qfd_request {
    uint32_t operation;
    uint32_t flags;
    uint32_t filter_index; /* 1-based; 0 means the first */
    struct qfd_text title;
    struct qfd_text directory; /* an absolute host path, or empty */
    struct qfd_text name;      /* a bare name, or empty */
    struct qfd_text default_extension;
    const struct qfd_filter *filters;
    size_t filter_count;
};

/* Whether the launcher accepts `patterns` as a filter's pattern list: pieces split at ";",
   trimmed of white space, each "*" or "*.*" (all files, and nothing after it counts) or "*."
   followed by an extension without "*", "?", "/", "\" or NUL. */
int qfd_patterns_accepted(struct qfd_text patterns);

/* Lays `request` out as request bytes. Returns the size in bytes, writing them into `out`
   only when `capacity` suffices (so a first call with no buffer measures), or 0 when the
   launcher would reject the request: a text too long or holding NUL, a directory that is not
   an absolute host path, a name with a path separator, too many filters, a pattern list it
   does not accept, or more than QFD_MAXIMUM_REQUEST_SIZE bytes in all. */
size_t qfd_encode_request(const struct qfd_request *request, unsigned char *out, size_t capacity);

/* The options file ("<request file>.options"), which the adapter writes before the request:
   what the panel should hold to beyond the request. A host that does not know it never reads
   it, so requests keep their version and every host answers them; one that knows it reads the
   fields of its own version and ignores what a later version appends. */
enum {
    QFD_OVERWRITE_PROMPT = 1, /* a save panel asks before replacing a file */
    QFD_CREATE_PROMPT = 2,    /* a name that names no file is taken after asking */
    QFD_FILE_MUST_EXIST = 4   /* an open panel takes existing files only */
};
#define QFD_OPTIONS_SIZE 16u

struct qfd_options {
    uint32_t flags;
    /* The X window of the client's top-level window the dialog belongs to, 0 for none. */
    uint32_t owner_window;
};

/* Lays `options` out: magic "QFDO", version 1, flags, owner window. Returns
   QFD_OPTIONS_SIZE. */
size_t qfd_encode_options(const struct qfd_options *options, unsigned char out[QFD_OPTIONS_SIZE]);

/* A response, checked: every path lies inside the bytes. */
struct qfd_response {
    uint32_t status;
    uint32_t index;
    uint32_t path_count;
    const unsigned char *bytes; /* the whole response */
    size_t size;
};

/* 1 when `bytes` is a well-formed response (magic, version 1, a known status, paths only with
   status accepted, exactly as many bytes as the paths need), else 0. */
int qfd_decode_response(const unsigned char *bytes, size_t size, struct qfd_response *response);

/* The next path of a decoded response: *offset starts at 0 for the first. Sets *units to its
   little-endian code units (not aligned: read them with qfd_unit_at) and *length to their
   count. Returns 0 after the last path. */
int qfd_next_path(const struct qfd_response *response, size_t *offset, const unsigned char **units,
                  size_t *length);

static inline qfd_unit qfd_unit_at(const unsigned char *units, size_t index) {
    return (qfd_unit)(units[2 * index] | units[2 * index + 1] << 8);
}

#ifdef __cplusplus
}
#endif

#endif
