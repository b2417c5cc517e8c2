/* Calls one file dialog the way a client does and prints what it got back, one "key=value"
   line each (UTF-8; the NULs of a multiple selection as "|"):

     file_dialog_probe MODE [HEX]...

   Texts are given as the hexadecimal of their UTF-8, so that no locale changes them on the way
   in. Modes:
     open-w INDEX DIR          GetOpenFileNameW, three filters, nFilterIndex INDEX, start in DIR
     open-multi-w              the same with OFN_ALLOWMULTISELECT | OFN_EXPLORER
     open-small-w SIZE         GetOpenFileNameW with an lpstrFile of SIZE characters
     open-a INDEX              GetOpenFileNameA
     open-hook-w               GetOpenFileNameW with a hook procedure (left to Wine)
     save-w FILE DEFEXT        GetSaveFileNameW with lpstrFile FILE and lpstrDefExt DEFEXT
     save-a FILE DEFEXT        GetSaveFileNameA
     folder-w TITLE [START]    SHBrowseForFolderW; a callback selects START at BFFM_INITIALIZED
     folder-a TITLE            SHBrowseForFolderA
     open-title-a SIZE         GetOpenFileNameA with an lpstrFileTitle of SIZE bytes; the bytes
                               after it are checked ("guard=intact")
     open-nested SECONDS       GetOpenFileNameW while the program runs a message loop of its own
                               for SECONDS from a timer (as a message box would)
     folder-subclass START     SHBrowseForFolderW whose callback subclasses the dialog window,
                               keeping the old procedure in GWLP_USERDATA, then selects START
   Exit status 0 when the dialog returned, 2 for a bad command line. */
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static void out(const char *key, const WCHAR *value, int length) {
    char bytes[8192];
    int size = length ? WideCharToMultiByte(CP_UTF8, 0, value, length, bytes, sizeof bytes - 1, NULL, NULL) : 0;
    if (size < 0) size = 0;
    bytes[size] = 0;
    printf("%s=%s\n", key, bytes);
}

static void number(const char *key, unsigned long value) { printf("%s=%lu\n", key, value); }

static WCHAR *from_hex(const WCHAR *hex) {
    static WCHAR texts[8][4096];
    static int next;
    char bytes[4096];
    size_t n = 0;
    for (; hex[0] && hex[1] && n + 1 < sizeof bytes; hex += 2) {
        unsigned value = 0;
        swscanf(hex, L"%2x", &value);
        bytes[n++] = (char)value;
    }
    bytes[n] = 0;
    WCHAR *text = texts[next++ % 8];
    MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text, 4096);
    return text;
}

/* The segments of a dialog's file buffer up to the empty one, joined by "|". */
static void print_file(const WCHAR *file, size_t capacity) {
    WCHAR joined[8192];
    size_t length = 0, i = 0;
    while (i < capacity && file[i] && length < 8000) {
        if (length) joined[length++] = '|';
        while (i < capacity && file[i] && length < 8000) joined[length++] = file[i++];
        ++i;
    }
    out("file", joined, (int)length);
}

static const WCHAR filter_w[] = L"文本文件\0*.txt\0Logs\0*.log; *.out\0All files\0*.*\0";

static void report_w(BOOL result, OPENFILENAMEW *ofn, size_t capacity) {
    number("result", result);
    number("error", CommDlgExtendedError());
    if (!result) {
        number("first_word", *(WORD *)ofn->lpstrFile);
        return;
    }
    number("index", ofn->nFilterIndex);
    number("offset", ofn->nFileOffset);
    number("extension", ofn->nFileExtension);
    print_file(ofn->lpstrFile, capacity);
    if (ofn->lpstrFileTitle) out("title", ofn->lpstrFileTitle, lstrlenW(ofn->lpstrFileTitle));
    number("extension_different", (ofn->Flags & OFN_EXTENSIONDIFFERENT) != 0);
    WCHAR cwd[MAX_PATH];
    out("cwd", cwd, (int)GetCurrentDirectoryW(MAX_PATH, cwd));
}

