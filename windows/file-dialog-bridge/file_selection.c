/*
 * Works out name, extension and directory positions by scanning UTF-16 units, without touching the
 * file system or allocating: results are offsets, lengths, clamped indexes or views into the
 * caller's text. qfd_name_offset is the base, and the extension, common-directory and
 * save-extension functions start from the offset it returns. qfd_save_extension also uses the
 * clamped filter index to pick the pattern list it searches.
 */
#include "file_selection.h"

static int separator(qfd_unit c) { return c == '\\' || c == '/'; }

size_t qfd_name_offset(struct qfd_text path) {
    size_t offset = 0;
    /* The last match wins. A colon counts at index 1 alone, so "Z:a.txt" gives 2. */
    for (size_t i = 0; i < path.length; ++i)
        if (separator(path.units[i]) || (i == 1 && path.units[i] == ':')) offset = i + 1;
    return offset;
}

size_t qfd_extension_offset(struct qfd_text path) {
    const size_t name = qfd_name_offset(path);
    for (size_t i = path.length; i > name; --i) {
        if (path.units[i - 1] == '.') return i == path.length ? 0 : i;
    }
    return path.length;
}

size_t qfd_common_directory(const struct qfd_text *paths, size_t count) {
    if (!count) return 0;
    /* The shared prefix of the directories, cut back to its last separator. */
    size_t shared = qfd_name_offset(paths[0]);
    /* Each path can only shorten the prefix. For "Z:\ab\x" and "Z:\ac\y" the units match up to 4
       ("Z:\a"), the cut back to a separator leaves 3, and the drive root is returned whole. */
    for (size_t p = 1; p < count; ++p) {
        const size_t directory = qfd_name_offset(paths[p]);
        size_t i = 0;
        while (i < shared && i < directory && paths[p].units[i] == paths[0].units[i]) ++i;
        shared = i;
    }
    while (shared > 0 && !separator(paths[0].units[shared - 1])) --shared;
    if (shared == 0) return 0;
    /* "Z:\" keeps its backslash; "Z:\dir\" loses it. */
    if (shared >= 2 && paths[0].units[shared - 2] == ':') return shared;
    return shared - 1;
}

uint32_t qfd_clamped_filter_index(uint32_t index, size_t count) {
    if (count == 0) return index;
    if (index == 0) return 1;
    return index > count ? (uint32_t)count : index;
}

static int blank(qfd_unit c) { return c == ' ' || c == '\t'; }

/* The first "*.ext" piece of a pattern list whose extension is concrete (no wildcard). */
static struct qfd_text first_extension(struct qfd_text patterns) {
    size_t start = 0;
    while (start < patterns.length) {
        size_t end = start;
        while (end < patterns.length && patterns.units[end] != ';') ++end;
        size_t first = start, last = end;
        while (first < last && blank(patterns.units[first])) ++first;
        while (last > first && blank(patterns.units[last - 1])) --last;
        /* Three units are the least that fit "*." and one more character. "*.*" passes this test
           but fails the wildcard check, and the scan moves to the next piece. */
        if (last - first >= 3 && patterns.units[first] == '*' && patterns.units[first + 1] == '.') {
            int concrete = 1;
            for (size_t i = first + 2; i < last; ++i)
                if (patterns.units[i] == '*' || patterns.units[i] == '?') concrete = 0;
            if (concrete) {
                struct qfd_text extension = {patterns.units + first + 2, last - first - 2};
                return extension;
            }
        }
        start = end + 1;
    }
    struct qfd_text none = {NULL, 0};
    return none;
}

struct qfd_text qfd_save_extension(struct qfd_text path, const struct qfd_filter *filters, size_t count,
                                   uint32_t index, struct qfd_text default_extension) {
    struct qfd_text none = {NULL, 0};
    if (!default_extension.length) return none;
    for (size_t i = qfd_name_offset(path); i < path.length; ++i)
        if (path.units[i] == '.') return none;
    if (count) {
        /* Clamping gives 1..count here, so subtracting 1 stays inside the array. */
        const struct qfd_text extension = first_extension(filters[qfd_clamped_filter_index(index, count) - 1].patterns);
        if (extension.length) return extension;
    }
    return default_extension;
}
