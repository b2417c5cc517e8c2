#include "core/entry.h"

#include <cstdio>

namespace qelvan {

int runEntry(int, char**) {
    std::fputs("QelvanStudio Launcher: not built yet\n", stderr);
    return 1;
}

}  // namespace qelvan
