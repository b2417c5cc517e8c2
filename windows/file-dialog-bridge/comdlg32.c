/* The file-dialog adapter installed as system32\comdlg32.dll, with Wine's own module beside it
   as qelvan_fd_comdlg32.dll. Every export it does not answer is forwarded there by the
   generated .def table (by name and by ordinal). It answers the open and save dialogs
   (GetOpenFileNameW/A, GetSaveFileNameW/A) through the launcher's native panels, and
   CommDlgExtendedError after them; its class factory serves the COM file dialogs
   (item_dialog.c). Whatever it cannot answer the same way Windows would (hook procedures,
   custom templates, the old-style multiple selection, filter patterns the panel cannot
   express) and every failure (no session, no launcher answering, a rejected request) goes to
   Wine's own dialog unchanged. */
#define WIN32_LEAN_AND_MEAN
/* <commdlg.h> declares these as imports; this module defines them. */
#define GetOpenFileNameW qelvan_declared_GetOpenFileNameW
#define GetOpenFileNameA qelvan_declared_GetOpenFileNameA
#define GetSaveFileNameW qelvan_declared_GetSaveFileNameW
#define GetSaveFileNameA qelvan_declared_GetSaveFileNameA
#define CommDlgExtendedError qelvan_declared_CommDlgExtendedError
#include <windows.h>
#include <commdlg.h>
#include <cderr.h>
#undef GetOpenFileNameW
#undef GetOpenFileNameA
#undef GetSaveFileNameW
#undef GetSaveFileNameA
#undef CommDlgExtendedError

#include "exchange.h"
#include "file_selection.h"
#include "item_dialog.h"

__declspec(dllimport) BOOL WINAPI qelvan_real_GetOpenFileNameW(OPENFILENAMEW *ofn);
__declspec(dllimport) BOOL WINAPI qelvan_real_GetOpenFileNameA(OPENFILENAMEA *ofn);
__declspec(dllimport) BOOL WINAPI qelvan_real_GetSaveFileNameW(OPENFILENAMEW *ofn);
__declspec(dllimport) BOOL WINAPI qelvan_real_GetSaveFileNameA(OPENFILENAMEA *ofn);
__declspec(dllimport) DWORD WINAPI qelvan_real_CommDlgExtendedError(void);
__declspec(dllimport) HRESULT WINAPI qelvan_real_DllGetClassObject(REFCLSID clsid, REFIID iid, void **out);

BOOL WINAPI GetOpenFileNameW(OPENFILENAMEW *ofn);
BOOL WINAPI GetOpenFileNameA(OPENFILENAMEA *ofn);
BOOL WINAPI GetSaveFileNameW(OPENFILENAMEW *ofn);
BOOL WINAPI GetSaveFileNameA(OPENFILENAMEA *ofn);
DWORD WINAPI CommDlgExtendedError(void);
HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **out);

/* Per thread: the error code of the last file dialog this module answered itself, with bit 32
   set; 0 when Wine's module answered the last one, so that Wine keeps its own code. */
static DWORD error_slot = TLS_OUT_OF_INDEXES;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void *reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) error_slot = TlsAlloc();
    return TRUE;
}

static void set_error(DWORD code) {
    if (error_slot != TLS_OUT_OF_INDEXES)
        TlsSetValue(error_slot, (void *)((ULONG_PTR)1 << 32 | code));
}

static void leave_error_to_wine(void) {
    if (error_slot != TLS_OUT_OF_INDEXES) TlsSetValue(error_slot, NULL);
}

DWORD WINAPI CommDlgExtendedError(void) {
    const ULONG_PTR own = error_slot != TLS_OUT_OF_INDEXES ? (ULONG_PTR)TlsGetValue(error_slot) : 0;
    return own ? (DWORD)own : qelvan_real_CommDlgExtendedError();
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **out) {
    return qfd_item_dialog_class_object(clsid, iid, out, qelvan_real_DllGetClassObject);
}

