/* Where the parts of chosen Windows paths lie, by the rules GetOpenFileName follows for
   nFileOffset, nFileExtension and the multiple-selection form (a directory, then names).
   Plain C over UTF-16 code units, built natively for the tests as well. */
#ifndef QELVAN_FILE_SELECTION_H
#define QELVAN_FILE_SELECTION_H

#include "dialog_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The offset of the file name in `path`: just after its last "\", "/" or drive colon. */
size_t qfd_name_offset(struct qfd_text path);

/* The offset of the extension in `path` (just after the last dot of the file name); the
   length when the name has no dot; 0 when the name ends with its dot. */
size_t qfd_extension_offset(struct qfd_text path);

/* The length of the directory that every path lies in, as the multiple-selection form writes
   it: without a trailing backslash, except for a drive's root ("Z:\"). The names then begin
   after it and, unless it ends with a backslash, one more separator. 0 when the paths share no
   directory (different drives) or `count` is 0. */
size_t qfd_common_directory(const struct qfd_text *paths, size_t count);

/* The 1-based filter index a caller may be given for a panel's answer `index` among `count`
   filters: within 1..count (0 and indexes past the end are clamped), or `index` unchanged when
   there are no filters. The caller indexes its own filter list with it. */
uint32_t qfd_clamped_filter_index(uint32_t index, size_t count);

/* The extension a saved name gets, as Windows adds it: none without `default_extension`
   (empty) or when the name has a dot already; else the first concrete extension of the
   selected filter's pattern list ("*.txt;*.log" gives "txt"; `index` as the panel answered it,
   clamped), else `default_extension`. The result points into the patterns or the default. */
struct qfd_text qfd_save_extension(struct qfd_text path, const struct qfd_filter *filters, size_t count,
                                   uint32_t index, struct qfd_text default_extension);

#ifdef __cplusplus
}
#endif

#endif
