/*
 * qelvanstudio-folder-open: registered inside the Wine prefix as the open and explore command of
 * folders and as the application path of explorer.exe. A plain folder is handed to Wine's
 * winebrowser.exe, which shows it in the host's file manager; anything that is not a folder
 * (switches, shell namespace paths) goes on to Wine's own explorer.exe untouched.
 *
 * The result is the exit code alone: the program opens no window and writes nothing.
 */
#include <windows.h>
#include <wchar.h>

enum {
    EXIT_BAD_PATH = 3,          /* not a directory, or a system directory we cannot use */
    EXIT_NO_MEMORY = 8,         /* same value as ERROR_NOT_ENOUGH_MEMORY */
    EXIT_STILL_RUNNING = 258,   /* same value as WAIT_TIMEOUT */
};

/* MAX_PATH: the directory queries use buffers of this size. */
#define DIRECTORY_BUFFER 260
#define WINEBROWSER_NAME L"\\winebrowser.exe"
#define EXPLORER_NAME L"\\explorer.exe"
/* The directory plus the program name and its terminating zero must fit into 260 characters. */
#define SYSTEM_DIRECTORY_LIMIT 243
#define WINDOWS_DIRECTORY_LIMIT 245
/* How long a folder request waits for winebrowser.exe. Tests build a copy with a shorter wait
 * (-DWINEBROWSER_TIMEOUT_MS=...) so that they need not wait ten seconds for the time-out. */
#ifndef WINEBROWSER_TIMEOUT_MS
#define WINEBROWSER_TIMEOUT_MS 10000
#endif

static wchar_t *allocateCharacters(size_t count)
{
    return (wchar_t *)HeapAlloc(GetProcessHeap(), 0, count * sizeof(wchar_t));
}

static void release(void *buffer)
{
    if (buffer != NULL)
        HeapFree(GetProcessHeap(), 0, buffer);
}

static int isBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

static const wchar_t *skipBlanks(const wchar_t *text)
{
    while (isBlank(*text))
        ++text;
    return text;
}

/* "/e," or "/n", in either case: the switches explorer.exe accepts before a folder. */
static int beginsWithFolderSwitch(const wchar_t *text)
{
    return text[0] == L'/' && (text[1] == L'e' || text[1] == L'E' || text[1] == L'n' || text[1] == L'N') &&
           text[2] == L',';
}

/* Starts `application` with `arguments` and, when asked to, waits for it. The result is the
 * program's exit code, or 0 when not waiting, or the error of a failed start. */
static DWORD startProgram(const wchar_t *application, const wchar_t *arguments, BOOL wait)
{
    size_t size = wcslen(application) + wcslen(arguments) + 5;
    wchar_t *commandLine = allocateCharacters(size);
    if (commandLine == NULL)
        return EXIT_NO_MEMORY;
    _snwprintf(commandLine, size, L"\"%ls\" %ls", application, arguments);
    commandLine[size - 1] = L'\0';

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(application, commandLine, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup,
                        &process)) {
        DWORD error = GetLastError();
        release(commandLine);
        return error;
    }
    release(commandLine);
    CloseHandle(process.hThread);

    DWORD result = 0;
    if (wait) {
        if (WaitForSingleObject(process.hProcess, WINEBROWSER_TIMEOUT_MS) != WAIT_OBJECT_0)
            result = EXIT_STILL_RUNNING; /* it keeps running: the host may still be opening the folder */
        else if (!GetExitCodeProcess(process.hProcess, &result))
            result = GetLastError();
    }
    CloseHandle(process.hProcess);
    return result;
}

/* Hands the text on to Wine's explorer.exe exactly as it arrived, without waiting for it. */
static DWORD startExplorer(const wchar_t *received)
{
    wchar_t *application = allocateCharacters(DIRECTORY_BUFFER);
    if (application == NULL)
        return EXIT_NO_MEMORY;
    UINT length = GetWindowsDirectoryW(application, DIRECTORY_BUFFER);
    if (length < 1 || length > WINDOWS_DIRECTORY_LIMIT) {
        release(application);
        return EXIT_BAD_PATH;
    }
    wcscat(application, EXPLORER_NAME);
    DWORD result = startProgram(application, received, FALSE);
    release(application);
    return result;
}

/* Opens an existing directory through winebrowser.exe and waits for its answer. */
static DWORD openFolder(const wchar_t *path)
{
    DWORD needed = GetFullPathNameW(path, 0, NULL, NULL);
    if (needed == 0)
        return EXIT_BAD_PATH;
    wchar_t *absolute = allocateCharacters(needed);
    if (absolute == NULL)
        return EXIT_NO_MEMORY;
    DWORD length = GetFullPathNameW(path, needed, absolute, NULL);
    if (length == 0 || length >= needed) {
        release(absolute);
        return EXIT_BAD_PATH;
    }

    DWORD attributes = GetFileAttributesW(absolute);
    /* A double quote would end the quoted argument early and let the rest become arguments. */
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        wcschr(absolute, L'"') != NULL) {
        release(absolute);
        return EXIT_BAD_PATH;
    }
    /* A drive root ends with a backslash, which would escape the closing quote of the argument. */
    const wchar_t *suffix = absolute[length - 1] == L'\\' ? L"." : L"";

    wchar_t *application = allocateCharacters(DIRECTORY_BUFFER);
    if (application == NULL) {
        release(absolute);
        return EXIT_NO_MEMORY;
    }
    UINT directoryLength = GetSystemDirectoryW(application, DIRECTORY_BUFFER);
    if (directoryLength < 1 || directoryLength > SYSTEM_DIRECTORY_LIMIT) {
        release(application);
        release(absolute);
        return EXIT_BAD_PATH;
    }
    wcscat(application, WINEBROWSER_NAME);

    size_t argumentSize = (size_t)length + 4;
    wchar_t *argument = allocateCharacters(argumentSize);
    if (argument == NULL) {
        release(application);
        release(absolute);
        return EXIT_NO_MEMORY;
    }
    _snwprintf(argument, argumentSize, L"\"%ls%ls\"", absolute, suffix);
    argument[argumentSize - 1] = L'\0';

    DWORD result = startProgram(application, argument, TRUE);
    release(argument);
    release(application);
    release(absolute);
    return result;
}

static DWORD run(const wchar_t *received)
{
    const wchar_t *rest = skipBlanks(received);
    while (beginsWithFolderSwitch(rest))
        rest = skipBlanks(rest + 3);
    if (*rest == L'\0')
        rest = L".";
    if (rest[0] == L'/' || (rest[0] == L':' && rest[1] == L':'))
        return startExplorer(received);

    size_t length = wcslen(rest);
    while (length > 0 && isBlank(rest[length - 1]))
        --length;
    size_t start = 0;
    if (length > 1 && rest[0] == L'"' && rest[length - 1] == L'"') {
        start = 1;
        length -= 2;
    }
    wchar_t *path = allocateCharacters(length + 1);
    if (path == NULL)
        return EXIT_NO_MEMORY;
    wmemcpy(path, rest + start, length);
    path[length] = L'\0';
    DWORD result = openFolder(path);
    release(path);
    return result;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    return (int)run(commandLine != NULL ? commandLine : L"");
}
