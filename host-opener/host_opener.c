/* The host's opener as Wine's processes find it: installed as "xdg-open" beside the engine's
   loader, whose directory comes first on the PATH the launcher gives Wine, so winebrowser runs
   it in place of the real one. Wine's processes pass their whole Unix environment on (the
   forced locale, LOCPATH, the preloaded dock bridge, WINEPREFIX, the launcher's settings and
   Wine's own loader variables), and a file manager started from here would keep it for life.
   This program replaces that environment with the user's own, which the launcher recorded in
   QELVANSTUDIO_HOST_ENVIRONMENT, and then runs the first program of its own name on the user's
   PATH (itself skipped) with the same arguments.

   The record: "NAME=VALUE" entries joined by ",", each byte outside A-Z a-z 0-9 and
   "-._~/:=@+" written as "%" and two hexadecimal digits. Without a record (a Wine process the
   launcher did not start) the environment passes unchanged; a record that cannot be read does
   too, with a line on standard error, so the folder still opens. QELVANSTUDIO_ variables never
   pass. Exit status 127 when no such program is found; otherwise the program's own. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define RECORD_VARIABLE "QELVANSTUDIO_HOST_ENVIRONMENT"
#define OWN_PREFIX "QELVANSTUDIO_"

extern char **environ;

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* Decodes one entry of `length` bytes into a fresh string; NULL when it is malformed (a bad
   escape, an escaped NUL, no "=" after a non-empty name). */
static char *decodeEntry(const char *text, size_t length)
{
    char *entry = malloc(length + 1);
    if (entry == NULL)
        return NULL;
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '%') {
            entry[out++] = text[i];
            continue;
        }
        int high = i + 2 < length ? hexValue(text[i + 1]) : -1;
        int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            free(entry);
            return NULL;
        }
        entry[out++] = (char)(high * 16 + low);
        i += 2;
    }
    entry[out] = '\0';
    char *equals = strchr(entry, '=');
    if (equals == NULL || equals == entry) {
        free(entry);
        return NULL;
    }
    return entry;
}

/* The environment the record describes, NULL-terminated; NULL when the record is malformed. */
static char **decodeRecord(const char *record)
{
    size_t count = 1;
    for (const char *p = record; *p; ++p)
        count += *p == ',';
    char **environment = calloc(count + 1, sizeof *environment);
    if (environment == NULL)
        return NULL;
    size_t used = 0;
    const char *start = record;
    while (*start != '\0') {
        const char *end = strchr(start, ',');
        size_t length = end != NULL ? (size_t)(end - start) : strlen(start);
        char *entry = decodeEntry(start, length);
        if (entry == NULL) {
            for (size_t i = 0; i < used; ++i)
                free(environment[i]);
            free(environment);
            return NULL;
        }
        if (strncmp(entry, OWN_PREFIX, strlen(OWN_PREFIX)) == 0)
            free(entry);
        else
            environment[used++] = entry;
        if (end == NULL)
            break;
        start = end + 1;
    }
    environment[used] = NULL;
    return environment;
}

/* The current environment without the launcher's own variables. */
static char **withoutOwnVariables(void)
{
    size_t count = 0;
    while (environ[count] != NULL)
        ++count;
    char **environment = calloc(count + 1, sizeof *environment);
    if (environment == NULL)
        return environ;
    size_t used = 0;
    for (size_t i = 0; i < count; ++i)
        if (strncmp(environ[i], OWN_PREFIX, strlen(OWN_PREFIX)) != 0)
            environment[used++] = environ[i];
    environment[used] = NULL;
    return environment;
}

static const char *valueIn(char **environment, const char *name)
{
    size_t length = strlen(name);
    for (size_t i = 0; environment[i] != NULL; ++i)
        if (strncmp(environment[i], name, length) == 0 && environment[i][length] == '=')
            return environment[i] + length + 1;
    return NULL;
}

int main(int argc, char **argv)
{
    (void)argc;
    const char *slash = strrchr(argv[0], '/');
    const char *name = slash != NULL ? slash + 1 : argv[0];

    char **environment;
    const char *record = getenv(RECORD_VARIABLE);
    if (record == NULL) {
        environment = withoutOwnVariables();
    } else if ((environment = decodeRecord(record)) == NULL) {
        fprintf(stderr, "%s: the recorded host environment cannot be read; passing Wine's on\n", name);
        environment = withoutOwnVariables();
    }

    /* This very program may sit on the user's PATH too (a launcher started from a Wine
       process); it is told apart by its file, not its name. */
    struct stat self;
    int knowsSelf = stat("/proc/self/exe", &self) == 0;

    const char *path = valueIn(environment, "PATH");
    if (path == NULL)
        path = "/usr/local/bin:/usr/bin:/bin";
    int lastError = ENOENT;
    const char *directory = path;
    for (;;) {
        const char *end = strchr(directory, ':');
        size_t length = end != NULL ? (size_t)(end - directory) : strlen(directory);
        char candidate[PATH_MAX];
        /* An empty entry is the current directory, as for execvp. */
        int written = length == 0 ? snprintf(candidate, sizeof candidate, "%s", name)
                                  : snprintf(candidate, sizeof candidate, "%.*s/%s", (int)length, directory, name);
        struct stat found;
        if (written > 0 && (size_t)written < sizeof candidate && stat(candidate, &found) == 0 &&
            S_ISREG(found.st_mode) && !(knowsSelf && found.st_dev == self.st_dev && found.st_ino == self.st_ino)) {
            execve(candidate, argv, environment);
            lastError = errno;
        }
        if (end == NULL)
            break;
        directory = end + 1;
    }
    fprintf(stderr, "%s: no host program of that name on PATH (%s)\n", name, strerror(lastError));
    return 127;
}
