/* The demo client's main program, installed as "qelvanstudio.exe": an ordinary top-level
   window titled "QelvanStudio" with a Chinese label and two buttons. "打开文件夹" opens the
   program's own folder through the shell (which a prepared prefix hands to the folder-open
   helper), "打开文件" shows the system's open-file dialog.

   Environment, for headless and scripted runs:
     QELVANSTUDIO_DEMO_CLOSE_AFTER  seconds after which the window closes itself; 0 closes it as
                                    soon as the scripted actions are done. Absent or not a
                                    number: the window stays open.
     QELVANSTUDIO_DEMO_ACTIONS      a comma list run once the window is shown: "open-file",
                                    "save-file", "folder".
     QELVANSTUDIO_DEMO_FONT_POINTS  the size of the window's text in points (1 to 72; the title
                                    twice that), in place of the message font's own size, so
                                    the prefix's Chinese font can be looked at size by size.
     QELVANSTUDIO_DEMO_REPORT       a UTF-8 file (a Windows path, or under Wine a Unix path) to
                                    which the window's start and every action, scripted or
                                    clicked, append one line:
                                      window ok | window fail CODE
                                      ACTION ok PATH | ACTION cancel | ACTION fail CODE
                                      NAME unknown
   Exit code 0 when the window was closed, 1 when it could not be created. */
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#define CONTROL_OPEN_FOLDER 101
#define CONTROL_OPEN_FILE 102
#define TIMER_CLOSE 1
#define MESSAGE_RUN_ACTIONS (WM_APP + 1)
/* Room for any path a file dialog returns. */
#define DIALOG_PATH_CAPACITY 32768

static const wchar_t windowClass[] = L"QelvanStudioDemoClient";

struct Client {
    HWND window;
    HFONT font;
    HFONT titleFont;
    wchar_t *folder;  /* the program's own folder */
    wchar_t *report;  /* the report file, or NULL */
    wchar_t *actions; /* the scripted actions, or NULL */
    /* An action is under way. Its dialog runs a modal loop that also delivers the close timer;
       closing then would destroy the dialog's owner under it, so the close waits. */
    int busy;
    int closeDue;
};

static wchar_t *duplicate(const wchar_t *text)
{
    return text == NULL ? NULL : _wcsdup(text);
}

/* Under Wine a path that starts with "/" is a Unix path; Wine's own function maps it to the
   drive that reaches it. */
static wchar_t *windowsPathOf(const wchar_t *given)
{
    typedef WCHAR *(CDECL * UnixToDos)(LPCSTR);
    if (given[0] != L'/')
        return duplicate(given);
    UnixToDos toDos = (UnixToDos)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
    int size = WideCharToMultiByte(CP_UTF8, 0, given, -1, NULL, 0, NULL, NULL);
    char *unixPath = size > 0 ? malloc((size_t)size) : NULL;
    wchar_t *result = NULL;
    if (toDos != NULL && unixPath != NULL && WideCharToMultiByte(CP_UTF8, 0, given, -1, unixPath, size, NULL, NULL) > 0) {
        WCHAR *dos = toDos(unixPath);
        if (dos != NULL) {
            result = duplicate(dos);
            HeapFree(GetProcessHeap(), 0, dos);
        }
    }
    free(unixPath);
    return result != NULL ? result : duplicate(given);
}

/* One line, written with a single append so that lines of several writers never interleave. */
static void report(const struct Client *client, const wchar_t *action, const wchar_t *status, const wchar_t *detail)
{
    if (client->report == NULL)
        return;
    size_t length = wcslen(action) + wcslen(status) + (detail != NULL ? wcslen(detail) : 0) + 4;
    wchar_t *line = malloc(length * sizeof *line);
    if (line == NULL)
        return;
    _snwprintf(line, length, L"%ls %ls%ls%ls\n", action, status, detail != NULL ? L" " : L"",
               detail != NULL ? detail : L"");
    line[length - 1] = L'\0';
    int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, NULL, 0, NULL, NULL);
    char *bytes = size > 0 ? malloc((size_t)size) : NULL;
    if (bytes != NULL && WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, size, NULL, NULL) > 0) {
        HANDLE file = CreateFileW(client->report, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, bytes, (DWORD)(size - 1), &written, NULL);
            CloseHandle(file);
        }
    }
    free(bytes);
    free(line);
}

static void reportCode(const struct Client *client, const wchar_t *action, unsigned long code)
{
    wchar_t text[16];
    _snwprintf(text, 16, L"%lu", code);
    text[15] = L'\0';
    report(client, action, L"fail", text);
}

