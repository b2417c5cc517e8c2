#include "exchange.h"

/* Wine's code page for Unix file names and environment (its CP_UNIXCP). */
#define QFD_CP_UNIXCP 65010

/* The host rewrites the ready marker every 0.2 s; one older than this means no launcher is
   there to answer (it stopped or hangs), so the dialog is left to Wine. */
#define READY_MAXIMUM_AGE_MS 5000
/* The host drops a request whose lease is 10 s old: renewed well within that. */
#define LEASE_RENEWAL_MS 2000
#define READY_CHECK_MS 500
#define POLL_MS 50
/* A live host that shows no panel yet has not taken a waiting request up for this long: it
   will not, so the dialog is left to Wine. */
#define UNSERVED_LIMIT_MS 10000
/* Far beyond any real response (a path is at most 32767 units). */
#define RESPONSE_MAXIMUM_SIZE (64u * 1024 * 1024)

void *qfd_alloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }

void qfd_free(void *block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

size_t qfd_wide_length(const WCHAR *text) {
    size_t length = 0;
    if (text)
        while (text[length]) ++length;
    return length;
}

WCHAR *qfd_copy(const WCHAR *text, size_t length) {
    WCHAR *out = qfd_alloc((length + 1) * sizeof(WCHAR));
    if (!out) return NULL;
    if (length) CopyMemory(out, text, length * sizeof(WCHAR));
    out[length] = 0;
    return out;
}

/* `a` followed by `b` and `c` (any may be NULL), as a new heap text. */
static WCHAR *concat(const WCHAR *a, const WCHAR *b, const WCHAR *c) {
    const size_t la = qfd_wide_length(a), lb = qfd_wide_length(b), lc = qfd_wide_length(c);
    WCHAR *out = qfd_alloc((la + lb + lc + 1) * sizeof(WCHAR));
    if (!out) return NULL;
    CopyMemory(out, a, la * sizeof(WCHAR));
    CopyMemory(out + la, b, lb * sizeof(WCHAR));
    CopyMemory(out + la + lb, c, lc * sizeof(WCHAR));
    out[la + lb + lc] = 0;
    return out;
}

static FARPROC wine_function(const char *name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 ? GetProcAddress(kernel32, name) : NULL;
}

/* `text` in Wine's Unix code page (UTF-8 when the engine has no such code page), only when
   it comes back unchanged: a name the Unix side cannot spell is no name at all. */
static char *unix_text(const WCHAR *text, int length) {
    if (length <= 0) return NULL;
    static const UINT pages[2] = {QFD_CP_UNIXCP, CP_UTF8};
    for (int p = 0; p < 2; ++p) {
        const int size = WideCharToMultiByte(pages[p], 0, text, length, NULL, 0, NULL, NULL);
        if (size <= 0) continue;
        char *out = qfd_alloc((size_t)size + 1);
        if (!out) return NULL;
        WideCharToMultiByte(pages[p], 0, text, length, out, size, NULL, NULL);
        out[size] = 0;
        int same = lstrlenA(out) == size &&
                   MultiByteToWideChar(pages[p], 0, out, size, NULL, 0) == length;
        if (same) {
            WCHAR *back = qfd_alloc((size_t)length * sizeof(WCHAR));
            same = back && MultiByteToWideChar(pages[p], 0, out, size, back, length) == length &&
                   CompareStringOrdinal(back, length, text, length, FALSE) == CSTR_EQUAL;
            qfd_free(back);
        }
        if (same) return out;
        qfd_free(out);
        return NULL;
    }
    return NULL;
}

/* The Windows path of a host path given as UTF-16: Wine's own mapping (a drive when one
   holds it, Z: for the root), or "Z:" and the path with backslashes outside Wine. */
static WCHAR *windows_path(const WCHAR *host, int length) {
    if (length <= 0 || host[0] != '/') return NULL;
    typedef WCHAR *(CDECL * dos_name)(const char *);
    dos_name convert = (dos_name)(void *)wine_function("wine_get_dos_file_name");
    if (convert) {
        char *bytes = unix_text(host, length);
        if (!bytes) return NULL;
        WCHAR *path = convert(bytes);
        qfd_free(bytes);
        return path; /* from the process heap, as qfd_free expects */
    }
    WCHAR *path = qfd_alloc(((size_t)length + 3) * sizeof(WCHAR));
    if (!path) return NULL;
    path[0] = 'Z';
    path[1] = ':';
    for (int i = 0; i < length; ++i) path[2 + i] = host[i] == '/' ? '\\' : host[i];
    path[length + 2] = 0;
    return path;
}

WCHAR *qfd_host_path(const WCHAR *windows) {
    typedef char *(CDECL * unix_name)(const WCHAR *);
    unix_name convert = (unix_name)(void *)wine_function("wine_get_unix_file_name");
    if (!convert || !windows || !windows[0]) return NULL;
    char *bytes = convert(windows);
    if (!bytes) return NULL;
    WCHAR *host = NULL;
    static const UINT pages[2] = {QFD_CP_UNIXCP, CP_UTF8};
    for (int p = 0; p < 2 && !host; ++p) {
        const int length = MultiByteToWideChar(pages[p], MB_ERR_INVALID_CHARS, bytes, -1, NULL, 0);
        if (length <= 0) continue;
        host = qfd_alloc((size_t)length * sizeof(WCHAR));
        if (host) MultiByteToWideChar(pages[p], MB_ERR_INVALID_CHARS, bytes, -1, host, length);
    }
    qfd_free(bytes);
    if (host && host[0] != '/') {
        qfd_free(host);
        host = NULL;
    }
    return host;
}

static ULONGLONG now_100ns(void) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (ULONGLONG)now.dwHighDateTime << 32 | now.dwLowDateTime;
}

