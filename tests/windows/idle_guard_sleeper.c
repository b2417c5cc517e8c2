/* A windowless client: it only waits, for the number of seconds given (600 by default), so
   that a test can see a program other than Wine's helpers holding a prefix. */
#include <stdlib.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    DWORD seconds = argc > 1 ? (DWORD)_wtoi(argv[1]) : 600;
    Sleep(seconds * 1000);
    return 0;
}
