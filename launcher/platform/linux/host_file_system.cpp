/*
 * Hands each FileSystem call straight to a free function of the same name, so callers that hold a
 * FileSystem reach the real disk without naming those functions. The adapter has no fields:
 * nothing is cached between calls, and each answer comes from the function it forwards to at that
 * moment. It adds no checks or error handling either, so whatever a function throws goes on to the
 * caller. The class is local to this source, which leaves makeFileSystem as the way to get one.
 */
#include "platform/file_system.h"
#include "platform/linux/posix_files.h"

namespace qelvan {

namespace {

// The file system as the host has it: each operation is the POSIX one of posix_files.h.
class HostFileSystem final : public FileSystem {
public:
    bool exists(const path& p) override { return files::exists(p); }
    std::optional<FileKind> kindOf(const path& p) override { return files::kindOf(p); }
    std::optional<files::ItemStatus> statusOf(const path& p) override { return files::statusOf(p); }
    bool isExecutableFile(const path& p) override { return files::isExecutableFile(p); }
    std::vector<std::string> directoryNames(const path& directory) override {
        return files::directoryNames(directory);
    }
    Bytes readFile(const path& p) override { return files::readFile(p); }
    files::RegularRead readRegularFile(const path& p) override { return files::readRegularFile(p); }
    ScanResult scanRegularFile(const path& p, const std::vector<std::string_view>& candidates,
                               const KnownContent& known) override {
        // The namespace is spelled out because the plain name would find this member first, whose
        // signature also fits the three arguments, and the call would recurse without end.
        return qelvan::scanRegularFile(p, candidates, known);
    }
    void writeFileAtomically(const path& p, std::string_view bytes, unsigned mode) override {
        files::writeFileAtomically(p, bytes, mode);
    }
    void writePiecesAtomically(const path& p, std::span<const std::string_view> pieces,
                               unsigned mode) override {
        files::writePiecesAtomically(p, pieces, mode);
    }
    // The bytes come first here and the path second, the reverse of the other two atomic writes,
    // and there is no mode to pass.
    void writePrivateAtomically(std::string_view bytes, const path& p) override {
        files::writePrivateAtomically(bytes, p);
    }
    void createDirectories(const path& p, unsigned mode) override { files::createDirectories(p, mode); }
    void createDirectory(const path& p, unsigned mode) override { files::createDirectory(p, mode); }
    void removeFile(const path& p) override { files::removeFile(p); }
    void removeItem(const path& p) override { files::removeItem(p); }
    void moveItem(const path& from, const path& to) override { files::moveItem(from, to); }
    void copyFile(const path& from, const path& to) override { files::copyFile(from, to); }
    void createSymbolicLink(const path& target, const path& link) override {
        files::createSymbolicLink(target, link);
    }
    path resolvedPath(const path& p) override { return files::resolvedPath(p); }
    path resolvedAsFarAsItExists(const path& p) override { return files::resolvedAsFarAsItExists(p); }
};

}  // namespace

std::unique_ptr<FileSystem> makeFileSystem() { return std::make_unique<HostFileSystem>(); }

}  // namespace qelvan
