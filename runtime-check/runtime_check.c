/* Starts only where x86-64 code can run; that it starts at all is the answer. */
#include <string.h>

int main(int argc, char **argv) {
    return (argc == 2 && strcmp(argv[1], "--check") == 0) ? 0 : 64;
}
