/* A file-dialog host written from the exchange's contract alone, sharing no code with the
   launcher: the tests run the adapters against it to show they speak the contract rather than
   whatever the launcher's own host happens to accept.

     contract_host DIRECTORY SCRIPT LOG

   Every 0.2 s it rewrites DIRECTORY/file-dialog.ready (the byte 0x01, written to a temporary
   and renamed), then takes up the first request in name order: a name beginning with "fd-" and
   ending in ".request", a regular file modified less than 30 s ago and of at most 262144
   bytes, whose lease (the name + ".lease") was modified less than 10 s ago. It parses it by the
   contract, appends one line describing it to LOG, writes the active marker (name + ".active"),
   and answers with the next line of SCRIPT:
     accept INDEX PATH[|PATH...]   status accepted, these host paths
     cancel INDEX                  status cancelled
   A request it cannot parse is answered rejected and takes no script line. Responses are
   written to a temporary and renamed, then the request is removed. It runs until killed.

   LOG lines: "request operation=N flags=N index=N title=T directory=T name=T extension=T
   filters=L:P,L:P" where each text T, L, P is the hexadecimal of its UTF-8 ("-" when empty), or
   "rejected". */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAXIMUM_REQUEST 262144
#define MAXIMUM_UNITS 32768
#define MAXIMUM_FILTERS 64

static const char *directory, *script_path, *log_path;
static long script_line;

/* ---- reading a request ---- */

struct reader {
    const unsigned char *bytes;
    size_t size, at;
    int failed;
};

static uint32_t word(struct reader *r) {
    if (r->failed || r->size - r->at < 4) {
        r->failed = 1;
        return 0;
    }
    const unsigned char *b = r->bytes + r->at;
    r->at += 4;
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

struct text {
    uint16_t units[MAXIMUM_UNITS];
    size_t length;
};

static void string(struct reader *r, struct text *t) {
    const uint32_t count = word(r);
    if (r->failed || count > MAXIMUM_UNITS || (r->size - r->at) / 2 < count) {
        r->failed = 1;
        t->length = 0;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) t->units[i] = (uint16_t)(r->bytes[r->at + 2 * i] | r->bytes[r->at + 2 * i + 1] << 8);
    t->length = count;
    r->at += 2 * (size_t)count;
}

static int contains(const struct text *t, uint16_t unit) {
    for (size_t i = 0; i < t->length; ++i)
        if (t->units[i] == unit) return 1;
    return 0;
}

static int space(uint16_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

/* The contract's pattern rule: pieces split at ";", trimmed; "*" or "*.*" accepts all (the rest
   unexamined); else "*." and an extension without * ? / \ or NUL. */
static int patterns_valid(const struct text *t) {
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < t->length && t->units[end] != ';') ++end;
        size_t first = start, last = end;
        while (first < last && space(t->units[first])) ++first;
        while (last > first && space(t->units[last - 1])) --last;
        const uint16_t *p = t->units + first;
        const size_t n = last - first;
        if ((n == 1 && p[0] == '*') || (n == 3 && p[0] == '*' && p[1] == '.' && p[2] == '*')) return 1;
        if (n < 3 || p[0] != '*' || p[1] != '.') return 0;
        for (size_t i = 2; i < n; ++i)
            if (p[i] == '*' || p[i] == '?' || p[i] == '/' || p[i] == '\\' || p[i] == 0) return 0;
        if (end == t->length) return 1;
        start = end + 1;
    }
}

/* ---- writing ---- */