/* A regular file modified less than `age_ms` ago (or, with a clock set back, in the future). */
static int recent_file(const WCHAR *path, DWORD age_ms) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    const ULONGLONG modified =
        (ULONGLONG)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime;
    const ULONGLONG now = now_100ns();
    return modified > now || now - modified < (ULONGLONG)age_ms * 10000;
}

static int exists(const WCHAR *path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

/* Wine spells Unix names in UTF-8 (its Unix code page is UTF-8, or the engine has no such code
   page and uses UTF-8). The host's panel answers with any name the user can pick; through any
   other code page (ASCII, where no zh_CN.UTF-8 loads) a Chinese one could not reach the program
   and the user would be asked again in Wine's own dialog. */
static int unix_side_is_utf8(void) {
    static const WCHAR sample[2] = {0x4E2D, 0x6587};
    static const char utf8[6] = {'\xE4', '\xB8', '\xAD', '\xE6', '\x96', '\x87'};
    char bytes[16];
    const int size = WideCharToMultiByte(QFD_CP_UNIXCP, 0, sample, 2, bytes, sizeof bytes, NULL, NULL);
    if (size <= 0) return GetLastError() == ERROR_INVALID_PARAMETER;
    if (size != 6) return 0;
    for (int i = 0; i < 6; ++i)
        if (bytes[i] != utf8[i]) return 0;
    return 1;
}

WCHAR *qfd_live_session(void) {
    if (!unix_side_is_utf8()) return NULL;
    WCHAR small[1];
    const DWORD needed = GetEnvironmentVariableW(L"QELVANSTUDIO_DOCK_SESSION", small, 0);
    if (needed <= 1) return NULL;
    WCHAR *host = qfd_alloc(needed * sizeof(WCHAR));
    if (!host) return NULL;
    const DWORD length = GetEnvironmentVariableW(L"QELVANSTUDIO_DOCK_SESSION", host, needed);
    WCHAR *session = length && length < needed ? windows_path(host, (int)length) : NULL;
    qfd_free(host);
    if (!session) return NULL;
    WCHAR *marker = concat(session, L"\\file-dialog.ready", NULL);
    const int live = marker && recent_file(marker, READY_MAXIMUM_AGE_MS);
    qfd_free(marker);
    if (live) return session;
    qfd_free(session);
    return NULL;
}

/* Every request this process waits for, so that a dialog opened from inside another's wait
   (a timer, a nested message loop) keeps the outer leases fresh too. */
#define MAXIMUM_WAITING 32
struct waiting {
    HANDLE lease;
    const WCHAR *request;
    const WCHAR *active;
};
static struct waiting waiting_requests[MAXIMUM_WAITING];
static int waiting_count;
static SRWLOCK waiting_lock = SRWLOCK_INIT;
/* The renewal timer runs while anything waits. Started and stopped under its own lock, which
   the timer's callback never takes, so stopping may wait for a callback that is running. */
static HANDLE renewal_timer;
static SRWLOCK renewal_lock = SRWLOCK_INIT;

static void touch(HANDLE file, const FILETIME *now) { SetFileTime(file, NULL, NULL, now); }

/* Renews every lease; a request the host has not taken up yet is kept younger than the 30
   seconds after which the host would pass it over, since another panel may hold the host
   that long. */
static VOID CALLBACK renew_all(PVOID context, BOOLEAN fired) {
    (void)context;
    (void)fired;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    AcquireSRWLockShared(&waiting_lock);
    for (int i = 0; i < MAXIMUM_WAITING; ++i) {
        if (!waiting_requests[i].lease) continue;
        touch(waiting_requests[i].lease, &now);
        if (!exists(waiting_requests[i].active)) {
            HANDLE request = CreateFileW(waiting_requests[i].request, FILE_WRITE_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         NULL, OPEN_EXISTING, 0, NULL);
            if (request != INVALID_HANDLE_VALUE) {
                touch(request, &now);
                CloseHandle(request);
            }
        }
    }
    ReleaseSRWLockShared(&waiting_lock);
}

/* The lease is renewed by a pool thread rather than by the wait's own loop: while the program
   runs a modal loop of its own inside the wait (a message box on a timer, menu tracking) that
   loop does not come back, and a lease left for 10 s makes the host cancel the panel the user
   is working in. The slot, or -1 when nothing more can wait. */
static int register_waiting(HANDLE lease, const WCHAR *request, const WCHAR *active) {
    int slot = -1;
    AcquireSRWLockExclusive(&renewal_lock);
    AcquireSRWLockExclusive(&waiting_lock);
    for (int i = 0; i < MAXIMUM_WAITING && slot < 0; ++i)
        if (!waiting_requests[i].lease) {
            waiting_requests[i].lease = lease;
            waiting_requests[i].request = request;
            waiting_requests[i].active = active;
            ++waiting_count;
            slot = i;
        }
    ReleaseSRWLockExclusive(&waiting_lock);
    if (slot >= 0 && !renewal_timer &&
        !CreateTimerQueueTimer(&renewal_timer, NULL, renew_all, NULL, LEASE_RENEWAL_MS, LEASE_RENEWAL_MS,
                               WT_EXECUTEDEFAULT)) {
        renewal_timer = NULL;
        AcquireSRWLockExclusive(&waiting_lock);
        waiting_requests[slot].lease = NULL;
        --waiting_count;
        ReleaseSRWLockExclusive(&waiting_lock);
        slot = -1;
    }
    ReleaseSRWLockExclusive(&renewal_lock);
    return slot;
}

static void unregister_waiting(int slot) {
    AcquireSRWLockExclusive(&renewal_lock);
    AcquireSRWLockExclusive(&waiting_lock);
    waiting_requests[slot].lease = NULL;
    const int left = --waiting_count;
    ReleaseSRWLockExclusive(&waiting_lock);
    if (!left && renewal_timer) {
        /* Waits for a callback that is running: the lease it touches is about to be closed. */
        DeleteTimerQueueTimer(NULL, renewal_timer, INVALID_HANDLE_VALUE);
        renewal_timer = NULL;
    }
    ReleaseSRWLockExclusive(&renewal_lock);
}

static int write_all(HANDLE file, const unsigned char *bytes, size_t size) {
    while (size) {
        DWORD written = 0;
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : (DWORD)size;
        if (!WriteFile(file, bytes, chunk, &written, NULL) || !written) return 0;
        bytes += written;
        size -= written;
    }
    return 1;
}

/* Writes `bytes` to `temporary`, then renames it to `path`, so the host never reads half a
   request. */
static int write_atomically(const WCHAR *temporary, const WCHAR *path, const unsigned char *bytes,
                            size_t size) {
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    const int written = write_all(file, bytes, size);
    if (!CloseHandle(file) || !written ||
        !MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary);
        return 0;
    }
    return 1;
}