/* One dialog call, with every text as UTF-16 (the A functions' texts converted). */
struct call {
    BOOL save;
    BOOL wide;
    DWORD flags;
    HWND owner;
    DWORD filter_index;
    const WCHAR *filter; /* label, NUL, patterns, NUL, ..., NUL */
    const WCHAR *file;   /* what lpstrFile held */
    const WCHAR *initial_directory;
    const WCHAR *title;
    const WCHAR *default_extension;
};

static struct qfd_text text_of(const WCHAR *text) {
    struct qfd_text t = {(const qfd_unit *)text, qfd_wide_length(text)};
    return t;
}

static int has_wildcard(const WCHAR *text) {
    for (; text && *text; ++text)
        if (*text == '*' || *text == '?') return 1;
    return 0;
}

/* The filters of a double-NUL list; a trailing label without patterns is dropped, as
   Windows does. Returns the count, or -1 when there are more than the exchange carries. */
static int parse_filters(const WCHAR *list, struct qfd_filter *filters) {
    int count = 0;
    while (list && *list) {
        const WCHAR *label = list;
        list += qfd_wide_length(list) + 1;
        if (!*list) break;
        const WCHAR *patterns = list;
        list += qfd_wide_length(list) + 1;
        if (count == QFD_MAXIMUM_FILTERS) return -1;
        filters[count].label = text_of(label);
        filters[count].patterns = text_of(patterns);
        ++count;
    }
    return count;
}

/* A saved path with the extension Windows would add (qfd_save_extension; `default_extension`
   without its dot), as a new path; NULL when nothing is added. */
static WCHAR *with_extension(const WCHAR *path, const WCHAR *default_extension, const struct qfd_filter *filters,
                             int filter_count, DWORD index) {
    const struct qfd_text text = text_of(path);
    const struct qfd_text extension =
        qfd_save_extension(text, filters, (size_t)filter_count, index, text_of(default_extension));
    if (!extension.length) return NULL;
    WCHAR *out = qfd_alloc((text.length + extension.length + 2) * sizeof(WCHAR));
    if (out) {
        CopyMemory(out, path, text.length * sizeof(WCHAR));
        out[text.length] = '.';
        CopyMemory(out + text.length + 1, extension.units, extension.length * sizeof(WCHAR));
        out[text.length + 1 + extension.length] = 0;
    }
    return out;
}

/* One piece of the text written to lpstrFile: a directory, a name or a whole path. */
struct piece {
    const WCHAR *units;
    size_t length;
};

/* The conversion flags of the ANSI code page: no best fit, so a character the code page lacks
   is reported rather than silently spelled as a similar one (which names another file). UTF-8
   takes no such flag. */
static DWORD ansi_flags(void) { return GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS; }

/* Whether `units` has an exact spelling in the ANSI code page. One it lacks would come out as
   "?": a path the caller could not open, given as if the user had chosen it. */
static BOOL ansi_spells(const WCHAR *units, size_t length) {
    if (!length) return TRUE;
    if (GetACP() == CP_UTF8)
        return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, (int)length, NULL, 0, NULL, NULL) > 0;
    BOOL defaulted = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, ansi_flags(), units, (int)length, NULL, 0, NULL, &defaulted);
    return size > 0 && !defaulted;
}

/* The length of `units` in the caller's encoding: UTF-16 units, or bytes of the ANSI code
   page. */
static size_t encoded_length(const struct call *call, const WCHAR *units, size_t length) {
    if (call->wide || !length) return length;
    const int bytes = WideCharToMultiByte(CP_ACP, ansi_flags(), units, (int)length, NULL, 0, NULL, NULL);
    return bytes > 0 ? (size_t)bytes : 0;
}

