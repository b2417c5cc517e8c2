/*
 * Looks up and rewrites single values in the text of Wine's registry files, and builds the font
 * values that go into them. Finding and replacing entries is delegated to a RegistryDocument made
 * anew from the text on each call. The font builders take an existing entry, decode its byte list
 * with hexBytes where it is binary, change the face or put links in front, and write the result as
 * one line, which is the form `replacing` expects. No state is shared between calls.
 */
#include "compat/wine_registry_text.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

#include "compat/registry_document.h"
#include "compat/ui_error.h"
#include "platform/utf8_text.h"

namespace qelvan::WineRegistryText {

namespace {

// These sizes follow the Windows LOGFONTW layout: five 4-byte integers and eight single bytes make
// 28, and 32 UTF-16 units of face name add 64, giving 92.
constexpr size_t logicalFontSize = 92;
constexpr size_t faceOffset = 28;
constexpr size_t faceUnits = 32;

// The faces Windows uses for its UI by default; a window font with any other face was chosen
// by somebody and is kept.
constexpr std::array<std::string_view, 7> defaultFaces = {
    "Tahoma",  "MS Shell Dlg",    "MS Shell Dlg 2",    "Microsoft Sans Serif",
    "SimSun",  "Microsoft YaHei", "Microsoft YaHei UI",
};

struct LocalizedFace {
    std::string_view family;
    std::string_view localized;
};
constexpr std::array<LocalizedFace, 2> localizedFaces = {{
    {"PingFang SC", "苹方-简"},
    {"Heiti SC", "黑体-简"},
}};

std::string hexList(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Two digits and a comma for each byte, one character more than needed because the last byte
    // has no comma.
    text.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) text.push_back(',');
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::string_view trimmed(std::string_view text) {
    // The cast matters: isspace is undefined for negative values, which a plain char holding a
    // UTF-8 byte can have.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<unsigned char> hexByte(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
        // Checking after each digit keeps the value from overflowing however long the piece is.
        // "0ff" gives 255 and is accepted, while "100" reaches 256 and is refused.
        if (value > 255) return std::nullopt;
    }
    return static_cast<unsigned char>(value);
}

void appendUTF16LE(std::string& bytes, std::u16string_view units) {
    for (char16_t unit : units) {
        // Low byte first, so U+82F9 is stored as f9 82.
        bytes.push_back(static_cast<char>(unit & 0xff));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
}

// A family with a localized name yields two links, the localized one first; any other family
// yields only itself.
std::vector<std::string> linkFaces(std::string_view family) {
    for (const auto& face : localizedFaces)
        if (face.family == family) return {std::string(face.localized), std::string(family)};
    return {std::string(family)};
}

}  // namespace

std::optional<std::string> entry(std::string_view text, const RegistryTarget& target) {
    return RegistryDocument(std::string(text)).entry(target);
}

std::string replacing(std::string_view text, const RegistryTarget& target,
                      const std::optional<std::string>& replacement) {
    RegistryDocument document{std::string(text)};
    document.replace(target, replacement);
    return document.text();
}

std::optional<std::string> hexBytes(std::string_view entry, std::string_view kind) {
    std::string marker = "=" + std::string(kind) + ":";
    size_t at = entry.find(marker);
    // The colon is part of the marker, so "hex" does not match an entry of kind "hex(7)". An entry
    // that ends at the marker counts as undecodable, not as empty data.
    if (at == std::string_view::npos || at + marker.size() == entry.size()) return std::nullopt;
    std::string data;
    // Only the continuation backslashes are removed here; the line feed and indentation after them
    // are trimmed from each item below.
    for (char c : entry.substr(at + marker.size()))
        if (c != '\\') data.push_back(c);
    std::string bytes;
    std::string_view rest(data);
    for (;;) {
        size_t comma = rest.find(',');
        auto byte = hexByte(trimmed(rest.substr(0, comma)));
        // An empty item fails too, so a doubled or trailing comma makes the whole list
        // undecodable.
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<char>(*byte));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return bytes;
}

std::optional<std::string> windowFont(const std::optional<std::string>& existing,
                                      std::string_view name, std::string_view family) {
    if (!existing) return std::nullopt;
    auto record = hexBytes(*existing, "hex");
    if (!record || record->size() != logicalFontSize) throw UIError::unrecognizedWindowFont();

    std::u16string face;
    // A face that fills all 32 units has no terminator, so the loop is also bounded by the field's
    // size.
    for (size_t i = 0; i < faceUnits; ++i) {
        auto low = static_cast<unsigned char>((*record)[faceOffset + 2 * i]);
        auto high = static_cast<unsigned char>((*record)[faceOffset + 2 * i + 1]);
        char16_t unit = static_cast<char16_t>(low | (high << 8));
        if (unit == 0) break;
        face.push_back(unit);
    }
    std::string loweredFace = utf8::lowercased(utf8::fromUTF16(face));
    bool isDefault = false;
    for (std::string_view candidate : defaultFaces)
        isDefault = isDefault || utf8::lowercased(candidate) == loweredFace;
    if (!isDefault) return existing;

    // One unit is held back for the terminating NUL, so at most 31 units of the family are
    // written.
    std::u16string units = utf8::toUTF16(family).substr(0, faceUnits - 1);
    std::string replacementFace;
    appendUTF16LE(replacementFace, units);
    // Padding to all 64 bytes clears what is left of a longer old face.
    replacementFace.resize(faceUnits * 2, '\0');
    record->replace(faceOffset, faceUnits * 2, replacementFace);
    return "\"" + std::string(name) + "\"=hex:" + hexList(*record);
}

std::string fontLink(const std::optional<std::string>& existing, std::string_view family,
                     std::string_view file) {
    std::vector<std::u16string> links;
    for (const std::string& face : linkFaces(family))
        links.push_back(utf8::toUTF16(std::string(file) + "," + face));

    static constexpr std::string_view head = "\"Tahoma\"=str(7):\"";
    std::string stringForm;
    for (const auto& link : links) stringForm += escape(link) + "\\0";
    if (!existing) return std::string(head) + stringForm + "\"";

    static constexpr std::string_view marker = "=str(7):\"";
    size_t at = existing->find(marker);
    if (at != std::string::npos && existing->ends_with('"')) {
        size_t start = at + marker.size();
        // An entry that ends right after the marker holds no links; its last quote is the
        // marker's own.
        std::string kept = start < existing->size() ? existing->substr(start, existing->size() - 1 - start) : "";
        return std::string(head) + stringForm + kept + "\"";
    }

    auto bytes = hexBytes(*existing, "hex(7)");
    // Entries of other types, such as dword, also end here and are kept.
    if (!bytes) return *existing;
    std::string binary;
    for (const auto& link : links) {
        appendUTF16LE(binary, link);
        // Each new link brings its own terminator; the final one that closes the list comes with
        // the existing bytes.
        appendUTF16LE(binary, std::u16string(1, u'\0'));
    }
    binary += *bytes;
    return "\"Tahoma\"=hex(7):" + hexList(binary);
}

std::string escape(std::u16string_view link) {
    std::string text;
    text.reserve(link.size());
    for (char16_t unit : link) {
        if (unit == u'\\') {
            text += "\\\\";
        } else if (unit == u'"') {
            text += "\\\"";
        } else if (unit < 127) {
            text.push_back(static_cast<char>(unit));
        } else {
            // Six characters and the NUL fit into eight bytes, since a 16-bit unit never needs
            // more than four digits. Surrogates are written as two separate escapes.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%04x", static_cast<unsigned>(unit));
            text += buffer;
        }
    }
    return text;
}

std::vector<std::string_view> lines(std::string_view text) {
    // The results are views into `text`, so the caller must keep it alive. Empty text gives one
    // empty line.
    std::vector<std::string_view> result;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            result.push_back(text.substr(start));
            return result;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isSectionHeader(std::string_view line) {
    return line.starts_with('[') && line.find(']') != std::string_view::npos;
}

std::string_view sectionPath(std::string_view header) {
    if (!header.starts_with('[')) return {};
    size_t close = header.find(']');
    // For "[A] 12" the bracket is found at 2, so one character is taken from position 1. Without a
    // closing bracket the rest of the line is returned.
    return header.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
}


}  // namespace qelvan::WineRegistryText
