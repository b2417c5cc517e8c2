/* The folder-dialog adapter installed as system32\shell32.dll, with Wine's own module beside it
   as qelvan_fd_shell32.dll. Every export it does not answer is forwarded there by the
   generated .def table (by name and by ordinal, the many exports without a name included). It
   answers SHBrowseForFolderW/A (and SHBrowseForFolder, the A function's old name) through the
   launcher's native folder panel. A browse callback is honoured for what it says at
   BFFM_INITIALIZED: the folder it selects or expands is where the panel starts. Whatever the
   panel cannot do (a browse root, computers, printers, files, URLs) and every failure go to
   Wine's own dialog unchanged. */
#define WIN32_LEAN_AND_MEAN
/* <shlobj.h> declares these as imports; this module defines them. */
#define SHBrowseForFolderW qelvan_declared_SHBrowseForFolderW
#define SHBrowseForFolderA qelvan_declared_SHBrowseForFolderA
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#undef SHBrowseForFolderW
#undef SHBrowseForFolderA
#undef SHBrowseForFolder

#include "exchange.h"

__declspec(dllimport) PIDLIST_ABSOLUTE WINAPI qelvan_real_SHBrowseForFolderW(BROWSEINFOW *info);
__declspec(dllimport) PIDLIST_ABSOLUTE WINAPI qelvan_real_SHBrowseForFolderA(BROWSEINFOA *info);
__declspec(dllimport) HRESULT WINAPI qelvan_real_SHParseDisplayName(PCWSTR name, IBindCtx *context,
                                                                    PIDLIST_ABSOLUTE *pidl,
                                                                    SFGAOF query, SFGAOF *attributes);
__declspec(dllimport) PIDLIST_ABSOLUTE WINAPI qelvan_real_ILCreateFromPathW(PCWSTR path);
__declspec(dllimport) BOOL WINAPI qelvan_real_SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, WCHAR *path);
__declspec(dllimport) DWORD_PTR WINAPI qelvan_real_SHGetFileInfoW(const WCHAR *path, DWORD attributes,
                                                                  SHFILEINFOW *info, UINT size, UINT flags);

PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderW(BROWSEINFOW *info);
PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderA(BROWSEINFOA *info);
PIDLIST_ABSOLUTE WINAPI SHBrowseForFolder(BROWSEINFOA *info);

static HINSTANCE module;
/* Per thread: the stand-in window being shown to a browse callback, and what it keeps. */
static DWORD stand_in_slot = TLS_OUT_OF_INDEXES;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void *reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        module = instance;
        stand_in_slot = TlsAlloc();
    }
    return TRUE;
}

static WCHAR *duplicate(const WCHAR *text) {
    const size_t length = qfd_wide_length(text);
    WCHAR *out = qfd_alloc((length + 1) * sizeof(WCHAR));
    if (out) CopyMemory(out, text, (length + 1) * sizeof(WCHAR));
    return out;
}

static WCHAR *widen(const char *text) {
    if (!text) return NULL;
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    if (units <= 0) return NULL;
    WCHAR *out = qfd_alloc((size_t)units * sizeof(WCHAR));
    if (out) MultiByteToWideChar(CP_ACP, 0, text, -1, out, units);
    return out;
}

/* What the caller's browse callback asked for at BFFM_INITIALIZED, for the stand-in `window`.
   It lives on the stack of the thread that runs the callback and is found through a thread
   slot, never through the window: a callback may subclass the window and keep its old
   procedure in GWLP_USERDATA, as callbacks commonly do. */
struct stand_in {
    HWND window;
    WCHAR *selection;
    struct stand_in *outer; /* a browse dialog opened from inside the callback */
};

static struct stand_in *stand_in_of(HWND window) {
    struct stand_in *state =
        stand_in_slot != TLS_OUT_OF_INDEXES ? TlsGetValue(stand_in_slot) : NULL;
    while (state && state->window != window) state = state->outer;
    return state;
}

/* The window a browse callback talks to in place of Wine's dialog: it keeps the folder the
   callback selects and quietly accepts the rest (status text, OK button). */
static LRESULT CALLBACK stand_in_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    struct stand_in *state;
    switch (message) {
    case BFFM_SETSELECTIONW:
    case BFFM_SETSELECTIONA:
    case BFFM_SETEXPANDED:
        state = stand_in_of(window);
        if (!state || !lparam) return 0;
        qfd_free(state->selection);
        state->selection = NULL;
        if (!wparam) {
            WCHAR path[MAX_PATH];
            if (qelvan_real_SHGetPathFromIDListW((PCIDLIST_ABSOLUTE)lparam, path))
                state->selection = duplicate(path);
        } else if (message == BFFM_SETSELECTIONA) {
            state->selection = widen((const char *)lparam);
        } else {
            state->selection = duplicate((const WCHAR *)lparam);
        }
        return 0;
    case BFFM_ENABLEOK:
    case BFFM_SETSTATUSTEXTA:
    case BFFM_SETSTATUSTEXTW:
    case BFFM_SETOKTEXT:
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

/* Runs the caller's callback as Wine's dialog would at its start, against the stand-in. */
static WCHAR *initial_selection(BFFCALLBACK callback, LPARAM data) {
    static const WCHAR class_name[] = L"QelvanFolderPanelStandIn";
    if (stand_in_slot == TLS_OUT_OF_INDEXES) return NULL;
    WNDCLASSW window_class = {0};
    window_class.lpfnWndProc = stand_in_procedure;
    window_class.hInstance = module;
    window_class.lpszClassName = class_name;
    RegisterClassW(&window_class); /* fails harmlessly once it is registered */
    HWND window = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, module, NULL);
    if (!window) return NULL;
    struct stand_in state = {window, NULL, TlsGetValue(stand_in_slot)};
    TlsSetValue(stand_in_slot, &state);
    callback(window, BFFM_INITIALIZED, 0, data);
    /* The window goes while the state can still be found: a subclassing callback's procedure
       still forwards its last messages to ours. */
    DestroyWindow(window);
    TlsSetValue(stand_in_slot, state.outer);
    return state.selection;
}