static void *encode_into(const struct call *call, void *out, const WCHAR *units, size_t length,
                         size_t encoded) {
    if (call->wide) {
        CopyMemory(out, units, length * sizeof(WCHAR));
        return (WCHAR *)out + length;
    }
    if (length) WideCharToMultiByte(CP_ACP, ansi_flags(), units, (int)length, out, (int)encoded, NULL, NULL);
    return (char *)out + encoded;
}

static void *terminate(const struct call *call, void *out) {
    if (call->wide) {
        *(WCHAR *)out = 0;
        return (WCHAR *)out + 1;
    }
    *(char *)out = 0;
    return (char *)out + 1;
}

static int high_surrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

/* Writes the chosen file's name into lpstrFileTitle, cut at a whole character to what its
   nMaxFileTitle holds with the terminator. */
static void fill_title(const struct call *call, OPENFILENAMEW *ofn, const WCHAR *title, size_t length) {
    const size_t capacity = ofn->nMaxFileTitle; /* at least 1: checked by the caller */
    if (call->wide) {
        size_t copy = length < capacity - 1 ? length : capacity - 1;
        if (copy < length && copy && high_surrogate(title[copy - 1])) --copy;
        CopyMemory(ofn->lpstrFileTitle, title, copy * sizeof(WCHAR));
        ofn->lpstrFileTitle[copy] = 0;
        return;
    }
    char *ansi = (char *)ofn->lpstrFileTitle;
    size_t written = 0;
    for (size_t i = 0; i < length;) {
        const size_t units = high_surrogate(title[i]) && i + 1 < length ? 2 : 1;
        const size_t bytes = encoded_length(call, title + i, units);
        if (!bytes || written + bytes > capacity - 1) break;
        encode_into(call, ansi + written, title + i, units, bytes);
        written += bytes;
        i += units;
    }
    ansi[written] = 0;
}

/* Fills the caller's OPENFILENAME from the chosen Windows paths: TRUE, or FALSE with the
   error set (FNERR_BUFFERTOOSMALL, with the needed size in the buffer's first WORD, when
   lpstrFile is too small; FNERR_INVALIDFILENAME when the ANSI caller cannot be given the
   path), or -1 when Wine's dialog must answer after all. */
