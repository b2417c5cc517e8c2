#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/file_identity.h"

namespace qelvan {

// A whole file as a read-only mapping: its bytes come straight from the page cache instead of
// being copied into fresh memory, which for the engine's modules (tens of megabytes, read on
// every start) costs more than hashing them. Only for files nobody shrinks while they are
// mapped, such as the application bundle's: reading past the end of a file truncated under the
// mapping faults the process. Files in the prefix are read with files::readRegularFile.
class MappedFile {
public:
    // Opens `path`, following links like files::readFile. Fails with the POSIX error of open,
    // fstat or mmap.
    static MappedFile open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // The file's bytes; valid, at the same address, for the life of this object.
    std::string_view bytes() const { return {static_cast<const char*>(address_), size_}; }
    // The identity of the file that was opened, as it was when it was mapped.
    const FileIdentity& identity() const { return identity_; }

private:
    MappedFile(void* address, std::size_t size, FileIdentity identity)
        : address_(address), size_(size), identity_(identity) {}

    void* address_ = nullptr;
    std::size_t size_ = 0;
    FileIdentity identity_;
};

}  // namespace qelvan
