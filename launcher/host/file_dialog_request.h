#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/file_dialog_options.h"

namespace qelvan {

// One file-dialog request as a Windows-side adapter wrote it into the exchange directory,
// checked and decoded. Strings are UTF-8; the adapter's unpaired surrogates are U+FFFD.
struct FileDialogRequest {
    // The four-character code "QFD1" that opens requests and responses alike (file bytes
    // 0x31 0x44 0x46 0x51).
    static constexpr std::uint32_t magic = 0x51464431;
    static constexpr std::uint32_t version = 1;
    // The largest request taken up, in bytes on disk.
    static constexpr std::size_t maximumSize = 262144;
    // The most UTF-16 code units one string of a request may declare.
    static constexpr std::uint32_t maximumStringUnits = 32768;
    static constexpr std::uint32_t maximumFilters = 64;

    // Values of `operation`: which panel to show.
    struct Operation {
        static constexpr std::uint32_t open = 0;    // existing files, not folders
        static constexpr std::uint32_t save = 1;
        static constexpr std::uint32_t folder = 2;  // folders only
    };

    // Bits of `flags`; no other bit may be set.
    struct Flag {
        static constexpr std::uint32_t multipleSelection = 1;
        static constexpr std::uint32_t showHiddenFiles = 2;
        static constexpr std::uint32_t canCreateFolders = 4;
        // Save panels allow no other file type than those of the selected filter.
        static constexpr std::uint32_t listedTypesOnly = 8;
    };

    // Values of a response's status.
    struct Status {
        static constexpr std::uint32_t cancelled = 0;
        static constexpr std::uint32_t accepted = 1;
        static constexpr std::uint32_t rejected = 2;  // unparsable request; no panel was shown
    };

    struct Filter {
        std::string label;
        // Extensions without the leading dot; empty means all files.
        std::vector<std::string> extensions;

        bool operator==(const Filter&) const = default;
    };

    std::uint32_t operation = Operation::open;
    std::uint32_t flags = 0;
    // 1-based position of the filter to preselect; 0 means the first. Not checked against
    // the number of filters: whoever uses it must bound it.
    std::uint32_t filterIndex = 0;
    std::string title;
    // An absolute host path, or empty.
    std::string directory;
    // A bare file name: no "/" and no "\".
    std::string name;
    // Without the dot.
    std::string defaultExtension;
    std::vector<Filter> filters;
    // What the adapter's options file beside the request adds; its defaults when there is
    // none. Not part of the request's bytes: the host reads it after the request.
    FileDialogOptions options;

    FileDialogRequest() = default;

    // Parses request bytes. Throws rejection() when the bytes break any rule of the format;
    // a request is never partly accepted. Never reads outside `bytes`.
    explicit FileDialogRequest(std::string_view bytes);

    // The response bytes: magic, version, `status`, `index`, then the paths (UTF-8 in,
    // UTF-16 out, ill-formed bytes as U+FFFD). Writes the paths it is given whatever the
    // status: the caller passes none unless the status is accepted.
    static std::string response(std::uint32_t status, std::uint32_t index,
                                const std::vector<std::string>& paths);

    // The one error for every reason a request is refused: domain "QelvanStudio.FileDialog",
    // code 1. The adapter only learns "rejected", so nothing tells the reasons apart.
    static Error rejection();

    bool operator==(const FileDialogRequest&) const = default;
};

}  // namespace qelvan
