/* The other end of a local socket for the tests of the reopen channel, optionally as another
   user (it must start as root for that):

     local_socket_peer [--as-user UID] send SOCKET TEXT OUTPUT
       Connects to SOCKET, writes TEXT (a "\n" in it stands for a line break), and writes to the
       file OUTPUT whatever comes back until the other end closes or two seconds pass. Exit 0
       when it connected, 2 when it could not.

     local_socket_peer flood SOCKET COUNT OUTPUT
       Opens COUNT connections to SOCKET that send nothing (raising its own descriptor limit
       as far as it may) and keeps them, then connects once more, sends "reopen\n" and writes
       to OUTPUT "connected N" (how many of the COUNT connected) and, on a line of its own,
       whatever came back as above. Exit 0 when the last connection was made.

     local_socket_peer [--as-user UID] serve SOCKET LOCKFILE REPLY OUTPUT
       Takes LOCKFILE (created, flock'ed) and listens at SOCKET (what is there is removed; the
       socket is left open to everyone), writes "ready" to the file OUTPUT and then, for each
       connection, reads one line (two seconds at most), adds "got " and the line to OUTPUT,
       writes REPLY (with "\n" as above; "-" writes nothing) and closes. It gives up by itself
       after 60 seconds. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static void unescape(char *text) {
    char *out = text;
    for (const char *in = text; *in; ++in) {
        if (in[0] == '\\' && in[1] == 'n') {
            *out++ = '\n';
            ++in;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
}

static int address_of(const char *path, struct sockaddr_un *address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address->sun_path) return -1;
    strcpy(address->sun_path, path);
    return 0;
}

/* Reads into `buffer` until a line break, end of file or `milliseconds`; the length read. */
static size_t read_for(int fd, char *buffer, size_t size, int milliseconds, int stop_at_line) {
    size_t length = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (length + 1 < size) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= milliseconds) break;
        struct pollfd watch = {fd, POLLIN, 0};
        if (poll(&watch, 1, (int)(milliseconds - elapsed)) <= 0) break;
        ssize_t got = read(fd, buffer + length, size - 1 - length);
        if (got <= 0) break;
        length += (size_t)got;
        if (stop_at_line && memchr(buffer, '\n', length)) break;
    }
    buffer[length] = 0;
    return length;
}

static FILE *output;

static int send_text(const char *path, char *text) {
    struct sockaddr_un address;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || address_of(path, &address) != 0 ||
        connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        perror("connect");
        return 2;
    }
    unescape(text);
    if (write(fd, text, strlen(text)) < 0) perror("write");
    char answer[256];
    size_t length = read_for(fd, answer, sizeof answer, 2000, 0);
    fwrite(answer, 1, length, output);
    close(fd);
    return 0;
}

static int connect_to(const char *path) {
    struct sockaddr_un address;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (address_of(path, &address) != 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static int flood(const char *path, long count) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    long connected = 0;
    for (long i = 0; i < count; ++i)
        if (connect_to(path) >= 0) ++connected; /* kept open until the process ends */
    fprintf(output, "connected %ld\n", connected);
    fflush(output);
    int fd = connect_to(path);
    if (fd < 0) {
        perror("connect");
        return 2;
    }
    if (write(fd, "reopen\n", 7) < 0) perror("write");
    char answer[256];
    size_t length = read_for(fd, answer, sizeof answer, 2000, 0);
    fwrite(answer, 1, length, output);
    return 0;
}

static int serve(const char *path, const char *lock_path, char *reply) {
    int lock = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        perror("lock");
        return 1;
    }
    struct sockaddr_un address;
    unlink(path);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || address_of(path, &address) != 0 ||
        bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || chmod(path, 0777) != 0 ||
        listen(listener, 16) != 0) {
        perror("listen");
        return 1;
    }
    if (strcmp(reply, "-") == 0) reply[0] = 0;
    unescape(reply);
    fprintf(output, "ready\n");
    fflush(output);
    time_t end = time(NULL) + 60;
    while (time(NULL) < end) {
        struct pollfd watch = {listener, POLLIN, 0};
        if (poll(&watch, 1, 500) <= 0) continue;
        int peer = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (peer < 0) continue;
        char line[256];
        read_for(peer, line, sizeof line, 2000, 1);
        fprintf(output, "got %s", line);
        if (!strchr(line, '\n')) fprintf(output, "\n");
        fflush(output);
        if (reply[0] && write(peer, reply, strlen(reply)) < 0) perror("write");
        close(peer);
    }
    return 0;
}

int main(int argc, char **argv) {
    int first = 1;
    long user = -1;
    if (argc > 2 && strcmp(argv[1], "--as-user") == 0) {
        user = strtol(argv[2], NULL, 10);
        first = 3;
    }
    const int arguments = argc - first;
    const int sending = arguments == 4 && strcmp(argv[first], "send") == 0;
    const int serving = arguments == 5 && strcmp(argv[first], "serve") == 0;
    const int flooding = arguments == 4 && strcmp(argv[first], "flood") == 0;
    if (!sending && !serving && !flooding) {
        fprintf(stderr, "usage: local_socket_peer [--as-user UID] send SOCKET TEXT OUTPUT\n"
                        "       local_socket_peer flood SOCKET COUNT OUTPUT\n"
                        "       local_socket_peer [--as-user UID] serve SOCKET LOCKFILE REPLY OUTPUT\n");
        return 64;
    }
    /* A peer cut off before it wrote is told so by write's error, not killed. */
    signal(SIGPIPE, SIG_IGN);
    /* Opened before the user changes, so the output's directory need not be the other user's. */
    output = fopen(argv[argc - 1], "w");
    if (!output) {
        perror(argv[argc - 1]);
        return 1;
    }
    if (user >= 0 && (setgroups(0, NULL) != 0 || setgid((gid_t)user) != 0 || setuid((uid_t)user) != 0)) {
        perror("--as-user");
        return 1;
    }
    if (sending) return send_text(argv[first + 1], argv[first + 2]);
    if (flooding) return flood(argv[first + 1], strtol(argv[first + 2], NULL, 10));
    return serve(argv[first + 1], argv[first + 2], argv[first + 3]);
}
