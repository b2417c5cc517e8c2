/* A quick stand-in for the client's updater, for tests that only need a seed to copy or a
   Windows program that ends at once: windowless, it exits at once with 0. The bundle ships the
   demo client's updater (demo/client/) instead. */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    return 0;
}
