#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelvan {

// What an adapter asks of the panel beyond the request itself, in the request's options file
// (the request's name with the extension "options"), which it writes before the request. The
// request keeps its own format and version, so an adapter that writes no options file, and a
// host that reads none, go on as before; a request without one gets the defaults below, which
// are what the panel always did.
struct FileDialogOptions {
    // The four-character code "QFDO" (file bytes 0x4F 0x44 0x46 0x51).
    static constexpr std::uint32_t magic = 0x5146444F;
    static constexpr std::uint32_t version = 1;
    // The fields of version 1: magic, version, flags, owner window.
    static constexpr std::size_t size = 16;
    // A later version appends fields; a file larger than this is not read at all.
    static constexpr std::size_t maximumSize = 4096;

    // Bits of the flags word; bits this version does not know are ignored.
    struct Flag {
        static constexpr std::uint32_t overwritePrompt = 1;
        static constexpr std::uint32_t createPrompt = 2;
        static constexpr std::uint32_t fileMustExist = 4;
    };

    // A save panel asks before it replaces an existing file.
    bool overwritePrompt = true;
    // A name of a file that does not exist is taken once the user agrees to create it.
    bool createPrompt = false;
    // An open panel takes existing files only.
    bool fileMustExist = true;
    // The desktop's id of the client's top-level window the dialog belongs to (an X window);
    // 0 for none. The panel stays above it.
    std::uint32_t ownerWindow = 0;

    // The options in `bytes`: magic, a version of 1 or later, then the fields of version 1;
    // what follows them is a later version's and is skipped. Absent for anything else, which
    // the host treats as no options file.
    static std::optional<FileDialogOptions> parse(std::string_view bytes);
    // The version-1 bytes of these options.
    std::string bytes() const;

    bool operator==(const FileDialogOptions&) const = default;
};

}  // namespace qelvan