/* The chosen folder as a PIDL, with its display name and icon for the caller. */
struct chosen {
    PIDLIST_ABSOLUTE pidl;
    WCHAR display_name[MAX_PATH];
    int image;
};

/* 1 with `chosen` set when the launcher answered (chosen->pidl NULL when cancelled), 0 when
   Wine's dialog must answer. */
static int browse(HWND owner, const WCHAR *title, UINT flags, PCIDLIST_ABSOLUTE root, BFFCALLBACK callback,
                  LPARAM data, struct chosen *chosen) {
    const UINT unsupported = BIF_BROWSEINCLUDEURLS | BIF_BROWSEFORCOMPUTER | BIF_BROWSEFORPRINTER |
                             BIF_BROWSEINCLUDEFILES | BIF_SHAREABLE | BIF_BROWSEFILEJUNCTIONS;
    if (flags & unsupported) return 0;
    /* A root other than the desktop confines the user, which the panel cannot. */
    if (root && root->mkid.cb) return 0;

    WCHAR *session = qfd_live_session();
    if (!session) return 0;
    WCHAR *selection = callback ? initial_selection(callback, data) : NULL;
    WCHAR *directory = selection ? qfd_host_path(selection) : NULL;

    struct qfd_request request = {0};
    request.operation = QFD_FOLDER;
    request.flags = (flags & BIF_NONEWFOLDERBUTTON) ? 0 : QFD_CAN_CREATE_FOLDERS;
    request.title.units = (const qfd_unit *)title;
    request.title.length = qfd_wide_length(title);
    request.directory.units = (const qfd_unit *)directory;
    request.directory.length = qfd_wide_length(directory);

    int answered = 0;
    struct qfd_answer reply;
    if (qfd_ask(session, &request, 0, owner, NULL, &reply)) {
        chosen->pidl = NULL;
        answered = 1;
        if (reply.status == QFD_ACCEPTED) {
            PIDLIST_ABSOLUTE pidl = NULL;
            if (FAILED(qelvan_real_SHParseDisplayName(reply.paths[0], NULL, &pidl, 0, NULL)) || !pidl)
                pidl = qelvan_real_ILCreateFromPathW(reply.paths[0]);
            if (pidl) {
                SHFILEINFOW info = {0};
                if (qelvan_real_SHGetFileInfoW((const WCHAR *)pidl, 0, &info, sizeof info,
                                               SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_SYSICONINDEX)) {
                    lstrcpynW(chosen->display_name, info.szDisplayName, MAX_PATH);
                    chosen->image = info.iIcon;
                } else {
                    const WCHAR *name = reply.paths[0];
                    for (const WCHAR *p = reply.paths[0]; *p; ++p)
                        if (*p == '\\' && p[1]) name = p + 1;
                    lstrcpynW(chosen->display_name, name, MAX_PATH);
                    chosen->image = 0;
                }
                chosen->pidl = pidl;
            } else {
                answered = 0; /* a folder the shell cannot name: Wine's dialog then */
            }
        }
        qfd_free_answer(&reply);
    }
    qfd_free(directory);
    qfd_free(selection);
    qfd_free(session);
    return answered;
}

PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderW(BROWSEINFOW *info) {
    struct chosen chosen;
    if (info && browse(info->hwndOwner, info->lpszTitle, info->ulFlags, info->pidlRoot, info->lpfn,
                       info->lParam, &chosen)) {
        if (chosen.pidl) {
            if (info->pszDisplayName) lstrcpynW(info->pszDisplayName, chosen.display_name, MAX_PATH);
            info->iImage = chosen.image;
        }
        return chosen.pidl;
    }
    return qelvan_real_SHBrowseForFolderW(info);
}

PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderA(BROWSEINFOA *info) {
    if (info) {
        struct chosen chosen;
        WCHAR *title = widen(info->lpszTitle);
        const int answered = (title || !info->lpszTitle) &&
                             browse(info->hwndOwner, title, info->ulFlags, info->pidlRoot, info->lpfn,
                                    info->lParam, &chosen);
        qfd_free(title);
        if (answered) {
            if (chosen.pidl) {
                if (info->pszDisplayName &&
                    !WideCharToMultiByte(CP_ACP, 0, chosen.display_name, -1, info->pszDisplayName, MAX_PATH,
                                         NULL, NULL))
                    info->pszDisplayName[0] = 0;
                info->iImage = chosen.image;
            }
            return chosen.pidl;
        }
    }
    return qelvan_real_SHBrowseForFolderA(info);
}

PIDLIST_ABSOLUTE WINAPI SHBrowseForFolder(BROWSEINFOA *info) { return SHBrowseForFolderA(info); }
