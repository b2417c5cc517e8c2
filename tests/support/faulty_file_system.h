#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qelvan::testing {

// The host's file system with a fault at a chosen change. Every operation that changes the
// file system (a write, a directory made, an item removed or moved, a copy) is counted; the
// one numbered `failAt` (from 1), or the one that first touches `victim` `failAt` times when a
// victim is set, fails as the disk would: nothing of it happens and ENOSPC is thrown; or, with
// `Fault::exit`, the process ends right there as if killed (for a forked child); or, with
// `Fault::diskFull`, that change and every later one fails. With
// `failAt` 0 nothing fails and the wrapper only records. `changes()` names what was done, in
// order, so a test can assert the order itself.
class FaultyFileSystem : public FileSystem {
public:
    enum class Fault { error, exit, diskFull };

    explicit FaultyFileSystem(int failAt = 0, std::filesystem::path victim = {}, Fault fault = Fault::error);

    int changeCount() const { return count_; }
    // "write <path>", "mkdir <path>", "remove <path>", "move <from> -> <to>", "copy <to>",
    // "link <link>".
    const std::vector<std::string>& changes() const { return changes_; }
    bool failed() const { return failed_; }

    bool exists(const path& p) override { return host_->exists(p); }
    std::optional<FileKind> kindOf(const path& p) override { return host_->kindOf(p); }
    std::optional<files::ItemStatus> statusOf(const path& p) override { return host_->statusOf(p); }
    bool isExecutableFile(const path& p) override { return host_->isExecutableFile(p); }
    std::vector<std::string> directoryNames(const path& d) override { return host_->directoryNames(d); }
    Bytes readFile(const path& p) override { return host_->readFile(p); }
    files::RegularRead readRegularFile(const path& p) override { return host_->readRegularFile(p); }
    ScanResult scanRegularFile(const path& p, const std::vector<std::string_view>& candidates,
                               const KnownContent& known) override {
        return host_->scanRegularFile(p, candidates, known);
    }
    path resolvedPath(const path& p) override { return host_->resolvedPath(p); }
    path resolvedAsFarAsItExists(const path& p) override { return host_->resolvedAsFarAsItExists(p); }

    void writeFileAtomically(const path& p, std::string_view bytes, unsigned mode) override;
    void writePiecesAtomically(const path& p, std::span<const std::string_view> pieces, unsigned mode) override;
    void writePrivateAtomically(std::string_view bytes, const path& p) override;
    void createDirectories(const path& p, unsigned mode) override;
    void createDirectory(const path& p, unsigned mode) override;
    void removeFile(const path& p) override;
    void removeItem(const path& p) override;
    void moveItem(const path& from, const path& to) override;
    void copyFile(const path& from, const path& to) override;
    void createSymbolicLink(const path& target, const path& link) override;

private:
    // Counts the change and throws when it is the chosen one.
    void change(const std::string& what, const path& p);

    std::unique_ptr<FileSystem> host_;
    int failAt_;
    path victim_;
    Fault fault_;
    int count_ = 0;
    int victimCount_ = 0;
    bool failed_ = false;
    std::vector<std::string> changes_;
};

}  // namespace qelvan::testing