static void report_a(BOOL result, OPENFILENAMEA *ofn) {
    number("result", result);
    number("error", CommDlgExtendedError());
    if (!result) return;
    number("index", ofn->nFilterIndex);
    number("offset", ofn->nFileOffset);
    number("extension", ofn->nFileExtension);
    WCHAR wide[4096];
    const int length = MultiByteToWideChar(CP_ACP, 0, ofn->lpstrFile, -1, wide, 4096);
    out("file", wide, length > 0 ? length - 1 : 0);
    number("file_bytes", (unsigned long)strlen(ofn->lpstrFile));
}

static int CALLBACK select_start(HWND window, UINT message, LPARAM lparam, LPARAM data) {
    (void)lparam;
    if (message == BFFM_INITIALIZED && data) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

/* A subclassing browse callback, the common way: the old procedure in GWLP_USERDATA. */
static LRESULT CALLBACK subclassed(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    WNDPROC old = (WNDPROC)GetWindowLongPtrW(window, GWLP_USERDATA);
    return old ? CallWindowProcW(old, window, message, wparam, lparam) : DefWindowProcW(window, message, wparam, lparam);
}

static int CALLBACK subclass_then_select(HWND window, UINT message, LPARAM lparam, LPARAM data) {
    (void)lparam;
    if (message != BFFM_INITIALIZED) return 0;
    LONG_PTR old = SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)subclassed);
    SetWindowLongPtrW(window, GWLP_USERDATA, old);
    SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

/* A program busy in a modal loop of its own while the dialog waits. */
static DWORD nested_ms;
static void CALLBACK nested_loop(HWND window, UINT message, UINT_PTR id, DWORD time) {
    (void)window; (void)message; (void)time;
    KillTimer(NULL, id);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < nested_ms) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    number("nested_ms", GetTickCount() - start);
}

static UINT_PTR CALLBACK hook(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    (void)window; (void)message; (void)wparam; (void)lparam;
    return 0;
}

