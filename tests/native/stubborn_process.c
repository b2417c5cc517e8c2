/* A process that ignores the polite termination signal and waits, as a Wine helper caught
 * half-started does. It gives up by itself after two minutes, so a test that fails to end it
 * leaves nothing behind for long. */
#include <signal.h>
#include <unistd.h>

int main(void) {
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    for (int i = 0; i < 120; ++i) sleep(1);
    return 0;
}
