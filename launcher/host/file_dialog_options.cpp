/*
 * Converts the dialog options to and from a file of four little-endian 32-bit words; parse reads
 * them and bytes writes them.
 */
#include "host/file_dialog_options.h"

namespace qelvan {

namespace {

// Checks no bounds itself: the caller must ensure at + 4 bytes exist. The cast to unsigned char
// keeps a byte such as 0x80 from sign-extending over the bytes above it.
std::uint32_t wordAt(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void appendWord(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::optional<FileDialogOptions> FileDialogOptions::parse(std::string_view bytes) {
    // Has to precede the wordAt calls, which read up to byte 15.
    if (bytes.size() < size || bytes.size() > maximumSize) return std::nullopt;
    if (wordAt(bytes, 0) != magic || wordAt(bytes, 4) < version) return std::nullopt;
    const std::uint32_t flags = wordAt(bytes, 8);
    FileDialogOptions options;
    options.overwritePrompt = (flags & Flag::overwritePrompt) != 0;
    options.createPrompt = (flags & Flag::createPrompt) != 0;
    options.fileMustExist = (flags & Flag::fileMustExist) != 0;
    options.ownerWindow = wordAt(bytes, 12);
    return options;
}

std::string FileDialogOptions::bytes() const {
    std::string out;
    out.reserve(size);
    appendWord(out, magic);
    // Options parsed from a version 2 file are written back as version 1, without the appended
    // fields.
    appendWord(out, version);
    appendWord(out, (overwritePrompt ? Flag::overwritePrompt : 0) | (createPrompt ? Flag::createPrompt : 0) |
                        (fileMustExist ? Flag::fileMustExist : 0));
    appendWord(out, ownerWindow);
    return out;
}

}  // namespace qelvan