int wmain(int argc, WCHAR **argv) {
    if (argc < 2) return 2;
    const WCHAR *mode = argv[1];
    {
        WCHAR start[MAX_PATH];
        out("start_cwd", start, (int)GetCurrentDirectoryW(MAX_PATH, start));
    }
    static WCHAR file[4096];
    static WCHAR title[MAX_PATH];
    OPENFILENAMEW ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = filter_w;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 4096;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = MAX_PATH;
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST;

    if (!wcscmp(mode, L"open-w") && argc >= 4) {
        ofn.nFilterIndex = (DWORD)_wtoi(argv[2]);
        ofn.lpstrInitialDir = from_hex(argv[3]);
        report_w(GetOpenFileNameW(&ofn), &ofn, 4096);
    } else if (!wcscmp(mode, L"open-multi-w")) {
        ofn.Flags |= OFN_ALLOWMULTISELECT;
        ofn.lpstrFileTitle = NULL;
        report_w(GetOpenFileNameW(&ofn), &ofn, 4096);
    } else if (!wcscmp(mode, L"open-nested") && argc >= 3) {
        nested_ms = (DWORD)_wtoi(argv[2]) * 1000;
        SetTimer(NULL, 0, 100, nested_loop);
        report_w(GetOpenFileNameW(&ofn), &ofn, 4096);
    } else if (!wcscmp(mode, L"open-title-a") && argc >= 3) {
        static char file_a[4096];
        static char title_a[64];
        const int size = _wtoi(argv[2]);
        if (size < 1 || size > 32) return 2;
        memset(title_a, 0x5A, sizeof title_a);
        OPENFILENAMEA a;
        memset(&a, 0, sizeof a);
        a.lStructSize = sizeof a;
        a.lpstrFile = file_a;
        a.nMaxFile = sizeof file_a;
        a.lpstrFileTitle = title_a;
        a.nMaxFileTitle = (DWORD)size;
        a.Flags = OFN_EXPLORER;
        const BOOL result = GetOpenFileNameA(&a);
        number("result", result);
        WCHAR wide[64];
        const int length = MultiByteToWideChar(CP_ACP, 0, title_a, (int)strnlen(title_a, (size_t)size), wide, 64);
        out("title", wide, length > 0 ? length : 0);
        int intact = 1;
        for (size_t i = (size_t)size; i < sizeof title_a; ++i)
            if (title_a[i] != 0x5A) intact = 0;
        printf("guard=%s\n", intact ? "intact" : "overwritten");
    } else if (!wcscmp(mode, L"open-small-w") && argc >= 3) {
        ofn.nMaxFile = (DWORD)_wtoi(argv[2]);
        report_w(GetOpenFileNameW(&ofn), &ofn, ofn.nMaxFile);
    } else if (!wcscmp(mode, L"open-hook-w")) {
        ofn.Flags |= OFN_ENABLEHOOK;
        ofn.lpfnHook = hook;
        report_w(GetOpenFileNameW(&ofn), &ofn, 4096);
    } else if (!wcscmp(mode, L"save-w") && argc >= 4) {
        lstrcpynW(file, from_hex(argv[2]), 4096);
        ofn.lpstrDefExt = from_hex(argv[3]);
        ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT;
        report_w(GetSaveFileNameW(&ofn), &ofn, 4096);
    } else if ((!wcscmp(mode, L"open-a") || !wcscmp(mode, L"save-a")) && argc >= 3) {
        static char file_a[4096];
        OPENFILENAMEA a;
        memset(&a, 0, sizeof a);
        a.lStructSize = sizeof a;
        a.lpstrFilter = "Text\0*.txt\0All files\0*.*\0";
        a.lpstrFile = file_a;
        a.nMaxFile = sizeof file_a;
        a.Flags = OFN_EXPLORER;
        const BOOL save = !wcscmp(mode, L"save-a");
        if (save) {
            WideCharToMultiByte(CP_ACP, 0, from_hex(argv[2]), -1, file_a, sizeof file_a, NULL, NULL);
            a.lpstrDefExt = "txt";
        } else {
            a.nFilterIndex = (DWORD)_wtoi(argv[2]);
        }
        report_a(save ? GetSaveFileNameA(&a) : GetOpenFileNameA(&a), &a);
    } else if (!wcscmp(mode, L"folder-subclass") && argc >= 3) {
        CoInitialize(NULL);
        WCHAR name[MAX_PATH] = L"";
        BROWSEINFOW info;
        memset(&info, 0, sizeof info);
        info.pszDisplayName = name;
        info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        info.lpfn = subclass_then_select;
        info.lParam = (LPARAM)from_hex(argv[2]);
        PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&info);
        number("result", pidl != NULL);
        if (pidl) {
            WCHAR path[MAX_PATH] = L"";
            SHGetPathFromIDListW(pidl, path);
            out("path", path, lstrlenW(path));
            CoTaskMemFree(pidl);
        }
    } else if ((!wcscmp(mode, L"folder-w") || !wcscmp(mode, L"folder-a")) && argc >= 3) {
        CoInitialize(NULL);
        PIDLIST_ABSOLUTE pidl;
        WCHAR name[MAX_PATH] = L"";
        if (!wcscmp(mode, L"folder-w")) {
            BROWSEINFOW info;
            memset(&info, 0, sizeof info);
            info.lpszTitle = from_hex(argv[2]);
            info.pszDisplayName = name;
            info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
            if (argc >= 4) {
                info.lpfn = select_start;
                info.lParam = (LPARAM)from_hex(argv[3]);
            }
            pidl = SHBrowseForFolderW(&info);
        } else {
            char title_a[MAX_PATH], name_a[MAX_PATH] = "";
            WideCharToMultiByte(CP_ACP, 0, from_hex(argv[2]), -1, title_a, MAX_PATH, NULL, NULL);
            BROWSEINFOA info;
            memset(&info, 0, sizeof info);
            info.lpszTitle = title_a;
            info.pszDisplayName = name_a;
            info.ulFlags = BIF_RETURNONLYFSDIRS;
            pidl = SHBrowseForFolderA(&info);
            MultiByteToWideChar(CP_ACP, 0, name_a, -1, name, MAX_PATH);
        }
        number("result", pidl != NULL);
        if (pidl) {
            WCHAR path[MAX_PATH] = L"";
            SHGetPathFromIDListW(pidl, path);
            out("path", path, lstrlenW(path));
            out("display", name, lstrlenW(name));
            CoTaskMemFree(pidl);
        }
    } else {
        return 2;
    }
    fflush(stdout);
    return 0;
}
