#pragma once

#include <filesystem>
#include <memory>

namespace qelvan {

// The two file operations that put a new application bundle in place of the running one,
// behind an interface so that tests can refuse them.
class BundleSwap {
public:
    virtual ~BundleSwap() = default;
    // Whether this process may add, rename and remove entries in `directory` (checked with its
    // effective ids; a directory on a read-only mount is not writable).
    virtual bool isWritable(const std::filesystem::path& directory) = 0;
    // Exchanges the two directories, which must be on one file system: at once where the file
    // system can (renameat2 with RENAME_EXCHANGE), else by three renames that are undone when
    // one fails. Throws the POSIX error; on failure both are where they were.
    virtual void exchange(const std::filesystem::path& first, const std::filesystem::path& second) = 0;
};

std::unique_ptr<BundleSwap> makeBundleSwap();

}  // namespace qelvan
