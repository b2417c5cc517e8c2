#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace qelvan {

// A file opened for appending only, so that several writers sharing it (the launcher and the
// children it hands the descriptor to) never overwrite each other's lines.
class AppendOnlyFile {
public:
    // Creates the file (or empties an existing one) with mode 0644 and opens it. Throws the
    // POSIX error of the open, naming `what` and the path.
    static std::unique_ptr<AppendOnlyFile> create(const std::filesystem::path& path, const std::string& what);

    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // One write(2) of the whole text. False when it failed or was cut short; nothing is retried.
    bool append(std::string_view text) const noexcept;
    // The open descriptor, handed to children as standard output and error.
    int descriptor() const { return descriptor_; }

private:
    explicit AppendOnlyFile(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

}  // namespace qelvan