static unsigned char *read_whole(const WCHAR *path, size_t *size) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return NULL;
    unsigned char *bytes = NULL;
    LARGE_INTEGER length;
    if (GetFileSizeEx(file, &length) && length.QuadPart >= 0 &&
        length.QuadPart <= RESPONSE_MAXIMUM_SIZE) {
        bytes = qfd_alloc((size_t)length.QuadPart);
        DWORD got = 0;
        if (bytes && ReadFile(file, bytes, (DWORD)length.QuadPart, &got, NULL) &&
            got == (DWORD)length.QuadPart) {
            *size = got;
        } else {
            qfd_free(bytes);
            bytes = NULL;
        }
    }
    CloseHandle(file);
    return bytes;
}

/* Whether the host shows a panel for any request (then ours waits its turn). A marker whose
   request is gone was left by an adapter that ended without clearing it (the host removes
   those too): it shows nothing. */
static int any_panel_shown(const WCHAR *session) {
    WCHAR *pattern = concat(session, L"\\fd-*.request.active", NULL);
    if (!pattern) return 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    qfd_free(pattern);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int shown = 0;
    do {
        const size_t length = qfd_wide_length(found.cFileName);
        const size_t suffix = sizeof ".active" - 1;
        if (length <= suffix) continue;
        WCHAR *name = qfd_copy(found.cFileName, length - suffix);
        WCHAR *request = name ? concat(session, L"\\", name) : NULL;
        shown = request && exists(request);
        qfd_free(request);
        qfd_free(name);
    } while (!shown && FindNextFileW(search, &found));
    FindClose(search);
    return shown;
}

