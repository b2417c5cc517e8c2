/* Test stand-in for a Windows program: appends the command line it was started with, as
 * UTF-8 and followed by a line feed, to the file named by QELVAN_RECORD_FILE, and exits 0.
 * With QELVAN_RECORD_DELAY_MS it first sleeps that many milliseconds, to play a program that
 * takes long. Exit code 2 when the variable is missing or the file cannot be written. */
#include <windows.h>
#include <stdlib.h>

int wmain(void)
{
    const wchar_t *target = _wgetenv(L"QELVAN_RECORD_FILE");
    if (target == NULL)
        return 2;
    const wchar_t *delay = _wgetenv(L"QELVAN_RECORD_DELAY_MS");
    if (delay != NULL)
        Sleep((DWORD)_wtoi(delay));
    const wchar_t *commandLine = GetCommandLineW();
    int size = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, NULL, 0, NULL, NULL);
    char *text = (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)size + 1);
    if (text == NULL)
        return 2;
    WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, text, size, NULL, NULL);
    text[size - 1] = '\n';
    HANDLE file = CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text, (DWORD)size, &written, NULL);
    CloseHandle(file);
    return ok && written == (DWORD)size ? 0 : 2;
}