static int fill_result(const struct call *call, void *ofn_any, WCHAR **paths, size_t count,
                       DWORD index) {
    OPENFILENAMEW *ofn = ofn_any; /* the A structure has the same layout of these fields */
    const BOOL multiple = !call->save && (call->flags & OFN_ALLOWMULTISELECT);
    if (!multiple) count = 1;

    struct piece pieces[1 + 1];
    struct piece *list = pieces;
    size_t piece_count = 0;
    size_t name_start = 0, extension_start = 0; /* in UTF-16 units of the first piece */
    const struct qfd_text first = text_of(paths[0]);
    if (count == 1) {
        pieces[0].units = paths[0];
        pieces[0].length = first.length;
        piece_count = 1;
        name_start = qfd_name_offset(first);
        extension_start = qfd_extension_offset(first);
    } else {
        struct qfd_text *texts = qfd_alloc(count * sizeof(struct qfd_text));
        list = qfd_alloc((count + 1) * sizeof(struct piece));
        if (!texts || !list) {
            qfd_free(texts);
            qfd_free(list);
            return -1;
        }
        for (size_t i = 0; i < count; ++i) texts[i] = text_of(paths[i]);
        const size_t directory = qfd_common_directory(texts, count);
        qfd_free(texts);
        if (!directory) {
            qfd_free(list);
            return -1;
        }
        const size_t names_from = paths[0][directory - 1] == '\\' ? directory : directory + 1;
        list[0].units = paths[0];
        list[0].length = directory;
        for (size_t i = 0; i < count; ++i) {
            list[1 + i].units = paths[i] + names_from;
            list[1 + i].length = qfd_wide_length(paths[i]) - names_from;
        }
        piece_count = count + 1;
    }

    if (!call->wide)
        for (size_t i = 0; i < piece_count; ++i)
            if (!ansi_spells(list[i].units, list[i].length)) {
                if (list != pieces) qfd_free(list);
                set_error(FNERR_INVALIDFILENAME);
                return FALSE;
            }

    size_t needed = multiple ? 1 : 0; /* the second terminator of the multiple form */
    size_t *encoded = qfd_alloc(piece_count * sizeof(size_t));
    if (!encoded) {
        if (list != pieces) qfd_free(list);
        return -1;
    }
    for (size_t i = 0; i < piece_count; ++i) {
        encoded[i] = encoded_length(call, list[i].units, list[i].length);
        needed += encoded[i] + 1;
    }

    int result = FALSE;
    if (needed > ofn->nMaxFile) {
        if (ofn->nMaxFile * (call->wide ? sizeof(WCHAR) : 1) >= sizeof(WORD))
            *(WORD *)ofn->lpstrFile = (WORD)(needed > 0xFFFF ? 0xFFFF : needed);
        set_error(FNERR_BUFFERTOOSMALL);
    } else {
        void *out = ofn->lpstrFile;
        for (size_t i = 0; i < piece_count; ++i) {
            out = encode_into(call, out, list[i].units, list[i].length, encoded[i]);
            out = terminate(call, out);
        }
        if (multiple) terminate(call, out);

        if (count == 1) {
            const size_t name = encoded_length(call, paths[0], name_start);
            size_t extension = 0;
            if (extension_start == first.length)
                extension = encoded[0];
            else if (extension_start)
                extension = encoded_length(call, paths[0], extension_start);
            ofn->nFileOffset = (WORD)(name > 0xFFFF ? 0 : name);
            ofn->nFileExtension = (WORD)(extension > 0xFFFF ? 0 : extension);
            if (ofn->lpstrFileTitle && ofn->nMaxFileTitle)
                fill_title(call, ofn, paths[0] + name_start, first.length - name_start);
        } else {
            /* The first name follows the directory's terminator, a drive's root ("Z:\") as
               much as any other directory. */
            const size_t offset = encoded[0] + 1;
            ofn->nFileOffset = (WORD)(offset > 0xFFFF ? 0 : offset);
            ofn->nFileExtension = 0;
        }
        ofn->nFilterIndex = index;

        if (call->default_extension && call->default_extension[0] && count == 1) {
            const WCHAR *extension = paths[0] + extension_start;
            const BOOL differs = !extension_start || extension_start == first.length ||
                                 CompareStringOrdinal(extension, -1, call->default_extension, -1, TRUE) != CSTR_EQUAL;
            if (differs)
                ofn->Flags |= OFN_EXTENSIONDIFFERENT;
            else
                ofn->Flags &= ~OFN_EXTENSIONDIFFERENT;
        }
        if (!(call->flags & OFN_NOCHANGEDIR)) {
            /* Windows leaves the process in the directory the user chose from. */
            const size_t directory = count == 1 ? name_start : list[0].length;
            WCHAR *folder = directory ? qfd_copy(paths[0], directory) : NULL;
            if (folder) SetCurrentDirectoryW(folder);
            qfd_free(folder);
        }
        set_error(0);
        result = TRUE;
    }
    qfd_free(encoded);
    if (list != pieces) qfd_free(list);
    return result;
}

/* Answers one dialog through the launcher: TRUE or FALSE as GetOpenFileName returns, or -1
   when Wine's own dialog must answer it. */
