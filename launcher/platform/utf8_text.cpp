/*
 * Checks, repairs, converts and lower-cases UTF-8 text held in plain strings. Reading goes through
 * one strict decoder, which reports either a code point with its length or how many bytes are
 * ill-formed; each caller then decides whether to reject, replace or keep those bytes. Code points
 * are written back by one encoder. ASCII takes shorter paths in several places, as it needs no
 * decoding. The only shared state is a locale object for the case tables, created at first use.
 */
#include "platform/utf8_text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>

namespace qelvan::utf8 {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

constexpr std::string_view replacementBytes = "\xEF\xBF\xBD";

struct Decoded {
    char32_t codePoint;
    size_t length;  // bytes consumed; 0 when the sequence at the position is ill-formed
    // For an ill-formed sequence: the bytes of its maximal ill-formed subsequence (at least 1).
    size_t invalidLength = 0;
};

// Decodes the well-formed sequence at `position`, following the table of well-formed byte
// sequences in the Unicode standard.
Decoded decodeAt(std::string_view bytes, size_t position) {
    // The cast matters where plain char is signed: a byte such as 0xE8 would otherwise be negative
    // and pass the ASCII test below.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(position);
    if (lead < 0x80) return {lead, 1};
    size_t length;
    char32_t value;
    // The range allowed for the second byte. Only that byte is narrowed for certain leads, which
    // is enough to keep out overlong forms, surrogates and values above the Unicode limit.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 followed by 80..9F would encode a value below 0x800, which has a shorter form.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes, C0, C1 and F5..FF cannot start a sequence, so just this one byte is
        // ill-formed.
        return {0, 0, 1};
    }
    for (size_t i = 1; i < length; ++i) {
        if (position + i >= bytes.size()) return {0, 0, i};
        unsigned char next = byte(position + i);
        unsigned char min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
        // The offending byte is not counted, since it may start a sequence itself: in E4 B8 78 the
        // first two bytes are the ill-formed part and "x" is decoded next.
        if (next < min || next > max) return {0, 0, i};
        // Each continuation byte adds six bits. For E8 8B B9 the value goes 0x8, 0x20B, 0x82F9.
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// Expects a valid code point: surrogates and values above U+10FFFF are not checked here, so
// callers replace them first.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+0307 gives 0xC0 | 0xC = CC, then 0x80 | 0x07 = 87.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The C library's Unicode case tables, reached through the C.UTF-8 locale that glibc always
// provides. The locale object is created once and never changed afterwards.
locale_t unicodeLocale() {
    // Initialised on the first call, safely even when several threads arrive together. If both
    // spellings fail, the null locale is kept and lowercased leaves most letters beyond ASCII as
    // they are.
    static const locale_t locale = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0))
            l = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

}  // namespace

std::string repaired(std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
    // Pure ASCII is valid already and is copied whole; otherwise decoding starts at the first byte
    // that is not ASCII.
    if (at == bytes.size()) return std::string(bytes);

    std::string text(bytes.substr(0, at));
    while (at < bytes.size()) {
        Decoded d = decodeAt(bytes, at);
        if (d.length) {
            text.append(bytes.substr(at, d.length));
            at += d.length;
        } else {
            text.append(replacementBytes);
            // invalidLength is at least 1, so the loop always moves forward.
            at += d.invalidLength;
        }
    }
    return text;
}

bool isValid(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // Registry files are almost all ASCII: skip it eight bytes at a time.
        while (bytes.size() - i >= 8) {
            // Copied rather than read through a cast pointer, because the position need not be
            // aligned for a 64-bit load.
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            // The mask picks the top bit of each byte, so zero means eight ASCII bytes whatever
            // the byte order.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t length = decodeAt(bytes, i).length;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::u16string toUTF16(std::string_view text) {
    std::u16string units;
    // Enough for the whole result: no sequence yields more units than it has bytes, four bytes
    // giving two.
    units.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        Decoded d = decodeAt(text, i);
        char32_t c = d.length ? d.codePoint : replacementCharacter;
        i += d.length ? d.length : 1;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200
            // give DE00.
            c -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return units;
}

std::string fromUTF16(std::u16string_view units) {
    std::string text;
    text.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // The bounds test comes before the look at the next unit, so a high surrogate at the very
        // end counts as unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // The low half has been used up with the high one.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = replacementCharacter;
        }
        appendUTF8(text, c);
    }
    return text;
}

std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t locale = unicodeLocale();
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + 32) : static_cast<char>(lead));
            ++i;
            continue;
        }
        Decoded d = decodeAt(text, i);
        if (d.length == 0) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        i += d.length;
        // The one code point whose full lower-case mapping differs from the simple one the C
        // library knows: LATIN CAPITAL LETTER I WITH DOT ABOVE becomes "i" + COMBINING DOT ABOVE.
        if (d.codePoint == 0x0130) {
            out.push_back('i');
            appendUTF8(out, 0x0307);
            continue;
        }
        char32_t lower = d.codePoint;
        // Without a locale the code point is written back unchanged.
        if (locale != static_cast<locale_t>(0))
            lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(d.codePoint), locale));
        appendUTF8(out, lower);
    }
    return out;
}

}  // namespace qelvan::utf8
