#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_system.h"

namespace qelvan {
class MappedFile;
class ModuleDigestCache;
}  // namespace qelvan

// Byte-level helpers shared by the modules that place copies of Wine's own modules in the
// prefix: the 32-byte marker region at offset 64 (where Wine writes "Wine builtin DLL"), and a
// digest memo so that one run hashes each distinct content once.
namespace qelvan::moduleBytes {

using files::Bytes;
namespace fs = std::filesystem;

inline constexpr std::size_t markerOffset = 64;
inline constexpr std::size_t markerLength = 32;

// The UTF-8 bytes of `text` followed by zero bytes up to `count` bytes.
Bytes paddedASCII(std::string_view text, std::size_t count);

// `source` with its marker region replaced by `marker` (32 bytes). A source shorter than the
// marker region's end is copied unchanged.
Bytes markedCopy(std::string_view source, std::string_view marker);

// Equal bytes; a view of the very bytes it is compared with (what a scan usually answers) is
// not compared with itself page by page.
bool sameBytes(std::string_view a, std::string_view b);

// Whether `candidate` equals markedCopy(source, marker), without building the copy.
bool isMarkedCopy(std::string_view candidate, std::string_view source, std::string_view marker);

// engineRoot/lib/wine/x86_64-windows/<fileName>.
fs::path engineModulePath(const fs::path& engineRoot, const std::string& fileName);

// Digest texts of the contents one run has seen. Before hashing, a content is compared with the
// contents already hashed (comparing bytes is far cheaper than hashing them), so the marked
// copy that appears in the engine, the bundle and the prefix is hashed once. The memo keeps
// views: each content passed in must stay where it is while the memo is used.
// With a cache, a mapped file (the engine's and the bundle's) is looked up by its identity
// before it is hashed, and remembered after.
class DigestMemo {
public:
    explicit DigestMemo(ModuleDigestCache* cache = nullptr) : cache_(cache) {}

    std::string of(std::string_view bytes);
    std::string of(const MappedFile& file);
    // isMarkedCopy for contents whose digests the caller has from this memo; with a cache, a
    // finding of an earlier run is believed instead of comparing the bytes again.
    bool isMarkedCopy(std::string_view candidate, const std::string& candidateDigest, std::string_view source,
                      const std::string& sourceDigest, std::string_view marker);
    // With a cache: the digest of the marked copy (with `marker`) of the content with digest
    // `sourceDigest`, when an earlier run knew it.
    std::optional<std::string> markedCopyDigest(const std::string& sourceDigest, std::string_view marker);
    // Keeps, with a cache, that `copyDigest` is such a copy's (the caller built or compared it).
    void rememberMarkedCopy(const std::string& copyDigest, const std::string& sourceDigest, std::string_view marker);

    // files.scanRegularFile of a prefix file against `known` (contents this memo knows the
    // digests of, or can hash). With a cache, a file whose identity an earlier run saw holding
    // one of them is taken for it without being read, and what a read finds among them is
    // kept: the prefix's copies change as seldom as the files they copy.
    ScanResult scan(FileSystem& files, const fs::path& path, const std::vector<std::string_view>& known);

private:
    std::optional<std::size_t> heldBefore(const FileIdentity& identity, const std::vector<std::string_view>& contents);
    void keepHeld(const FileIdentity& identity, std::string_view bytes, const std::vector<std::string_view>& contents);

    ModuleDigestCache* cache_;
    std::vector<std::pair<std::string_view, std::string>> known_;
};

}  // namespace qelvan::moduleBytes
