/*
 * Compares module contents, makes and recognises copies that differ from their source only in a
 * marker, and avoids hashing the same bytes twice. DigestMemo keeps the digests it has met in
 * known_ and, when it has a cache_, also looks them up and stores them by file identity. Without a
 * cache, the methods still give answers, but by hashing, comparing or scanning afresh where known_
 * cannot help.
 */
#include "compat/module_bytes.h"


#include "compat/module_digest_cache.h"
#include "platform/mapped_file.h"
#include "platform/sha256.h"

namespace qelvan::moduleBytes {

// The result is exactly count bytes long: longer text is cut, shorter text is filled with zero
// bytes.
Bytes paddedASCII(std::string_view text, std::size_t count) {
    Bytes bytes(text.substr(0, count));
    bytes.resize(count, '\0');
    return bytes;
}

// A source too short to hold the marker is copied unchanged. The marker must have at least
// markerLength characters, as paddedASCII can provide; a shorter one would shrink the copy, and
// isMarkedCopy would then refuse it for its size.
Bytes markedCopy(std::string_view source, std::string_view marker) {
    Bytes copy(source);
    if (copy.size() >= markerOffset + markerLength)
        copy.replace(markerOffset, markerLength, marker.substr(0, markerLength));
    return copy;
}

bool sameBytes(std::string_view a, std::string_view b) {
    // Views of the same memory are equal without reading it, which spares a full comparison of
    // large modules.
    return (a.data() == b.data() && a.size() == b.size()) || a == b;
}

// Gives the answer that comparing with markedCopy's result would give for a full-length marker,
// but without building the copy. A source too short for a marker must match exactly.
bool isMarkedCopy(std::string_view candidate, std::string_view source, std::string_view marker) {
    if (candidate.size() != source.size()) return false;
    if (source.size() < markerOffset + markerLength) return candidate == source;
    const std::size_t end = markerOffset + markerLength;
    return candidate.substr(0, markerOffset) == source.substr(0, markerOffset) &&
           candidate.substr(markerOffset, markerLength) == marker.substr(0, markerLength) &&
           candidate.substr(end) == source.substr(end);
}

fs::path engineModulePath(const fs::path& engineRoot, const std::string& fileName) {
    return engineRoot / "lib/wine/x86_64-windows" / fileName;
}

// Searches by content, so equal bytes at another address share one digest and are hashed once.
std::string DigestMemo::of(std::string_view bytes) {
    for (const auto& [content, digest] : known_) {
        if (sameBytes(content, bytes)) return digest;
    }
    known_.emplace_back(bytes, sha256Text(bytes));
    return known_.back().second;
}

std::string DigestMemo::of(const MappedFile& file) {
    // A mapping asked for again is known by its address, before the cache is asked again.
    for (const auto& [content, digest] : known_)
        if (content.data() == file.bytes().data() && content.size() == file.bytes().size()) return digest;
    if (cache_) {
        if (std::optional<std::string> digest = cache_->find(file.identity())) {
            // Noted under this mapping too, so that the next request is answered by its address.
            known_.emplace_back(file.bytes(), *digest);
            return *digest;
        }
    }
    std::string digest = of(file.bytes());
    if (cache_) cache_->remember(file.identity(), digest);
    return digest;
}

bool DigestMemo::isMarkedCopy(std::string_view candidate, const std::string& candidateDigest,
                              std::string_view source, const std::string& sourceDigest, std::string_view marker) {
    // A pair already known by its digests needs no byte comparison. Only matches are remembered; a
    // pair that differs is compared again on the next call.
    if (cache_ && cache_->knowsMarkedCopy(candidateDigest, sourceDigest, marker)) return true;
    if (!moduleBytes::isMarkedCopy(candidate, source, marker)) return false;
    rememberMarkedCopy(candidateDigest, sourceDigest, marker);
    return true;
}

std::optional<std::string> DigestMemo::markedCopyDigest(const std::string& sourceDigest, std::string_view marker) {
    return cache_ ? cache_->markedCopyOf(sourceDigest, marker) : std::nullopt;
}

void DigestMemo::rememberMarkedCopy(const std::string& copyDigest, const std::string& sourceDigest,
                                    std::string_view marker) {
    if (cache_) cache_->rememberMarkedCopy(copyDigest, sourceDigest, marker);
}

// With a cache, the scan is given heldBefore as a way to ask whether a file's identity already
// stands for one of the known contents. If the result carries an identity, keepHeld may then
// record it for later scans.
ScanResult DigestMemo::scan(FileSystem& files, const fs::path& path, const std::vector<std::string_view>& known) {
    if (!cache_) return files.scanRegularFile(path, known);
    ScanResult result =
        files.scanRegularFile(path, known, [&](const FileIdentity& identity) { return heldBefore(identity, known); });
    if (result.identity) keepHeld(*result.identity, result.file.bytes(), known);
    return result;
}

std::optional<std::size_t> DigestMemo::heldBefore(const FileIdentity& identity,
                                                  const std::vector<std::string_view>& contents) {
    if (!cache_) return std::nullopt;
    const std::optional<std::string> digest = cache_->find(identity);
    if (!digest) return std::nullopt;
    // Sizes are compared first, so contents that cannot match are not hashed. The result is an
    // index into contents.
    for (std::size_t i = 0; i < contents.size(); ++i)
        if (contents[i].size() == identity.size && of(contents[i]) == *digest) return i;
    return std::nullopt;
}

void DigestMemo::keepHeld(const FileIdentity& identity, std::string_view bytes,
                          const std::vector<std::string_view>& contents) {
    if (!cache_) return;
    for (std::string_view content : contents) {
        // Compares addresses, not content: the identity is recorded only when the scan's bytes are
        // the very view passed in as known. Otherwise nothing is stored.
        if (content.data() != bytes.data() || content.size() != bytes.size()) continue;
        cache_->remember(identity, of(content));
        return;
    }
}

}  // namespace qelvan::moduleBytes
