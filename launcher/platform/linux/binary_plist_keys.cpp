/*
 * Searches a binary property list for a dictionary key that contains a zero character, reading the
 * bytes directly. The trailer gives the layout, the offset table leads to each object, and every
 * dictionary's key references are followed to their strings. Damaged input is never an error: a
 * part that does not fit is passed over, so false means that no such key was found, not that the
 * list is well formed.
 */
#include "platform/linux/binary_plist_keys.h"

#include <cstdint>
#include <optional>

namespace qelvan {

namespace {

constexpr std::size_t trailerSize = 32;

// A big-endian unsigned number of `width` bytes at `at`; absent when it does not fit.
std::optional<std::uint64_t> number(std::string_view bytes, std::uint64_t at, std::uint64_t width) {
    // The order matters: once `at` is known to be within the bytes, the subtraction cannot wrap,
    // whereas at + width could for a huge `at`.
    if (width == 0 || width > 8 || at > bytes.size() || width > bytes.size() - at) return std::nullopt;
    std::uint64_t value = 0;
    // The cast prevents sign extension where char is signed. The bytes 01 02 give 0x0102, which is
    // 258.
    for (std::uint64_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// offsetSize and referenceSize are widths in bytes of one offset-table entry and one object
// reference; offsetTable is a position from the start of the bytes.
struct Layout {
    std::uint64_t offsetSize, referenceSize, objects, offsetTable;
};

// The count of an object whose marker's low nibble is `nibble`: the nibble itself, or, at 15,
// the integer object that follows the marker. `at` moves past what was read.
std::optional<std::uint64_t> count(std::string_view bytes, unsigned nibble, std::uint64_t& at) {
    if (nibble != 0x0F) return nibble;
    auto marker = number(bytes, at, 1);
    if (!marker || (*marker & 0xF0) != 0x10) return std::nullopt;
    // The low nibble is a power of two: after a marker ending in 15, the bytes 10 14 mean one byte
    // holding 20, and `at` moves on by 2. Widths above 8 are turned down by number().
    const std::uint64_t width = std::uint64_t{1} << (*marker & 0x0F);
    auto value = number(bytes, at + 1, width);
    at += 1 + width;
    return value;
}

// Whether the string object at `offset` (ASCII or UTF-16) holds a zero character.
bool stringHasZero(std::string_view bytes, std::uint64_t offset) {
    auto marker = number(bytes, offset, 1);
    if (!marker) return false;
    const unsigned kind = static_cast<unsigned>(*marker >> 4);
    if (kind != 0x5 && kind != 0x6) return false;
    std::uint64_t at = offset + 1;
    auto length = count(bytes, static_cast<unsigned>(*marker & 0x0F), at);
    if (!length) return false;
    const std::uint64_t unit = kind == 0x5 ? 1 : 2;
    // The length counts characters, not bytes, and dividing avoids an overflowing product: with 5
    // bytes left, at most 2 UTF-16 units fit.
    if (at > bytes.size() || *length > (bytes.size() - at) / unit) return false;
    for (std::uint64_t i = 0; i < *length; ++i) {
        auto value = number(bytes, at + i * unit, unit);
        // A whole unit is compared, so the zero byte in 00 E9 does not count.
        if (value && *value == 0) return true;
    }
    return false;
}

std::optional<std::uint64_t> objectOffset(std::string_view bytes, const Layout& layout, std::uint64_t index) {
    if (index >= layout.objects) return std::nullopt;
    // The product cannot wrap because the caller has already checked that the whole table fits
    // before the trailer.
    return number(bytes, layout.offsetTable + index * layout.offsetSize, layout.offsetSize);
}

}  // namespace

bool binaryPlistHasKeyWithZero(std::string_view bytes) {
    // At least 40 bytes, so the four trailer reads below lie within the input and their results
    // can be dereferenced unchecked.
    if (bytes.size() < 8 + trailerSize || bytes.substr(0, 6) != "bplist") return false;
    const std::uint64_t trailer = bytes.size() - trailerSize;
    Layout layout{};
    layout.offsetSize = *number(bytes, trailer + 6, 1);
    layout.referenceSize = *number(bytes, trailer + 7, 1);
    layout.objects = *number(bytes, trailer + 8, 8);
    layout.offsetTable = *number(bytes, trailer + 24, 8);
    // Must precede the next check, which divides by offsetSize.
    if (layout.offsetSize == 0 || layout.offsetSize > 8 || layout.referenceSize == 0 || layout.referenceSize > 8)
        return false;
    if (layout.offsetTable > trailer || layout.objects > (trailer - layout.offsetTable) / layout.offsetSize)
        return false;

    // Going through the table instead of descending from the root reaches nested dictionaries
    // without recursion, so references that form a cycle cannot trap it.
    for (std::uint64_t index = 0; index < layout.objects; ++index) {
        auto offset = objectOffset(bytes, layout, index);
        if (!offset) continue;
        auto marker = number(bytes, *offset, 1);
        if (!marker || (*marker >> 4) != 0xD) continue;
        std::uint64_t at = *offset + 1;
        auto entries = count(bytes, static_cast<unsigned>(*marker & 0x0F), at);
        if (!entries || at > bytes.size() || *entries > (bytes.size() - at) / layout.referenceSize) continue;
        for (std::uint64_t i = 0; i < *entries; ++i) {
            // A dictionary stores all its key references before its value references, so the first
            // `entries` of them are the keys.
            auto key = number(bytes, at + i * layout.referenceSize, layout.referenceSize);
            if (!key) break;
            auto keyOffset = objectOffset(bytes, layout, *key);
            if (keyOffset && stringHasZero(bytes, *keyOffset)) return true;
        }
    }
    return false;
}

}  // namespace qelvan