static void chooseFile(struct Client *client, int save)
{
    const wchar_t *action = save ? L"save-file" : L"open-file";
    wchar_t *path = calloc(DIALOG_PATH_CAPACITY, sizeof *path);
    if (path == NULL) {
        reportCode(client, action, ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    if (save)
        wcscpy(path, L"演示文档.txt");
    OPENFILENAMEW dialog;
    ZeroMemory(&dialog, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = client->window;
    dialog.lpstrFilter = L"文本文件 (*.txt)\0*.txt\0所有文件 (*.*)\0*.*\0";
    dialog.nFilterIndex = save ? 1 : 2;
    dialog.lpstrFile = path;
    dialog.nMaxFile = DIALOG_PATH_CAPACITY;
    dialog.lpstrDefExt = save ? L"txt" : NULL;
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST |
                   (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    if (save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog)) {
        report(client, action, L"ok", path);
    } else {
        DWORD error = CommDlgExtendedError();
        if (error == 0)
            report(client, action, L"cancel", NULL);
        else
            reportCode(client, action, error);
    }
    free(path);
}

static void openFolder(struct Client *client)
{
    INT_PTR result = (INT_PTR)ShellExecuteW(NULL, L"open", client->folder, NULL, NULL, SW_SHOWNORMAL);
    if (result > 32)
        report(client, L"folder", L"ok", client->folder);
    else
        reportCode(client, L"folder", (unsigned long)result);
}

static void runAction(struct Client *client, const wchar_t *name)
{
    if (wcscmp(name, L"open-file") == 0)
        chooseFile(client, 0);
    else if (wcscmp(name, L"save-file") == 0)
        chooseFile(client, 1);
    else if (wcscmp(name, L"folder") == 0)
        openFolder(client);
    else
        report(client, name, L"unknown", NULL);
}

static int isBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

static void runActions(struct Client *client)
{
    wchar_t *cursor = client->actions;
    while (cursor != NULL) {
        wchar_t *comma = wcschr(cursor, L',');
        if (comma != NULL)
            *comma = L'\0';
        while (isBlank(*cursor))
            cursor++;
        wchar_t *end = cursor + wcslen(cursor);
        while (end > cursor && isBlank(end[-1]))
            *--end = L'\0';
        if (*cursor != L'\0')
            runAction(client, cursor);
        cursor = comma != NULL ? comma + 1 : NULL;
    }
}

/* Runs work that may show a modal dialog, then closes the window if the timer asked for it
   meanwhile. */
static void runGuarded(struct Client *client, void (*work)(struct Client *))
{
    client->busy = 1;
    work(client);
    client->busy = 0;
    if (client->closeDue)
        DestroyWindow(client->window);
}

static void openFileAction(struct Client *client)
{
    chooseFile(client, 0);
}

static int scaled(int pixels)
{
    HDC screen = GetDC(NULL);
    int dpi = screen != NULL ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != NULL)
        ReleaseDC(NULL, screen);
    return MulDiv(pixels, dpi > 0 ? dpi : 96, 96);
}

static HWND addControl(HWND parent, const wchar_t *kind, const wchar_t *text, DWORD style, int x, int y, int width,
                       int height, int id, HFONT font)
{
    HWND control = CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, scaled(x), scaled(y), scaled(width),
                                   scaled(height), parent, (HMENU)(INT_PTR)id, GetModuleHandleW(NULL), NULL);
    if (control != NULL)
        SendMessageW(control, WM_SETFONT, (WPARAM)font, FALSE);
    return control;
}

/* The user's message font, which the launcher's display profile sets, so the window shows how
   the prefix renders Chinese text. */
static void createFonts(struct Client *client)
{
    NONCLIENTMETRICSW metrics;
    ZeroMemory(&metrics, sizeof metrics);
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof metrics.lfMessageFont, &metrics.lfMessageFont);
    }
    const wchar_t *points = _wgetenv(L"QELVANSTUDIO_DEMO_FONT_POINTS");
    if (points != NULL) {
        wchar_t *end = NULL;
        long value = wcstol(points, &end, 10);
        if (end != points && *end == L'\0' && value >= 1 && value <= 72) {
            HDC screen = GetDC(NULL);
            metrics.lfMessageFont.lfHeight = -MulDiv((int)value, GetDeviceCaps(screen, LOGPIXELSY), 72);
            ReleaseDC(NULL, screen);
        }
    }
    client->font = CreateFontIndirectW(&metrics.lfMessageFont);
    LOGFONTW title = metrics.lfMessageFont;
    title.lfHeight = title.lfHeight * 2;
    title.lfWeight = FW_BOLD;
    client->titleFont = CreateFontIndirectW(&title);
}