static void hex_of(FILE *out, const struct text *t) {
    if (!t->length) {
        fputc('-', out);
        return;
    }
    for (size_t i = 0; i < t->length; ++i) {
        uint32_t c = t->units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t->length && t->units[i + 1] >= 0xDC00 && t->units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (t->units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        unsigned char b[4];
        int n;
        if (c < 0x80) {
            b[0] = (unsigned char)c;
            n = 1;
        } else if (c < 0x800) {
            b[0] = (unsigned char)(0xC0 | c >> 6);
            b[1] = (unsigned char)(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            b[0] = (unsigned char)(0xE0 | c >> 12);
            b[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            b[2] = (unsigned char)(0x80 | (c & 0x3F));
            n = 3;
        } else {
            b[0] = (unsigned char)(0xF0 | c >> 18);
            b[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
            b[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
            b[3] = (unsigned char)(0x80 | (c & 0x3F));
            n = 4;
        }
        for (int k = 0; k < n; ++k) fprintf(out, "%02x", b[k]);
    }
}

static void put_word(unsigned char **at, uint32_t value) {
    for (int i = 0; i < 4; ++i) *(*at)++ = (unsigned char)(value >> (8 * i));
}

static void path_of(char *out, size_t size, const char *name, const char *extension) {
    snprintf(out, size, "%s/%s%s", directory, name, extension);
}

/* Writes `bytes` to `path` through a temporary renamed into place. */
static void replace(const char *path, const unsigned char *bytes, size_t size) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s/.contract-host.tmp", directory);
    FILE *file = fopen(temporary, "wb");
    if (!file) return;
    fwrite(bytes, 1, size, file);
    fclose(file);
    rename(temporary, path);
}

/* The response: magic, version, status, index, then each path's UTF-16 as count and units. */
static void respond(const char *name, uint32_t status, uint32_t index, char *paths) {
    static unsigned char bytes[1 << 20];
    unsigned char *at = bytes;
    put_word(&at, 0x51464431);
    put_word(&at, 1);
    put_word(&at, status);
    put_word(&at, index);
    unsigned char *count_at = at;
    put_word(&at, 0);
    uint32_t count = 0;
    for (char *path = paths ? strtok(paths, "|") : NULL; path; path = strtok(NULL, "|")) {
        unsigned char *length_at = at;
        put_word(&at, 0);
        uint32_t units = 0;
        for (const unsigned char *p = (const unsigned char *)path; *p;) {
            uint32_t c = *p;
            int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            if (extra) c &= 0x3F >> extra;
            ++p;
            for (int k = 0; k < extra && *p; ++k) c = c << 6 | (*p++ & 0x3F);
            if (c >= 0x10000) {
                c -= 0x10000;
                const uint32_t pair[2] = {0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)};
                for (int k = 0; k < 2; ++k) {
                    *at++ = (unsigned char)pair[k];
                    *at++ = (unsigned char)(pair[k] >> 8);
                }
                units += 2;
            } else {
                *at++ = (unsigned char)c;
                *at++ = (unsigned char)(c >> 8);
                ++units;
            }
        }
        unsigned char *back = length_at;
        put_word(&back, units);
        ++count;
    }
    put_word(&count_at, count);
    char response[4096];
    path_of(response, sizeof response, name, ".response");
    replace(response, bytes, (size_t)(at - bytes));
}

/* ---- one request ---- */

static double age_of(const char *path, int *regular) {
    struct stat status;
    if (lstat(path, &status) != 0) {
        *regular = 0;
        return 1e9;
    }
    *regular = S_ISREG(status.st_mode);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (double)(now.tv_sec - status.st_mtim.tv_sec) + (now.tv_nsec - status.st_mtim.tv_nsec) / 1e9;
}

/* The next line of the script (static storage), or NULL when it has none. */
static char *next_script_line(void) {
    static char line[1 << 16];
    FILE *file = fopen(script_path, "r");
    if (!file) return NULL;
    long index = 0;
    char *found = NULL;
    while (fgets(line, sizeof line, file)) {
        if (index++ == script_line) {
            line[strcspn(line, "\r\n")] = 0;
            found = line;
            break;
        }
    }
    fclose(file);
    if (found) ++script_line;
    return found;
}

static struct text title, folder, name, extension, labels[MAXIMUM_FILTERS], patterns[MAXIMUM_FILTERS];

/* 1 when a panel was "shown" for the request, so the tick ends; 0 when it was passed over or
   rejected and the next may be taken up. */
static int serve(const char *file_name) {
    char path[4096], lease[4096];
    path_of(path, sizeof path, file_name, "");
    path_of(lease, sizeof lease, file_name, ".lease");
    int regular = 0, lease_regular = 0;
    if (age_of(path, &regular) >= 30 || !regular || age_of(lease, &lease_regular) >= 10 || !lease_regular) return 0;
    static unsigned char bytes[MAXIMUM_REQUEST + 1];
    FILE *file = fopen(path, "rb");
    if (!file) return 0;
    const size_t size = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    if (size > MAXIMUM_REQUEST) return 0;

    struct reader r = {bytes, size, 0, 0};
    int valid = word(&r) == 0x51464431 && word(&r) == 1;
    const uint32_t operation = word(&r), flags = word(&r), index = word(&r);
    valid = valid && !r.failed && operation < 3 && flags < 16;
    uint32_t count = 0;
    if (valid) {
        string(&r, &title);
        string(&r, &folder);
        string(&r, &name);
        string(&r, &extension);
        valid = !r.failed && !contains(&title, 0) && !contains(&folder, 0) && !contains(&name, 0) &&
                !contains(&extension, 0) && (!folder.length || folder.units[0] == '/') && !contains(&name, '/') &&
                !contains(&name, '\\');
    }
    if (valid) {
        count = word(&r);
        valid = !r.failed && count <= MAXIMUM_FILTERS;
    }
    for (uint32_t i = 0; valid && i < count; ++i) {
        string(&r, &labels[i]);
        string(&r, &patterns[i]);
        valid = !r.failed && patterns_valid(&patterns[i]);
    }
    valid = valid && r.at == size;

    FILE *log = fopen(log_path, "a");
    if (!valid) {
        if (log) fputs("rejected\n", log);
        if (log) fclose(log);
        respond(file_name, 2, 0, NULL);
        unlink(path);
        return 0;
    }
    if (log) {
        fprintf(log, "request operation=%u flags=%u index=%u title=", operation, flags, index);
        hex_of(log, &title);
        fputs(" directory=", log);
        hex_of(log, &folder);
        fputs(" name=", log);
        hex_of(log, &name);
        fputs(" extension=", log);
        hex_of(log, &extension);
        fputs(" filters=", log);
        for (uint32_t i = 0; i < count; ++i) {
            if (i) fputc(',', log);
            hex_of(log, &labels[i]);
            fputc(':', log);
            hex_of(log, &patterns[i]);
        }
        if (!count) fputc('-', log);
        fputc('\n', log);
        fclose(log);
    }
    char active[4096];
    path_of(active, sizeof active, file_name, ".active");
    replace(active, (const unsigned char *)"\1", 1);

    char *line = next_script_line();
    if (line && !strncmp(line, "accept ", 7)) {
        char *rest = line + 7;
        const uint32_t chosen = (uint32_t)strtoul(rest, &rest, 10);
        while (*rest == ' ') ++rest;
        respond(file_name, 1, chosen, rest);
    } else {
        respond(file_name, 0, line && !strncmp(line, "cancel ", 7) ? (uint32_t)strtoul(line + 7, NULL, 10) : index,
                NULL);
    }
    unlink(path);
    return 1;
}

static int by_name(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: contract_host DIRECTORY SCRIPT LOG\n", stderr);
        return 2;
    }
    directory = argv[1];
    script_path = argv[2];
    log_path = argv[3];
    for (;;) {
        char ready[4096];
        snprintf(ready, sizeof ready, "%s/file-dialog.ready", directory);
        replace(ready, (const unsigned char *)"\1", 1);
        DIR *listing = opendir(directory);
        char *names[4096];
        size_t count = 0;
        for (struct dirent *entry; listing && (entry = readdir(listing)) && count < 4096;) {
            const size_t length = strlen(entry->d_name);
            if (!strncmp(entry->d_name, "fd-", 3) && length > 11 && !strcmp(entry->d_name + length - 8, ".request"))
                names[count++] = strdup(entry->d_name);
        }
        if (listing) closedir(listing);
        qsort(names, count, sizeof *names, by_name);
        for (size_t i = 0; i < count && !serve(names[i]); ++i) {
        }
        for (size_t i = 0; i < count; ++i) free(names[i]);
        struct timespec pause = {0, 200 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
}
