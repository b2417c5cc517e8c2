/* Test driver: starts QELVAN_RUN_APPLICATION with exactly the command line in
 * QELVAN_RUN_COMMAND_LINE (program name included), in the directory QELVAN_RUN_DIRECTORY when
 * that is set, waits for it, writes its exit code in decimal to the file QELVAN_RUN_EXIT_CODE_FILE
 * and exits with it. Wine's own command line would quote the text, and the Unix exit status
 * keeps only 8 bits of the code; environment variables and a file carry both unchanged.
 * Exit code 9009 when the variables are missing, 9010 when the program cannot be started. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

int wmain(void)
{
    const wchar_t *application = _wgetenv(L"QELVAN_RUN_APPLICATION");
    const wchar_t *given = _wgetenv(L"QELVAN_RUN_COMMAND_LINE");
    const wchar_t *directory = _wgetenv(L"QELVAN_RUN_DIRECTORY");
    const wchar_t *result = _wgetenv(L"QELVAN_RUN_EXIT_CODE_FILE");
    if (application == NULL || given == NULL || result == NULL)
        return 9009;
    /* CreateProcessW may write into the command line, so it gets a copy of its own. */
    wchar_t *commandLine = _wcsdup(given);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (commandLine == NULL ||
        !CreateProcessW(application, commandLine, NULL, NULL, FALSE, 0, NULL, directory, &startup, &process))
        return 9010;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 9010;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    free(commandLine);

    FILE *file = _wfopen(result, L"w");
    if (file == NULL)
        return 9009;
    fprintf(file, "%lu\n", (unsigned long)code);
    fclose(file);
    return (int)code;
}
