/*
 * Reads a PE file into memory and walks from its headers to the export directory, turning the
 * parallel function, name and ordinal tables into one map. Addresses in these tables are relative
 * to the loaded image, so each goes through the section table to become a file offset before it is
 * read. The section fields must therefore be filled in before the first address is translated.
 */
#include "support/pe_exports.h"

#include <stdexcept>
#include <vector>

#include "support/test_support.h"

namespace qelvan::testing {

namespace {

struct Image {
    std::string bytes;
    std::size_t sections = 0;
    std::size_t sectionCount = 0;

    std::uint32_t u16(std::size_t at) const {
        if (at + 2 > bytes.size()) throw std::runtime_error("truncated PE file");
        // Little-endian, whatever the host: the bytes 50 45 give 0x50 | 0x45 << 8 = 0x4550.
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    }
    std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }

    std::size_t offsetOf(std::uint32_t rva) const {
        for (std::size_t i = 0; i < sectionCount; ++i) {
            const std::size_t s = sections + i * 40;
            const std::uint32_t virtualSize = u32(s + 8), address = u32(s + 12), rawSize = u32(s + 16),
                                raw = u32(s + 20);
            // With a section at address 0x1000, raw size 0x200 and raw offset 0x400, address
            // 0x1010 maps to 0x410. Address 0x1250 is refused even if the virtual size is 0x300,
            // because the part past the raw size is zero-filled on loading and has no bytes in the
            // file.
            if (rva >= address && rva < address + std::max(virtualSize, rawSize) && rva - address < rawSize)
                return raw + (rva - address);
        }
        throw std::runtime_error("address outside every section");
    }
    std::string text(std::uint32_t rva) const {
        const std::size_t at = offsetOf(rva);
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) throw std::runtime_error("unterminated text");
        return bytes.substr(at, end - at);
    }
};

}  // namespace

std::map<std::uint32_t, PeExport> peExports(const std::filesystem::path& module) {
    Image image{readText(module)};
    // Offset 0x3C of the DOS header holds the position of the PE signature.
    const std::size_t pe = image.u32(0x3C);
    if (image.u32(pe) != 0x4550) throw std::runtime_error("not a PE file: " + module.string());
    const std::size_t coff = pe + 4, optional = coff + 20;
    image.sectionCount = image.u16(coff + 2);
    // The section table follows the optional header, whose size varies and is taken from the COFF
    // header.
    image.sections = optional + image.u16(coff + 16);
    if (image.u16(optional) != 0x20B) throw std::runtime_error("not a 64-bit module: " + module.string());
    // The export directory's entry lies at 112 only in the 64-bit layout, hence the check just
    // before.
    const std::uint32_t directory = image.u32(optional + 112), directorySize = image.u32(optional + 116);
    std::map<std::uint32_t, PeExport> exports;
    if (!directory) return exports;
    const std::size_t table = image.offsetOf(directory);
    const std::uint32_t base = image.u32(table + 16), functionCount = image.u32(table + 20),
                        nameCount = image.u32(table + 24);
    const std::uint32_t functions = image.u32(table + 28), names = image.u32(table + 32),
                        ordinals = image.u32(table + 36);
    std::vector<std::optional<std::string>> nameOf(functionCount);
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        // Name i belongs to the function at the index stored in ordinals[i]. That index does not
        // include `base`. If two names share a function, the later one is kept.
        const std::uint32_t index = image.u16(image.offsetOf(ordinals) + 2 * i);
        if (index >= functionCount) throw std::runtime_error("name ordinal out of range");
        nameOf[index] = image.text(image.u32(image.offsetOf(names) + 4 * i));
    }
    for (std::uint32_t f = 0; f < functionCount; ++f) {
        const std::uint32_t rva = image.u32(image.offsetOf(functions) + 4 * f);
        // A zero address marks an unused ordinal.
        if (!rva) continue;
        PeExport entry{nameOf[f], std::nullopt};
        // An address inside the export directory itself is no code but the text of a forwarder.
        if (rva >= directory && rva < directory + directorySize) entry.forwarder = image.text(rva);
        // With a base of 1, the function at index 0 gets ordinal 1.
        exports[base + f] = entry;
    }
    return exports;
}

}  // namespace qelvan::testing
