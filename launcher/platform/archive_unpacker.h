#pragma once

#include <filesystem>
#include <string>

namespace qelvan::domains {
inline constexpr const char* archive = "QelvanStudio.Archive";
}  // namespace qelvan::domains

namespace qelvan::archives {

// Unpacks the xz-compressed tar archive at `archive` into the existing, empty directory
// `destination`, which must be a real path (no symbolic link in it). Every entry must lie in
// the one top-level directory `topLevel` (a single path component); only directories, regular
// files, hard links among them and symbolic links are taken. An absolute path, a ".."
// component, an entry that would be written through a symbolic link, an entry of another kind
// or a damaged archive stops the unpacking with an error of the domain domains::archive (its
// underlying error the library's English text); whatever was unpacked until then stays for the
// caller to remove. Permission bits are kept without set-id and sticky bits; the owner is the
// unpacking user.
void unpackTarXz(const std::filesystem::path& archive, const std::filesystem::path& destination,
                 const std::string& topLevel);

}  // namespace qelvan::archives