/* Dispatches the thread's messages, as a modal dialog's loop does; 0 once WM_QUIT came (its
   exit code in *quit_code). */
static int pump_messages(int *quit_code) {
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            *quit_code = (int)message.wParam;
            return 0;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 1;
}

/* Reads and checks the response, turning its paths into Windows paths. */
static int take_response(const WCHAR *path, struct qfd_answer *answer) {
    size_t size = 0;
    unsigned char *bytes = read_whole(path, &size);
    if (!bytes) return 0;
    struct qfd_response response;
    int ok = qfd_decode_response(bytes, size, &response) && response.status != QFD_REJECTED;
    if (ok) {
        answer->status = response.status;
        answer->index = response.index;
        answer->count = 0;
        answer->paths = NULL;
        if (response.status == QFD_ACCEPTED && response.path_count) {
            answer->paths = qfd_alloc(response.path_count * sizeof(WCHAR *));
            ok = answer->paths != NULL;
            size_t offset = 0, length = 0;
            const unsigned char *units;
            while (ok && qfd_next_path(&response, &offset, &units, &length)) {
                WCHAR *host = qfd_alloc((length + 1) * sizeof(WCHAR));
                ok = host != NULL && length > 0 && length < 32768;
                if (ok) {
                    for (size_t i = 0; i < length; ++i) host[i] = qfd_unit_at(units, i);
                    host[length] = 0;
                    WCHAR *windows = windows_path(host, (int)length);
                    if (windows)
                        answer->paths[answer->count++] = windows;
                    else
                        ok = 0;
                }
                qfd_free(host);
            }
        } else if (response.status == QFD_ACCEPTED) {
            /* Confirmed with nothing chosen: the caller sees a cancelled dialog. */
            answer->status = QFD_CANCELLED;
        }
        if (!ok) qfd_free_answer(answer);
    }
    qfd_free(bytes);
    return ok;
}

