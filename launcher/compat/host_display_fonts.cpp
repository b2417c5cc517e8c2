/*
 * Chooses a Chinese font by trying a fixed list in order of preference. chineseFamily takes the
 * first candidate that the catalogue really has, that holds the sample characters and whose file
 * contains outlines. filename turns a family back into a file name without repeating those tests.
 * hasReadableOutline works on raw bytes and checks each position before the unchecked be16 and
 * be32 read it.
 */
#include "compat/host_display_fonts.h"

#include <cstdint>

#include "base/error.h"
#include "platform/mapped_file.h"

namespace qelvan {

namespace {

std::uint32_t be32(std::string_view bytes, std::size_t at) {
    // Each byte goes through uint8_t because char may be signed: 0xFF would otherwise become -1
    // and set all the higher bits.
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

std::uint16_t be16(std::string_view bytes, std::size_t at) {
    return std::uint16_t((std::uint16_t(std::uint8_t(bytes[at])) << 8) | std::uint8_t(bytes[at + 1]));
}

}  // namespace

const std::vector<HostDisplayFonts::Candidate>& HostDisplayFonts::candidates() {
    // The first three are the product's own table; the Linux families after them let a
    // desktop without those fonts still find a Chinese face.
    static const std::vector<Candidate> table = {
        {"PingFangSC-Regular", "PingFang SC"},
        {"STHeitiSC-Light", "Heiti SC"},
        {"ArialUnicodeMS", "Arial Unicode MS"},
        {"NotoSansCJKsc-Regular", "Noto Sans CJK SC"},
        {"SourceHanSansSC-Regular", "Source Han Sans SC"},
        {"WenQuanYiZenHei", "WenQuanYi Zen Hei"},
        {"WenQuanYiMicroHei", "WenQuanYi Micro Hei"},
    };
    return table;
}

std::optional<std::string> HostDisplayFonts::chineseFamily() const {
    for (const auto& candidate : candidates()) {
        auto font = catalogue_.fontNamed(candidate.postScriptName);
        // A catalogue may answer with a substitute font, so the name has to be compared as well.
        if (!font || font->postScriptName() != candidate.postScriptName) continue;
        auto glyphs = font->glyphs(u"\u5E2E\u52A9");
        // Glyph 0 is the font's missing-glyph symbol, so both characters need a glyph number other
        // than 0.
        if (!glyphs || glyphs->size() != 2 || (*glyphs)[0] == 0 || (*glyphs)[1] == 0) continue;
        auto location = font->fileLocation();
        if (!location) continue;
        // Mapped, not read: a CJK collection is tens of megabytes, of which only the header and
        // the first font's table directory are looked at.
        std::optional<MappedFile> file;
        try {
            file.emplace(MappedFile::open(*location));
        } catch (const Error&) {
            // A file that cannot be opened rules out this candidate only; the search goes on with
            // the next.
            continue;
        }
        if (hasReadableOutline(file->bytes())) return candidate.family;
    }
    return std::nullopt;
}

// The catalogue's answer is used as it comes, with no check of name, glyphs or outlines, so call
// this with a family that chineseFamily returned. An unknown family, a missing font or a font
// without a file gives no value.
std::optional<std::string> HostDisplayFonts::filename(const std::string& family) const {
    for (const auto& candidate : candidates()) {
        if (candidate.family != family) continue;
        auto font = catalogue_.fontNamed(candidate.postScriptName);
        if (!font) return std::nullopt;
        auto location = font->fileLocation();
        if (!location) return std::nullopt;
        return location->filename().string();
    }
    return std::nullopt;
}

bool HostDisplayFonts::hasReadableOutline(std::string_view bytes) {
    const std::size_t length = bytes.size();
    if (length < 12) return false;
    std::size_t table = 0;
    if (bytes.substr(0, 4) == "ttcf") {
        if (length < 16) return false;
        if (be32(bytes, 8) == 0) return false;
        table = be32(bytes, 12);
    }
    if (length - 12 < table) return false;
    std::size_t count = be16(bytes, table + 4);
    if (count == 0) return false;
    // Once this holds, all the records read below lie inside the file. For a collection of 60
    // bytes with its directory at 16, (60 - 16 - 12) / 16 = 2 records fit.
    if ((length - table - 12) / 16 < count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view tag = bytes.substr(table + 12 + 16 * i, 4);
        bool ascii = true;
        for (char c : tag) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (!ascii) continue;
        // Tags are always four bytes, hence the space that fills up "CFF ".
        if (tag == "glyf" || tag == "CFF " || tag == "CFF2") return true;
    }
    return false;
}

}  // namespace qelvan
