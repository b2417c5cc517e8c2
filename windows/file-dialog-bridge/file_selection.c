#include "file_selection.h"

static int separator(qfd_unit c) { return c == '\\' || c == '/'; }

size_t qfd_name_offset(struct qfd_text path) {
    size_t offset = 0;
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
