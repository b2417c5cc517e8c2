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

#ifdef __cplusplus
}
#endif

#endif
