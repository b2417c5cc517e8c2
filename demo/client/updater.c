/* The demo client's updater, shipped as the bundle's updater seed "autoupdate.exe": it installs
   the client's main program "qelvanstudio.exe" beside itself when it is missing (the program
   is carried inside the updater as the RCDATA resource CLIENT_PROGRAM), starts it without
   waiting, and exits with 0. An existing "qelvanstudio.exe" is never replaced.

   When QELVANSTUDIO_DEMO_UPDATER_EXIT holds a decimal number, the updater exits with that code
   at once, installing and starting nothing (the failure path of a real updater).

   Exit codes: 0 the client was started; 1 it could not be installed; 2 it could not be
   started; otherwise the code asked for. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "updater_resource.h"

enum { EXIT_STARTED = 0, EXIT_INSTALL_FAILED = 1, EXIT_START_FAILED = 2 };

/* The code in QELVANSTUDIO_DEMO_UPDATER_EXIT; false when it holds no decimal number. */
static BOOL requestedExit(UINT *code)
{
    const wchar_t *text = _wgetenv(L"QELVANSTUDIO_DEMO_UPDATER_EXIT");
    if (text == NULL)
        return FALSE;
    const wchar_t *digit = text[0] == L'-' ? text + 1 : text;
    if (*digit == L'\0')
        return FALSE;
    for (const wchar_t *c = digit; *c != L'\0'; c++)
        if (*c < L'0' || *c > L'9')
            return FALSE;
    wchar_t *end;
    long long value = wcstoll(text, &end, 10);
    if (value < -2147483648LL || value > 4294967295LL)
        return FALSE;
    *code = (UINT)value;
    return TRUE;
}

/* This program's full path, or NULL. */
static wchar_t *ownPath(void)
{
    DWORD capacity = MAX_PATH;
    for (;;) {
        wchar_t *path = malloc(capacity * sizeof *path);
        if (path == NULL)
            return NULL;
        DWORD length = GetModuleFileNameW(NULL, path, capacity);
        if (length > 0 && length < capacity)
            return path;
        free(path);
        if (length == 0)
            return NULL;
        capacity *= 2;
    }
}

/* `folder` (ending in a backslash) followed by `name`, or NULL. */
static wchar_t *joined(const wchar_t *folder, size_t folderLength, const wchar_t *name)
{
    size_t length = folderLength + wcslen(name) + 1;
    wchar_t *path = malloc(length * sizeof *path);
    if (path != NULL) {
        wmemcpy(path, folder, folderLength);
        wcscpy(path + folderLength, name);
    }
    return path;
}

static BOOL writeAll(HANDLE file, const BYTE *bytes, DWORD size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, bytes, size, &written, NULL) || written == 0)
            return FALSE;
        bytes += written;
        size -= written;
    }
    return TRUE;
}

/* Writes the embedded client to a temporary file in the target's folder and moves it into
   place without replacing anything, so a cut-off run leaves no half-written program under the
   client's name. Another updater that installed it first counts as success. */
static BOOL installClient(const wchar_t *target, const wchar_t *folder, size_t folderLength)
{
    HRSRC found = FindResourceW(NULL, MAKEINTRESOURCEW(CLIENT_PROGRAM), (LPCWSTR)RT_RCDATA);
    HGLOBAL loaded = found != NULL ? LoadResource(NULL, found) : NULL;
    const BYTE *bytes = loaded != NULL ? LockResource(loaded) : NULL;
    DWORD size = found != NULL ? SizeofResource(NULL, found) : 0;
    if (bytes == NULL || size == 0)
        return FALSE;

    wchar_t name[64];
    _snwprintf(name, 64, L"qelvanstudio.exe.%lu.partial", (unsigned long)GetCurrentProcessId());
    name[63] = L'\0';
    wchar_t *temporary = joined(folder, folderLength, name);
    if (temporary == NULL)
        return FALSE;
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    BOOL written = file != INVALID_HANDLE_VALUE && writeAll(file, bytes, size) && FlushFileBuffers(file);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    BOOL installed = written && MoveFileExW(temporary, target, MOVEFILE_WRITE_THROUGH);
    if (!installed) {
        DWORD error = GetLastError();
        installed = written && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) &&
                    GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES;
        DeleteFileW(temporary);
    }
    free(temporary);
    return installed;
}

static BOOL startClient(const wchar_t *program, const wchar_t *folder)
{
    size_t length = wcslen(program) + 3;
    wchar_t *commandLine = malloc(length * sizeof *commandLine);
    if (commandLine == NULL)
        return FALSE;
    _snwprintf(commandLine, length, L"\"%ls\"", program);
    commandLine[length - 1] = L'\0';
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    BOOL started = CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, folder, &startup, &process);
    if (started) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    free(commandLine);
    return started;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    UINT code;
    if (requestedExit(&code))
        return (int)code;

    wchar_t *self = ownPath();
    wchar_t *slash = self != NULL ? wcsrchr(self, L'\\') : NULL;
    if (slash == NULL) {
        free(self);
        return EXIT_INSTALL_FAILED;
    }
    /* The folder with its backslash, and the same folder as a current directory. */
    size_t folderLength = (size_t)(slash - self) + 1;
    wchar_t *client = joined(self, folderLength, L"qelvanstudio.exe");
    wchar_t *folder = joined(self, folderLength, L"");
    if (folder != NULL && folderLength > 1 && folder[folderLength - 2] != L':')
        folder[folderLength - 1] = L'\0';
    int result = EXIT_STARTED;
    if (client == NULL || folder == NULL)
        result = EXIT_INSTALL_FAILED;
    else if (GetFileAttributesW(client) == INVALID_FILE_ATTRIBUTES && !installClient(client, self, folderLength))
        result = EXIT_INSTALL_FAILED;
    else if (!startClient(client, folder))
        result = EXIT_START_FAILED;
    free(folder);
    free(client);
    free(self);
    return result;
}
