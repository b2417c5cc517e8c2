/* The adapters' side of the file-dialog exchange with the launcher: the session directory
   named by QELVANSTUDIO_DOCK_SESSION, the ready marker, one request at a time with its lease,
   and the response. Shared by both adapters. */
#ifndef QELVAN_EXCHANGE_H
#define QELVAN_EXCHANGE_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "dialog_protocol.h"

/* What came back for a request the launcher answered. */
struct qfd_answer {
    uint32_t status; /* QFD_CANCELLED or QFD_ACCEPTED */
    uint32_t index;
    WCHAR **paths;   /* with QFD_ACCEPTED: the chosen items as Windows paths, at least one */
    size_t count;
};

/* The session's directory as a Windows path (heap block, free with qfd_free), when the
   process has a session whose launcher shows native panels right now (a fresh ready
   marker) and Wine spells Unix names in UTF-8; else NULL. */
WCHAR *qfd_live_session(void);

/* Sends `request` through the session `session` and waits for the answer, keeping the owner
   window disabled as a modal dialog would and dispatching the thread's messages meanwhile; the
   lease is renewed from a thread of its own, so a modal loop the program runs inside the wait
   (a message box, menu tracking) does not starve it. `option_flags` (QFD_OVERWRITE_PROMPT...)
   and the owner's X window go beside the request in its options file. A request without a
   directory starts in the process's current directory, else the user's documents folder.
   When `stop` is given and becomes nonzero, the wait ends as cancelled. Returns 1 with
   `answer` filled (free it with qfd_free_answer) when the launcher answered cancelled or
   accepted and every path could be given as a Windows path; 0 for everything the caller must
   leave to Wine's own dialog: a rejected request, a launcher that went away, a path Wine
   cannot name, any file error. */
int qfd_ask(const WCHAR *session, const struct qfd_request *request, uint32_t option_flags, HWND owner,
            const volatile LONG *stop, struct qfd_answer *answer);

void qfd_free_answer(struct qfd_answer *answer);

/* The host path of a Windows path, UTF-16 (heap block), or NULL when Wine cannot give one. */
WCHAR *qfd_host_path(const WCHAR *windows_path);

/* A copy of `text`'s first `length` units, terminated (heap block), or NULL. */
WCHAR *qfd_copy(const WCHAR *text, size_t length);

void *qfd_alloc(size_t bytes);
void qfd_free(void *block);
size_t qfd_wide_length(const WCHAR *text);

#endif
