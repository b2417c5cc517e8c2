/* Opens a COM file dialog the way a program of today does and prints what it got back, one
   "key=value" line each (UTF-8; several paths joined by "|"):

     item_dialog_probe MODE [HEX]...

   Texts are given as the hexadecimal of their UTF-8. Every dialog is made with CoCreateInstance
   and shown without an owner. Modes:
     open TITLE INDEX FOLDER   IFileOpenDialog: three file types, type INDEX, start in FOLDER
     open-multi                the same with FOS_ALLOWMULTISELECT, read with GetResults
     save NAME EXTENSION       IFileSaveDialog: two file types, SetFileName, SetDefaultExtension
     save-quiet NAME           IFileSaveDialog without FOS_OVERWRITEPROMPT, with FOS_CREATEPROMPT
     folder TITLE              IFileOpenDialog with FOS_PICKFOLDERS
     refuse-once               open, with an event sink whose OnFileOk refuses the first choice
     close                     open, closed by the program from a timer with E_ABORT
     check-button              open with a custom check button (Wine's dialog shows it)
     text-only                 open with custom text only
     make                      only makes the open dialog and says whose it is
   Printed: hr (Show's result, hexadecimal), module ("adapter" or "wine": whose object it is),
   result (GetResult's path), result_hr, results (GetResults' paths), index (GetFileTypeIndex),
   file_ok (OnFileOk calls), type_change (OnTypeChange calls), cwd.
   Exit status 0 when the dialog returned, 2 for a bad command line, 3 when no dialog was made. */
#define COBJMACROS
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static void out(const char *key, const WCHAR *value) {
    char bytes[16384];
    int size = value ? WideCharToMultiByte(CP_UTF8, 0, value, -1, bytes, sizeof bytes, NULL, NULL) : 0;
    if (size <= 0) bytes[0] = 0;
    printf("%s=%s\n", key, bytes);
}

static void hex(const char *key, unsigned long value) { printf("%s=%08lx\n", key, value); }
static void number(const char *key, unsigned long value) { printf("%s=%lu\n", key, value); }

static WCHAR *from_hex(const WCHAR *text) {
    static WCHAR texts[8][4096];
    static int next;
    char bytes[4096];
    size_t n = 0;
    for (; text[0] && text[1] && n + 1 < sizeof bytes; text += 2) {
        unsigned value = 0;
        swscanf(text, L"%2x", &value);
        bytes[n++] = (char)value;
    }
    bytes[n] = 0;
    WCHAR *result = texts[next++ % 8];
    MultiByteToWideChar(CP_UTF8, 0, bytes, -1, result, 4096);
    return result;
}

/* The path of a shell item, as the program would ask for it. */
static void print_item(const char *key, IShellItem *item) {
    WCHAR *path = NULL;
    if (SUCCEEDED(IShellItem_GetDisplayName(item, SIGDN_FILESYSPATH, &path))) {
        out(key, path);
        CoTaskMemFree(path);
    } else {
        out(key, L"<no path>");
    }
}

/* ---- an event sink that counts, and refuses the first OnFileOk when asked ---- */

struct sink {
    IFileDialogEvents iface;
    LONG references;
    int refuse_first;
    int file_ok;
    int type_change;
};

