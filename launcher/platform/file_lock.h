#pragma once

#include <filesystem>
#include <memory>

namespace qelvan {

// An exclusive lockf(3) lock on a file, held for the object's life. Other processes that try
// the same file fail at once; the kernel drops the lock when the holder dies.
class FileLock {
public:
    // Opens the file (created with mode 0600 when missing) and locks it without waiting.
    // nullptr when another process holds the lock. Throws the POSIX error of the open.
    static std::unique_ptr<FileLock> tryAcquire(const std::filesystem::path& path);

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

}  // namespace qelvan
