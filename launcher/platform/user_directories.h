#pragma once

#include <filesystem>

#include "platform/child_process.h"

namespace qelvan {

// The user's library directory: $XDG_DATA_HOME, else $HOME/.local/share. It is created when
// missing; a failure (no home, a file in the way) is thrown as a POSIX-domain Error.
std::filesystem::path userLibraryDirectory(const Environment& environment);

// The user's home directory: $HOME, else the password database's entry.
std::filesystem::path homeDirectory(const Environment& environment);

// The user's temporary directory, for the dock session: $XDG_RUNTIME_DIR, else $TMPDIR, else
// /tmp (only absolute values without a space or a colon count, as processes preload a library
// from below it). Nothing is created.
std::filesystem::path userTemporaryDirectory(const Environment& environment);

}  // namespace qelvan