void qfd_free_answer(struct qfd_answer *answer) {
    for (size_t i = 0; i < answer->count; ++i) qfd_free(answer->paths[i]);
    qfd_free(answer->paths);
    answer->paths = NULL;
    answer->count = 0;
}

static WCHAR *hex_name(const WCHAR *session) {
    static LONG counter;
    WCHAR name[80];
    wsprintfW(name, L"\\fd-%08lx-%08lx-%08lx-%08lx", (unsigned long)GetCurrentProcessId(),
              (unsigned long)GetCurrentThreadId(), (unsigned long)GetTickCount(),
              (unsigned long)InterlockedIncrement(&counter));
    return concat(session, name, NULL);
}

/* Where a dialog the program gave no folder starts, as a Windows program expects: its own
   current directory, else the user's documents folder; NULL when neither has a host path.
   The launcher's panel would otherwise start wherever the launcher itself was started. */
static WCHAR *default_directory(void) {
    WCHAR *directory = NULL;
    const DWORD needed = GetCurrentDirectoryW(0, NULL);
    if (needed) {
        WCHAR *current = qfd_alloc(needed * sizeof(WCHAR));
        if (current && GetCurrentDirectoryW(needed, current) < needed) directory = qfd_host_path(current);
        qfd_free(current);
    }
    if (directory) return directory;
    /* Loaded by name: in the folder adapter this is the module itself, whose export is Wine's. */
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    typedef HRESULT(WINAPI * folder_path)(HWND, int, HANDLE, DWORD, WCHAR *);
    folder_path get = shell ? (folder_path)(void *)GetProcAddress(shell, "SHGetFolderPathW") : NULL;
    WCHAR documents[MAX_PATH];
    if (get && SUCCEEDED(get(NULL, 0x0005 /* CSIDL_PERSONAL */, NULL, 0, documents)))
        directory = qfd_host_path(documents);
    if (shell) FreeLibrary(shell);
    return directory;
}

/* The X window Wine shows `owner`'s top-level window in (winex11 keeps it as a window
   property), so the panel can stay above it; 0 without one. */
static uint32_t owner_window(HWND owner) {
    if (!owner || !IsWindow(owner)) return 0;
    HWND top = GetAncestor(owner, GA_ROOT);
    const ULONG_PTR window = (ULONG_PTR)GetPropW(top ? top : owner, L"__wine_x11_whole_window");
    return window <= 0xFFFFFFFFu ? (uint32_t)window : 0;
}