static HRESULT STDMETHODCALLTYPE sink_QueryInterface(IFileDialogEvents *iface, REFIID iid, void **out) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_IFileDialogEvents)) {
        *out = iface;
        IFileDialogEvents_AddRef(iface);
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE sink_AddRef(IFileDialogEvents *iface) {
    return InterlockedIncrement(&((struct sink *)iface)->references);
}
static ULONG STDMETHODCALLTYPE sink_Release(IFileDialogEvents *iface) {
    return InterlockedDecrement(&((struct sink *)iface)->references);
}
static HRESULT STDMETHODCALLTYPE sink_OnFileOk(IFileDialogEvents *iface, IFileDialog *dialog) {
    struct sink *s = (struct sink *)iface;
    ++s->file_ok;
    IShellItem *item = NULL;
    if (SUCCEEDED(IFileDialog_GetResult(dialog, &item))) {
        char key[32];
        sprintf(key, "file_ok_%d", s->file_ok);
        print_item(key, item);
        IShellItem_Release(item);
    }
    return s->refuse_first && s->file_ok == 1 ? S_FALSE : S_OK;
}
static HRESULT STDMETHODCALLTYPE sink_OnFolderChanging(IFileDialogEvents *iface, IFileDialog *dialog, IShellItem *item) {
    (void)iface; (void)dialog; (void)item;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE sink_Nothing(IFileDialogEvents *iface, IFileDialog *dialog) {
    (void)iface; (void)dialog;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE sink_OnTypeChange(IFileDialogEvents *iface, IFileDialog *dialog) {
    (void)dialog;
    ++((struct sink *)iface)->type_change;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE sink_OnShareViolation(IFileDialogEvents *iface, IFileDialog *dialog, IShellItem *item,
                                                      FDE_SHAREVIOLATION_RESPONSE *response) {
    (void)iface; (void)dialog; (void)item; (void)response;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE sink_OnOverwrite(IFileDialogEvents *iface, IFileDialog *dialog, IShellItem *item,
                                                 FDE_OVERWRITE_RESPONSE *response) {
    (void)iface; (void)dialog; (void)item; (void)response;
    return S_OK;
}
static IFileDialogEventsVtbl sink_vtbl = {sink_QueryInterface, sink_AddRef,      sink_Release,
                                          sink_OnFileOk,       sink_OnFolderChanging, sink_Nothing,
                                          sink_Nothing,        sink_OnShareViolation, sink_OnTypeChange,
                                          sink_OnOverwrite};

/* ---- a program that closes its own dialog from a timer ---- */

static IFileDialog *timed_dialog;
static void CALLBACK close_dialog(HWND window, UINT message, UINT_PTR id, DWORD time) {
    (void)window; (void)message; (void)time;
    KillTimer(NULL, id);
    IFileDialog_Close(timed_dialog, E_ABORT);
}

/* Whose code the object is: our adapter's (comdlg32.dll) or Wine's (qelvan_fd_comdlg32.dll). */
static void print_module(IFileDialog *dialog) {
    HMODULE module = NULL;
    WCHAR name[MAX_PATH] = L"";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCWSTR)(void *)dialog->lpVtbl->Show, &module))
        GetModuleFileNameW(module, name, MAX_PATH);
    const WCHAR *base = wcsrchr(name, L'\\') ? wcsrchr(name, L'\\') + 1 : name;
    out("module", !_wcsicmp(base, L"comdlg32.dll") ? L"adapter" : !_wcsicmp(base, L"qelvan_fd_comdlg32.dll") ? L"wine" : base);
}

static const COMDLG_FILTERSPEC open_types[] = {
    {L"文本文件", L"*.txt"}, {L"Logs", L"*.log; *.out"}, {L"All files", L"*.*"}};
static const COMDLG_FILTERSPEC save_types[] = {{L"文本文档", L"*.txt"}, {L"表格", L"*.csv;*.tsv"}};

int wmain(int argc, WCHAR **argv) {
    if (argc < 2) return 2;
    const WCHAR *mode = argv[1];
    {
        WCHAR start[MAX_PATH] = L"";
        GetCurrentDirectoryW(MAX_PATH, start);
        out("start_cwd", start);
    }
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    const BOOL save = !wcsncmp(mode, L"save", 4);
    IFileDialog *dialog = NULL;
    HRESULT hr = CoCreateInstance(save ? &CLSID_FileSaveDialog : &CLSID_FileOpenDialog, NULL, CLSCTX_INPROC_SERVER,
                                  &IID_IFileDialog, (void **)&dialog);
    if (FAILED(hr)) {
        hex("create_hr", (unsigned long)hr);
        return 3;
    }
    print_module(dialog);
    FILEOPENDIALOGOPTIONS options = 0;
    IFileDialog_GetOptions(dialog, &options);
    struct sink sink = {{&sink_vtbl}, 1, 0, 0, 0};
    DWORD cookie = 0;
    IFileDialog_Advise(dialog, &sink.iface, &cookie);

    if (!wcscmp(mode, L"open") && argc >= 5) {
        if (argv[2][0]) IFileDialog_SetTitle(dialog, from_hex(argv[2]));
        IFileDialog_SetFileTypes(dialog, 3, open_types);
        IFileDialog_SetFileTypeIndex(dialog, (UINT)_wtoi(argv[3]));
        const WCHAR *folder = from_hex(argv[4]);
        IShellItem *item = NULL;
        if (folder[0] && SUCCEEDED(SHCreateItemFromParsingName(folder, NULL, &IID_IShellItem, (void **)&item))) {
            IFileDialog_SetFolder(dialog, item);
            IShellItem_Release(item);
        }
    } else if (!wcscmp(mode, L"open-multi")) {
        IFileDialog_SetFileTypes(dialog, 3, open_types);
        IFileDialog_SetOptions(dialog, options | FOS_ALLOWMULTISELECT);
    } else if (!wcscmp(mode, L"save") && argc >= 4) {
        IFileDialog_SetFileTypes(dialog, 2, save_types);
        IFileDialog_SetFileName(dialog, from_hex(argv[2]));
        IFileDialog_SetDefaultExtension(dialog, from_hex(argv[3]));
    } else if (!wcscmp(mode, L"save-quiet") && argc >= 3) {
        IFileDialog_SetFileName(dialog, from_hex(argv[2]));
        IFileDialog_SetOptions(dialog, (options & ~FOS_OVERWRITEPROMPT) | FOS_CREATEPROMPT);
    } else if (!wcscmp(mode, L"folder") && argc >= 3) {
        IFileDialog_SetOptions(dialog, options | FOS_PICKFOLDERS);
        if (argv[2][0]) IFileDialog_SetTitle(dialog, from_hex(argv[2]));
    } else if (!wcscmp(mode, L"refuse-once")) {
        sink.refuse_first = 1;
        IFileDialog_SetFileTypes(dialog, 3, open_types);
    } else if (!wcscmp(mode, L"close")) {
        timed_dialog = dialog;
        SetTimer(NULL, 0, 1500, close_dialog);
    } else if (!wcscmp(mode, L"check-button") || !wcscmp(mode, L"text-only")) {
        IFileDialogCustomize *customize = NULL;
        hr = IFileDialog_QueryInterface(dialog, &IID_IFileDialogCustomize, (void **)&customize);
        hex("customize_hr", (unsigned long)hr);
        if (SUCCEEDED(hr)) {
            if (!wcscmp(mode, L"check-button"))
                IFileDialogCustomize_AddCheckButton(customize, 7, L"以只读方式打开", FALSE);
            else
                IFileDialogCustomize_AddText(customize, 8, L"说明文字");
            IFileDialogCustomize_Release(customize);
        }
    } else if (!wcscmp(mode, L"make")) {
        IFileDialog_Unadvise(dialog, cookie);
        IFileDialog_Release(dialog);
        fflush(stdout);
        return 0;
    } else {
        return 2;
    }

    hr = IFileDialog_Show(dialog, NULL);
    hex("hr", (unsigned long)hr);
    IShellItem *item = NULL;
    HRESULT result_hr = IFileDialog_GetResult(dialog, &item);
    hex("result_hr", (unsigned long)result_hr);
    if (SUCCEEDED(result_hr)) {
        print_item("result", item);
        IShellItem_Release(item);
    }
    IFileOpenDialog *open = NULL;
    if (SUCCEEDED(IFileDialog_QueryInterface(dialog, &IID_IFileOpenDialog, (void **)&open))) {
        IShellItemArray *items = NULL;
        if (SUCCEEDED(IFileOpenDialog_GetResults(open, &items))) {
            DWORD count = 0;
            IShellItemArray_GetCount(items, &count);
            WCHAR joined[8192] = L"";
            for (DWORD i = 0; i < count; ++i) {
                IShellItem *one = NULL;
                WCHAR *path = NULL;
                if (SUCCEEDED(IShellItemArray_GetItemAt(items, i, &one)) &&
                    SUCCEEDED(IShellItem_GetDisplayName(one, SIGDN_FILESYSPATH, &path))) {
                    if (i) wcscat(joined, L"|");
                    wcsncat(joined, path, 8000 - wcslen(joined));
                    CoTaskMemFree(path);
                }
                if (one) IShellItem_Release(one);
            }
            out("results", joined);
            IShellItemArray_Release(items);
        }
        IFileOpenDialog_Release(open);
    }
    UINT index = 0;
    IFileDialog_GetFileTypeIndex(dialog, &index);
    number("index", index);
    number("file_ok", (unsigned long)sink.file_ok);
    number("type_change", (unsigned long)sink.type_change);
    WCHAR cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    out("cwd", cwd);
    IFileDialog_Unadvise(dialog, cookie);
    IFileDialog_Release(dialog);
    number("sink_references", (unsigned long)sink.references);
    fflush(stdout);
    return 0;
}