static int answer(const struct call *call, void *ofn) {
    const DWORD unsupported = OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_ENABLETEMPLATEHANDLE;
    if (call->flags & unsupported) return -1;
    /* The old-style multiple selection (space-separated short names) is Wine's. */
    if (!call->save && (call->flags & OFN_ALLOWMULTISELECT) && !(call->flags & OFN_EXPLORER))
        return -1;

    WCHAR *session = qfd_live_session();
    if (!session) return -1;

    int result = -1;
    struct qfd_filter *filters = qfd_alloc((QFD_MAXIMUM_FILTERS + 1) * sizeof(struct qfd_filter));
    WCHAR *directory = NULL, *name = NULL;
    const int filter_count = filters ? parse_filters(call->filter, filters) : -1;
    if (filter_count < 0) goto done;

    /* lpstrFile may name the start: a directory and a name, unless it holds a pattern. */
    if (call->file && call->file[0] && !has_wildcard(call->file)) {
        const struct qfd_text file = text_of(call->file);
        const size_t name_offset = qfd_name_offset(file);
        if (name_offset) {
            WCHAR *folder = qfd_alloc((name_offset + 1) * sizeof(WCHAR));
            if (folder) {
                CopyMemory(folder, call->file, name_offset * sizeof(WCHAR));
                folder[name_offset] = 0;
                directory = qfd_host_path(folder);
                qfd_free(folder);
            }
        }
        if (name_offset < file.length) {
            name = qfd_alloc((file.length - name_offset + 1) * sizeof(WCHAR));
            if (name)
                CopyMemory(name, call->file + name_offset, (file.length - name_offset + 1) * sizeof(WCHAR));
        }
    }
    if (!directory && call->initial_directory && call->initial_directory[0])
        directory = qfd_host_path(call->initial_directory);

    const WCHAR *extension = call->default_extension;
    if (extension && *extension == '.') ++extension;
    struct qfd_request request = {0};
    request.operation = call->save ? QFD_SAVE : QFD_OPEN;
    request.flags = QFD_CAN_CREATE_FOLDERS;
    if (!call->save && (call->flags & OFN_ALLOWMULTISELECT)) request.flags |= QFD_MULTIPLE_SELECTION;
    if (call->flags & OFN_FORCESHOWHIDDEN) request.flags |= QFD_SHOW_HIDDEN_FILES;
    request.filter_index = call->filter_index;
    request.title = text_of(call->title);
    request.directory = text_of(directory);
    request.name = text_of(name);
    request.default_extension = text_of(extension);
    request.filters = filters;
    request.filter_count = (size_t)filter_count;

    uint32_t options = 0;
    if (call->save && (call->flags & OFN_OVERWRITEPROMPT)) options |= QFD_OVERWRITE_PROMPT;
    if (call->flags & OFN_CREATEPROMPT) options |= QFD_CREATE_PROMPT;
    if (!call->save && (call->flags & OFN_FILEMUSTEXIST)) options |= QFD_FILE_MUST_EXIST;

    struct qfd_answer reply;
    if (!qfd_ask(session, &request, options, call->owner, NULL, &reply)) goto done;
    /* The caller indexes its own filter list with what it is given: a host's index past the
       list must not take it there. */
    const DWORD index = qfd_clamped_filter_index(reply.index, (size_t)filter_count);
    if (reply.status != QFD_ACCEPTED) {
        set_error(0);
        result = FALSE;
    } else {
        WCHAR *extended = call->save ? with_extension(reply.paths[0], extension, filters, filter_count, index) : NULL;
        if (extended) {
            qfd_free(reply.paths[0]);
            reply.paths[0] = extended;
        }
        result = fill_result(call, ofn, reply.paths, reply.count, index);
    }
    qfd_free_answer(&reply);

done:
    qfd_free(filters);
    qfd_free(directory);
    qfd_free(name);
    qfd_free(session);
    return result;
}

