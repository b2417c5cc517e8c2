#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qelvan::testing {

namespace fs = std::filesystem;

// An Ed25519 key pair made for one test.
class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;
    // The raw 32-byte public key.
    std::string publicKey() const;
    // The raw 64-byte signature of `message`.
    std::string sign(const std::string& message) const;
    // The private key in PEM, as `openssl genpkey -algorithm ed25519` writes it.
    void writePrivateKey(const fs::path& file) const;

private:
    void* key_;
};

// Standard Base64 with padding.
std::string base64(const std::string& bytes);

// One entry of a tar archive the test makes.
struct ArchiveEntry {
    enum class Kind { file, directory, symbolicLink, hardLink, fifo };
    std::string path;
    Kind kind = Kind::file;
    std::string content;  // a file's bytes; a link's target
    unsigned mode = 0644;
};
// The xz-compressed tar archive of `entries`, in order.
std::string tarXz(const std::vector<ArchiveEntry>& entries);
// The entries of the tree at `directory`, named below `top` ("QelvanStudio.app/..."), sorted.
std::vector<ArchiveEntry> treeEntries(const fs::path& directory, const std::string& top);

// A small bundle at `app` (NAME.app) at `version`: Info.plist, an executable launcher script,
// a resource and a symbolic link to an absolute path, as the engine's links are.
void makeVersionedBundle(const fs::path& app, const std::string& version, const std::string& extraInfo = "");

// Every item below `directory`: path, kind, mode, size and content (or link target), one line
// each, sorted; for comparing a tree before and after.
std::string treeListing(const fs::path& directory);

}  // namespace qelvan::testing
