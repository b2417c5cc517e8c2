#include "host/file_dialog_request.h"

#include <algorithm>

#include "platform/utf8_text.h"

namespace qelvan {

namespace {

// Reads the request front to back. Every read checks the bytes that remain first, so a
// short or lying request ends in rejection(), never in a read past the end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // The next unsigned 32-bit little-endian value.
    std::uint32_t word() {
        if (remaining() < 4) throw FileDialogRequest::rejection();
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | byte(position_ + i);
        position_ += 4;
        return value;
    }

    // A count of UTF-16 code units, then the units.
    std::u16string units() {
        std::uint32_t count = word();
        // The bound comes before the remaining bytes, so `count * 2` cannot overflow below.
        if (count > FileDialogRequest::maximumStringUnits || remaining() / 2 < count)
            throw FileDialogRequest::rejection();
        std::u16string text(count, u'\0');
        for (std::uint32_t i = 0; i < count; ++i) {
            size_t at = position_ + 2 * size_t{i};
            text[i] = static_cast<char16_t>(byte(at) | (byte(at + 1) << 8));
        }
        position_ += 2 * size_t{count};
        return text;
    }

    std::string string() { return utf8::fromUTF16(units()); }

    bool atEnd() const { return position_ == bytes_.size(); }

private:
    size_t remaining() const { return bytes_.size() - position_; }
    unsigned byte(size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

    std::string_view bytes_;
    size_t position_ = 0;
};

// White space as pattern lists may carry it around a pattern: the tab and the Unicode space
// separators (all of them lie in the Basic Multilingual Plane, so one code unit each).
bool isPatternSpace(char16_t unit) {
    return unit == u'\t' || unit == u' ' || unit == 0x00A0 || unit == 0x1680 ||
           (unit >= 0x2000 && unit <= 0x200A) || unit == 0x202F || unit == 0x205F ||
           unit == 0x3000;
}

std::u16string_view trimmed(std::u16string_view piece) {
    while (!piece.empty() && isPatternSpace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isPatternSpace(piece.back())) piece.remove_suffix(1);
    return piece;
}

// The extensions of a Windows filter pattern list such as "*.png; *.jpg". "*" or "*.*"
// means all files: once a filter accepts everything its other patterns add nothing, so the
// pieces after it are not looked at, and the ones before it are dropped.
std::vector<std::string> extensions(std::u16string_view patterns) {
    std::vector<std::string> list;
    size_t start = 0;
    while (true) {
        size_t end = std::min(patterns.find(u';', start), patterns.size());
        std::u16string_view piece = trimmed(patterns.substr(start, end - start));
        if (piece == u"*" || piece == u"*.*") return {};
        if (piece.size() < 3 || !piece.starts_with(u"*.")) throw FileDialogRequest::rejection();
        std::u16string_view extension = piece.substr(2);
        if (extension.find_first_of(std::u16string_view(u"*?/\\\0", 5)) != extension.npos)
            throw FileDialogRequest::rejection();
        list.push_back(utf8::fromUTF16(extension));
        if (end == patterns.size()) return list;
        start = end + 1;
    }
}

void appendWord(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

FileDialogRequest::FileDialogRequest(std::string_view bytes) {
    if (bytes.size() > maximumSize) throw rejection();
    Reader reader(bytes);
    if (reader.word() != magic) throw rejection();
    if (reader.word() != version) throw rejection();
    operation = reader.word();
    flags = reader.word();
    filterIndex = reader.word();
    constexpr std::uint32_t knownFlags = Flag::multipleSelection | Flag::showHiddenFiles |
                                         Flag::canCreateFolders | Flag::listedTypesOnly;
    if (operation > Operation::folder || (flags & ~knownFlags) != 0) throw rejection();

    title = reader.string();
    directory = reader.string();
    name = reader.string();
    defaultExtension = reader.string();
    for (const std::string* field : {&title, &directory, &name, &defaultExtension}) {
        if (field->find('\0') != std::string::npos) throw rejection();
    }
    if (!directory.empty() && directory.front() != '/') throw rejection();
    if (name.find_first_of("/\\") != std::string::npos) throw rejection();

    std::uint32_t count = reader.word();
    if (count > maximumFilters) throw rejection();
    filters.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Filter filter;
        filter.label = reader.string();
        std::u16string patterns = reader.units();
        filter.extensions = extensions(patterns);
        filters.push_back(std::move(filter));
    }
    if (!reader.atEnd()) throw rejection();
}

std::string FileDialogRequest::response(std::uint32_t status, std::uint32_t index,
                                        const std::vector<std::string>& paths) {
    std::string out;
    out.reserve(20);
    appendWord(out, magic);
    appendWord(out, version);
    appendWord(out, status);
    appendWord(out, index);
    appendWord(out, static_cast<std::uint32_t>(paths.size()));
    for (const std::string& path : paths) {
        std::u16string units = utf8::toUTF16(path);
        appendWord(out, static_cast<std::uint32_t>(units.size()));
        for (char16_t unit : units) {
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        }
    }
    return out;
}

Error FileDialogRequest::rejection() {
    // The adapter is only told "rejected" and nothing shows this text to the user, so it is
    // the platform's generic sentence for an error without a description of its own.
    return Error(domains::fileDialog, 1, "未能完成操作。（“QelvanStudio.FileDialog”错误1。）");
}

}  // namespace qelvan