int qfd_ask(const WCHAR *session, const struct qfd_request *asked, uint32_t option_flags, HWND owner,
            const volatile LONG *stop, struct qfd_answer *answer) {
    answer->paths = NULL;
    answer->count = 0;
    struct qfd_request request = *asked;
    WCHAR *fallback_directory = request.directory.length ? NULL : default_directory();
    if (fallback_directory) {
        request.directory.units = (const qfd_unit *)fallback_directory;
        request.directory.length = qfd_wide_length(fallback_directory);
    }
    const size_t size = qfd_encode_request(&request, NULL, 0);
    unsigned char *bytes = size ? qfd_alloc(size) : NULL;
    if (!bytes) {
        qfd_free(fallback_directory);
        return 0;
    }
    qfd_encode_request(&request, bytes, size);
    const struct qfd_options options = {option_flags, owner_window(owner)};
    unsigned char option_bytes[QFD_OPTIONS_SIZE];
    qfd_encode_options(&options, option_bytes);

    int answered = 0, slot = -1, quit = 0, quit_code = 0;
    HANDLE lease = INVALID_HANDLE_VALUE;
    WCHAR *base = hex_name(session);
    WCHAR *request_path = concat(base, L".request", NULL);
    WCHAR *temporary = concat(base, L".tmp", NULL);
    WCHAR *lease_path = concat(request_path, L".lease", NULL);
    WCHAR *active_path = concat(request_path, L".active", NULL);
    WCHAR *response_path = concat(request_path, L".response", NULL);
    WCHAR *options_path = concat(request_path, L".options", NULL);
    if (!base || !request_path || !temporary || !lease_path || !active_path || !response_path || !options_path)
        goto done;

    /* The lease first, so the request is never seen without it; the options before the
       request, so a host that reads them finds them with it. */
    lease = CreateFileW(lease_path, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (lease == INVALID_HANDLE_VALUE || !write_all(lease, (const unsigned char *)"\1", 1)) goto done;
    slot = register_waiting(lease, request_path, active_path);
    if (slot < 0 || !write_atomically(temporary, options_path, option_bytes, sizeof option_bytes) ||
        !write_atomically(temporary, request_path, bytes, size))
        goto done;

    const BOOL owner_was_disabled = owner && IsWindow(owner) ? EnableWindow(owner, FALSE) : TRUE;
    const ULONGLONG start = GetTickCount64();
    ULONGLONG checked = start;
    for (;;) {
        if (exists(response_path)) {
            answered = take_response(response_path, answer);
            break;
        }
        if (stop && *stop) {
            /* Removing the request makes the host cancel its panel. */
            answer->status = QFD_CANCELLED;
            answer->index = request.filter_index;
            answered = 1;
            break;
        }
        const ULONGLONG now = GetTickCount64();
        if (now - checked >= READY_CHECK_MS) {
            checked = now;
            WCHAR *marker = concat(session, L"\\file-dialog.ready", NULL);
            const int live = marker && recent_file(marker, READY_MAXIMUM_AGE_MS);
            qfd_free(marker);
            const int unserved = now - start >= UNSERVED_LIMIT_MS && !any_panel_shown(session);
            if (!live || unserved) {
                /* The launcher may have answered just before it went. */
                if (exists(response_path)) answered = take_response(response_path, answer);
                break;
            }
        }
        MsgWaitForMultipleObjectsEx(0, NULL, POLL_MS, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (!pump_messages(&quit_code)) {
            /* As a modal dialog does: end as cancelled, and leave WM_QUIT for the caller's
               loop. Removing the request makes the host cancel its panel. */
            quit = 1;
            answer->status = QFD_CANCELLED;
            answer->index = request.filter_index;
            answered = 1;
            break;
        }
    }
    if (owner && !owner_was_disabled) EnableWindow(owner, TRUE);

done:
    if (slot >= 0) unregister_waiting(slot);
    if (lease != INVALID_HANDLE_VALUE) CloseHandle(lease);
    if (request_path) DeleteFileW(request_path);
    if (lease_path) DeleteFileW(lease_path);
    if (active_path) DeleteFileW(active_path);
    if (response_path) DeleteFileW(response_path);
    if (options_path) DeleteFileW(options_path);
    if (temporary) DeleteFileW(temporary);
    qfd_free(base);
    qfd_free(request_path);
    qfd_free(temporary);
    qfd_free(lease_path);
    qfd_free(active_path);
    qfd_free(response_path);
    qfd_free(options_path);
    qfd_free(bytes);
    qfd_free(fallback_directory);
    if (quit) PostQuitMessage(quit_code);
    return answered;
}
