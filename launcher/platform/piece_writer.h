#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.h"

namespace qelvan::files {

// Like writeFileAtomically, for a file given as consecutive pieces: the pieces are written
// in order with scattered writes, so a large text that differs from one already in memory in
// a few places is never copied into one buffer. Fails with the POSIX error of the step that
// failed; nothing partial is left behind.
void writePiecesAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                           unsigned mode = 0644);

}  // namespace qelvan::files
