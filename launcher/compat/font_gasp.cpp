/*
 * Looks up the "gasp" table directly in a font file's bytes and tests its size ranges against the
 * sizes asked for. gaspTable finds the table and proves that it lies inside the file;
 * withholdsGrayscale then checks the range count before walking the ranges. be16 and be32 check
 * nothing, so each read depends on a length check made before it.
 */
#include "compat/font_gasp.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qelvan::FontGasp {

namespace {

std::uint32_t be16(std::string_view bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 8) | std::uint8_t(bytes[at + 1]);
}

std::uint32_t be32(std::string_view bytes, std::size_t at) {
    return (be16(bytes, at) << 16) | be16(bytes, at + 2);
}

// The position and length of the first font's "gasp" table.
std::optional<std::pair<std::size_t, std::size_t>> gaspTable(std::string_view bytes) {
    const std::size_t length = bytes.size();
    if (length < 12) return std::nullopt;
    std::size_t directory = 0;
    if (bytes.substr(0, 4) == "ttcf") {
        if (length < 16 || be32(bytes, 8) == 0) return std::nullopt;
        directory = be32(bytes, 12);
    }
    // Bounds are tested by subtracting from the length, already known to be at least 12, so no sum
    // of values from the file can wrap around.
    if (directory > length - 12) return std::nullopt;
    const std::size_t count = be16(bytes, directory + 4);
    // Records take 16 bytes each after a 12-byte header. With 44 bytes and the directory at 0, (44
    // - 12) / 16 = 2 records fit, and a count of 3 is refused.
    if ((length - directory - 12) / 16 < count) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = directory + 12 + 16 * i;
        if (bytes.substr(record, 4) != "gasp") continue;
        // Table offsets count from the start of the file, in a collection too, so the directory's
        // position is not added.
        const std::size_t offset = be32(bytes, record + 8);
        const std::size_t size = be32(bytes, record + 12);
        if (offset > length || size > length - offset) return std::nullopt;
        return std::make_pair(offset, size);
    }
    return std::nullopt;
}

constexpr std::uint32_t kDoGray = 0x0002;

}  // namespace

bool withholdsGrayscale(std::string_view bytes, int smallest, int largest) {
    auto table = gaspTable(bytes);
    if (!table || table->second < 4) return false;
    std::string_view gasp = bytes.substr(table->first, table->second);
    const std::size_t ranges = be16(gasp, 2);
    if ((gasp.size() - 4) / 4 < ranges) return false;
    // Ranges are sorted by their upper bound; each covers the sizes above the previous one.
    int lowest = 0;
    for (std::size_t i = 0; i < ranges; ++i) {
        const int upper = int(be16(gasp, 4 + 4 * i));
        const std::uint32_t behaviour = be16(gasp, 6 + 4 * i);
        // For sizes 12 to 32 and ranges ending at 8 and 16, the first covers 0 to 8 and misses.
        // The second covers 9 to 16 and overlaps, so its flags decide.
        const bool overlaps = upper >= smallest && lowest <= largest;
        if (overlaps && !(behaviour & kDoGray)) return true;
        lowest = upper + 1;
        if (lowest > largest) break;
    }
    return false;
}

}  // namespace qelvan::FontGasp
