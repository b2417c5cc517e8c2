#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

// The regular-file read for module files in the prefix, which are tens of megabytes and are
// nearly always byte-identical to a content the run already holds (the engine's module or the
// bundle's file). The file is compared with those contents as it is read, through a small
// buffer, and its bytes are only copied into memory of their own when it matches none of them:
// fresh memory costs more than hashing the same bytes.
namespace qelvan {

struct ScanResult;

// What one read found: absent, or bytes that are either one of the candidates passed to the read
// or held by this object (shared, so copies stay cheap and views into them stay valid).
class ScannedFile {
public:
    ScannedFile() = default;

    bool present() const { return present_; }
    // The contents; empty when absent. Valid while this object (or a copy) and the matched
    // candidate live.
    std::string_view bytes() const { return view_; }

    // Same presence and, when present, the same bytes.
    bool operator==(const ScannedFile& other) const {
        return present_ == other.present_ && view_ == other.view_;
    }

private:
    friend ScanResult scanRegularFile(const std::filesystem::path&, const std::vector<std::string_view>&,
                                      const std::function<std::optional<std::size_t>(const FileIdentity&)>&);

    bool present_ = false;
    std::string_view view_;
    std::shared_ptr<const std::string> owned_;
};

struct ScanResult {
    // Something other than a regular file is at the path (a link is never followed); no bytes.
    bool notRegular = false;
    ScannedFile file;
    // The identity of the file found, when it was the same before and after it was read (or
    // was not read, see below); absent for a missing or non-regular item.
    std::optional<FileIdentity> identity;
};

// What a caller already knows a file holds, asked with the identity of the file as opened: the
// index of the candidate an earlier read found it to hold, if any.
using KnownContent = std::function<std::optional<std::size_t>(const FileIdentity&)>;

// Like files::readRegularFile: absent when nothing is at `path` (ENOENT, ENOTDIR); the final
// component is opened without following a link and its type is tested on the descriptor; other
// failures are thrown as POSIX-domain errors. A candidate of the file's size that `known` names
// is taken as the file's bytes without reading it.
ScanResult scanRegularFile(const std::filesystem::path& path, const std::vector<std::string_view>& candidates,
                           const KnownContent& known = {});

}  // namespace qelvan
