#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/file_system.h"
#include "platform/mapped_file.h"

namespace qelvan {

// Digests of the engine's and the bundle's modules and of the prefix's copies of them, kept
// between starts by file identity, so that a start does not read and hash tens of megabytes
// of unchanged modules again; beside them, which shipped files were found to be marked copies
// of which engine modules. A file whose identity moved is read anew; the record holds only
// what the last run looked up. The record is a shortcut and nothing more: one that cannot be
// read is an empty one, and one that cannot be written is left as it was.
class ModuleDigestCache {
public:
    // The record at `path` (absent, unreadable or of another schema: empty). `now` decides
    // which files are old enough to remember.
    static ModuleDigestCache load(FileSystem& files, std::filesystem::path path, std::time_t now);

    // The digest text remembered for `identity`.
    std::optional<std::string> find(const FileIdentity& identity);
    // Remembers a digest the caller computed from the file's bytes. A file changed within the
    // last seconds is not remembered: a write in the same clock tick could leave its times
    // as they are.
    void remember(const FileIdentity& identity, const std::string& digest);
    // Whether the content with digest `copy` was found before to be the content with digest
    // `source` with `marker` in its marker region. That is a fact about contents, so it holds
    // for as long as the two digests are believed; remembered, the bundle's marked copies are
    // not compared byte for byte with the engine's modules on every start.
    bool knowsMarkedCopy(const std::string& copy, const std::string& source, std::string_view marker);
    // The digest of the content found to be the one with digest `source` with `marker`.
    std::optional<std::string> markedCopyOf(const std::string& source, std::string_view marker);
    // Remembers such a finding (only ones the caller made from the bytes).
    void rememberMarkedCopy(const std::string& copy, const std::string& source, std::string_view marker);
    // Writes the record when it changed; a failure to write is ignored.
    void save(FileSystem& files) const;

    // copy digest, source digest, marker in hexadecimal.
    using MarkedCopy = std::tuple<std::string, std::string, std::string>;

private:
    ModuleDigestCache(std::filesystem::path path, std::time_t now) : path_(std::move(path)), now_(now) {}

    std::filesystem::path path_;
    std::time_t now_;
    std::map<FileIdentity, std::string> loaded_;
    std::map<FileIdentity, std::string> used_;
    std::set<MarkedCopy> loadedCopies_;
    std::set<MarkedCopy> usedCopies_;
};

// The record's file name in the support directory.
inline constexpr const char* kModuleDigestsFileName = "ModuleDigests.json";

}  // namespace qelvan