static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    struct Client *client = (struct Client *)GetWindowLongPtrW(window, GWLP_USERDATA);
    switch (message) {
    case WM_NCCREATE:
        client = (struct Client *)((CREATESTRUCTW *)lParam)->lpCreateParams;
        client->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)client);
        break;
    case WM_CREATE:
        addControl(window, L"STATIC", L"演示客户端", SS_LEFT, 24, 18, 392, 40, 0, client->titleFont);
        addControl(window, L"STATIC", L"QelvanStudio 演示程序：打开文件夹，或选择一个文件。", SS_LEFT, 24, 64, 392, 22, 0,
                   client->font);
        addControl(window, L"STATIC", client->folder, SS_LEFT | SS_PATHELLIPSIS, 24, 88, 392, 22, 0, client->font);
        addControl(window, L"BUTTON", L"打开文件夹", BS_PUSHBUTTON | WS_TABSTOP, 24, 128, 140, 34, CONTROL_OPEN_FOLDER,
                   client->font);
        addControl(window, L"BUTTON", L"打开文件", BS_PUSHBUTTON | WS_TABSTOP, 180, 128, 140, 34, CONTROL_OPEN_FILE,
                   client->font);
        return 0;
    case WM_COMMAND:
        if (client->busy)
            return 0;
        if (LOWORD(wParam) == CONTROL_OPEN_FOLDER)
            runGuarded(client, openFolder);
        else if (LOWORD(wParam) == CONTROL_OPEN_FILE)
            runGuarded(client, openFileAction);
        return 0;
    case MESSAGE_RUN_ACTIONS:
        runGuarded(client, runActions);
        return 0;
    case WM_TIMER:
        if (wParam != TIMER_CLOSE)
            break;
        KillTimer(window, TIMER_CLOSE);
        if (client->busy)
            client->closeDue = 1;
        else
            DestroyWindow(window);
        return 0;
    case WM_CLOSE:
        if (client->busy) {
            client->closeDue = 1;
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

/* The seconds in QELVANSTUDIO_DEMO_CLOSE_AFTER as milliseconds, or -1 when it holds none. */
static long closeDelay(void)
{
    const wchar_t *text = _wgetenv(L"QELVANSTUDIO_DEMO_CLOSE_AFTER");
    if (text == NULL || *text == L'\0')
        return -1;
    wchar_t *end;
    double seconds = wcstod(text, &end);
    if (*end != L'\0' || !isfinite(seconds) || seconds < 0)
        return -1;
    /* SetTimer's longest delay. */
    return seconds * 1000 >= USER_TIMER_MAXIMUM ? (long)USER_TIMER_MAXIMUM : (long)(seconds * 1000);
}

/* The folder holding this program. */
static wchar_t *ownFolder(void)
{
    DWORD capacity = MAX_PATH;
    for (;;) {
        wchar_t *path = malloc(capacity * sizeof *path);
        if (path == NULL)
            return NULL;
        DWORD length = GetModuleFileNameW(NULL, path, capacity);
        if (length == 0) {
            free(path);
            return NULL;
        }
        if (length < capacity) {
            wchar_t *slash = wcsrchr(path, L'\\');
            if (slash != NULL) {
                /* A drive's root keeps its backslash: "C:" alone is the drive's current folder. */
                slash[slash > path && slash[-1] == L':' ? 1 : 0] = L'\0';
            }
            return path;
        }
        free(path);
        capacity *= 2;
    }
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    (void)previous;
    (void)commandLine;
    struct Client client;
    ZeroMemory(&client, sizeof client);
    const wchar_t *reportPath = _wgetenv(L"QELVANSTUDIO_DEMO_REPORT");
    if (reportPath != NULL && *reportPath != L'\0')
        client.report = windowsPathOf(reportPath);
    client.actions = duplicate(_wgetenv(L"QELVANSTUDIO_DEMO_ACTIONS"));
    client.folder = ownFolder();
    if (client.folder == NULL)
        client.folder = duplicate(L"C:\\users\\Public");

    /* The shell may hand a request to an extension that needs COM on this thread. */
    HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    createFonts(&client);

    WNDCLASSEXW type;
    ZeroMemory(&type, sizeof type);
    type.cbSize = sizeof type;
    type.lpfnWndProc = windowProcedure;
    type.hInstance = instance;
    type.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    type.hIcon = LoadIconW(NULL, (LPCWSTR)IDI_APPLICATION);
    type.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    type.lpszClassName = windowClass;
    RECT frame = {0, 0, scaled(440), scaled(186)};
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    HWND window = NULL;
    if (RegisterClassExW(&type) != 0)
        window = CreateWindowExW(0, windowClass, L"QelvanStudio", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                 frame.right - frame.left, frame.bottom - frame.top, NULL, NULL, instance, &client);
    int exitCode = 1;
    if (window == NULL) {
        reportCode(&client, L"window", GetLastError());
    } else {
        ShowWindow(window, show);
        /* Painted, buttons and labels included, before the start is reported. */
        RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        report(&client, L"window", L"ok", NULL);
        if (client.actions != NULL)
            PostMessageW(window, MESSAGE_RUN_ACTIONS, 0, 0);
        /* Timer messages come after posted ones, so a delay of 0 closes after the actions. */
        long delay = closeDelay();
        if (delay >= 0)
            SetTimer(window, TIMER_CLOSE, (UINT)delay, NULL);
        MSG message;
        while (GetMessageW(&message, NULL, 0, 0) > 0) {
            if (!IsDialogMessageW(window, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        exitCode = 0;
    }

    if (client.font != NULL)
        DeleteObject(client.font);
    if (client.titleFont != NULL)
        DeleteObject(client.titleFont);
    if (SUCCEEDED(com))
        CoUninitialize();
    free(client.folder);
    free(client.actions);
    free(client.report);
    return exitCode;
}
