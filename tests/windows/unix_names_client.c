/* Test stand-in for the client, started by the launcher as its updater: reports, as UTF-8 lines
 * appended to the file QELVAN_REPORT_FILE names (a Windows path), what reached it from the Unix
 * side and what it could do with a Unix folder:
 *   command-line TEXT      its command line
 *   folder TEXT            QELVAN_LIST_FOLDER as the environment gave it (a Windows path)
 *   entry NAME             each name in that folder (FindFirstFileW/FindNextFileW)
 *   list-failed CODE       when the folder could not be listed
 *   open CODE              ShellExecuteW's "open" of the folder, when QELVAN_OPEN_FOLDER is set
 * Exit code 0, or 2 when the report cannot be written. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static HANDLE report;

static int line(const wchar_t *key, const wchar_t *value)
{
    wchar_t buffer[4096];
    _snwprintf(buffer, sizeof buffer / sizeof buffer[0] - 1, L"%ls %ls\n", key, value);
    buffer[sizeof buffer / sizeof buffer[0] - 1] = 0;
    char bytes[4 * 4096];
    int size = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, bytes, sizeof bytes, NULL, NULL);
    if (size <= 1)
        return 0;
    DWORD written = 0;
    return WriteFile(report, bytes, (DWORD)(size - 1), &written, NULL) && written == (DWORD)(size - 1);
}

int wmain(void)
{
    const wchar_t *target = _wgetenv(L"QELVAN_REPORT_FILE");
    if (target == NULL)
        return 2;
    report = CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (report == INVALID_HANDLE_VALUE)
        return 2;
    int ok = line(L"command-line", GetCommandLineW());
    const wchar_t *folder = _wgetenv(L"QELVAN_LIST_FOLDER");
    if (folder != NULL) {
        ok = ok && line(L"folder", folder);
        wchar_t pattern[MAX_PATH + 4];
        _snwprintf(pattern, MAX_PATH + 3, L"%ls\\*", folder);
        pattern[MAX_PATH + 3] = 0;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern, &found);
        if (search == INVALID_HANDLE_VALUE) {
            wchar_t code[16];
            _snwprintf(code, 15, L"%lu", GetLastError());
            code[15] = 0;
            ok = ok && line(L"list-failed", code);
        } else {
            do {
                if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
                    ok = ok && line(L"entry", found.cFileName);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        if (_wgetenv(L"QELVAN_OPEN_FOLDER") != NULL) {
            INT_PTR result = (INT_PTR)ShellExecuteW(NULL, L"open", folder, NULL, NULL, SW_SHOWNORMAL);
            wchar_t code[32];
            _snwprintf(code, 31, L"%lld", (long long)result);
            code[31] = 0;
            ok = ok && line(L"open", code);
        }
    }
    CloseHandle(report);
    return ok ? 0 : 2;
}