static int answer_wide(OPENFILENAMEW *ofn, BOOL save) {
    if (!ofn || ofn->lStructSize < OPENFILENAME_SIZE_VERSION_400W || !ofn->lpstrFile || !ofn->nMaxFile)
        return -1;
    /* lpstrFile need not be terminated within nMaxFile: read at most that much. */
    WCHAR *file = qfd_alloc(((size_t)ofn->nMaxFile + 1) * sizeof(WCHAR));
    if (!file) return -1;
    size_t length = 0;
    while (length < ofn->nMaxFile && ofn->lpstrFile[length]) ++length;
    CopyMemory(file, ofn->lpstrFile, length * sizeof(WCHAR));
    file[length] = 0;
    struct call call = {save, TRUE, ofn->Flags, ofn->hwndOwner, ofn->nFilterIndex, ofn->lpstrFilter,
                        file, ofn->lpstrInitialDir, ofn->lpstrTitle, ofn->lpstrDefExt};
    const int result = answer(&call, ofn);
    qfd_free(file);
    return result;
}

/* An ANSI text as UTF-16; `length` counts bytes, or -1 up to the terminator. */
static WCHAR *widen(const char *text, int length) {
    if (!text) return NULL;
    if (length < 0) length = lstrlenA(text) + 1;
    const int units = length ? MultiByteToWideChar(CP_ACP, 0, text, length, NULL, 0) : 0;
    WCHAR *out = qfd_alloc(((size_t)units + 1) * sizeof(WCHAR));
    if (!out) return NULL;
    if (units) MultiByteToWideChar(CP_ACP, 0, text, length, out, units);
    out[units] = 0;
    return out;
}

static int answer_ansi(OPENFILENAMEA *ofn, BOOL save) {
    if (!ofn || ofn->lStructSize < OPENFILENAME_SIZE_VERSION_400A || !ofn->lpstrFile || !ofn->nMaxFile)
        return -1;
    /* An empty first label ends the list at once: nothing after it is read. */
    const BOOL has_filters = ofn->lpstrFilter && ofn->lpstrFilter[0];
    int filter_length = 0;
    if (has_filters)
        while (ofn->lpstrFilter[filter_length] || ofn->lpstrFilter[filter_length + 1]) ++filter_length;
    int file_length = 0;
    while ((DWORD)file_length < ofn->nMaxFile && ofn->lpstrFile[file_length]) ++file_length;
    WCHAR *filter = has_filters ? widen(ofn->lpstrFilter, filter_length + 2) : NULL;
    WCHAR *file = widen(ofn->lpstrFile, file_length);
    WCHAR *initial = widen(ofn->lpstrInitialDir, -1);
    WCHAR *title = widen(ofn->lpstrTitle, -1);
    WCHAR *extension = widen(ofn->lpstrDefExt, -1);
    int result = -1;
    if (file && (filter || !has_filters)) {
        struct call call = {save, FALSE, ofn->Flags, ofn->hwndOwner, ofn->nFilterIndex, filter, file,
                            initial, title, extension};
        result = answer(&call, ofn);
    }
    qfd_free(filter);
    qfd_free(file);
    qfd_free(initial);
    qfd_free(title);
    qfd_free(extension);
    return result;
}

BOOL WINAPI GetOpenFileNameW(OPENFILENAMEW *ofn) {
    const int result = answer_wide(ofn, FALSE);
    if (result >= 0) return result;
    leave_error_to_wine();
    return qelvan_real_GetOpenFileNameW(ofn);
}

BOOL WINAPI GetSaveFileNameW(OPENFILENAMEW *ofn) {
    const int result = answer_wide(ofn, TRUE);
    if (result >= 0) return result;
    leave_error_to_wine();
    return qelvan_real_GetSaveFileNameW(ofn);
}

BOOL WINAPI GetOpenFileNameA(OPENFILENAMEA *ofn) {
    const int result = answer_ansi(ofn, FALSE);
    if (result >= 0) return result;
    leave_error_to_wine();
    return qelvan_real_GetOpenFileNameA(ofn);
}

BOOL WINAPI GetSaveFileNameA(OPENFILENAMEA *ofn) {
    const int result = answer_ansi(ofn, TRUE);
    if (result >= 0) return result;
    leave_error_to_wine();
    return qelvan_real_GetSaveFileNameA(ofn);
}
