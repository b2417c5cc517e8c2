/*
 * Writes requests and reads responses byte by byte, apart from the launcher's own parser, so tests
 * can check both directions of the format. The writer checks nothing and lays out whatever the
 * fields hold, while the reader throws on any mismatch in length, magic or version.
 * maximalRequest() uses the writer itself to measure its starting size.
 */
#include "support/file_dialog_request_bytes.h"

#include <stdexcept>

#include "host/file_dialog_request.h"
#include "platform/utf8_text.h"

namespace qelvan::testing {

void appendWord(std::string& out, std::uint32_t value) {
    // The low byte goes first whatever the machine's byte order: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendUnits(std::string& out, const std::u16string& units) {
    // The count is in UTF-16 code units, not bytes or characters, so a surrogate pair counts as 2.
    appendWord(out, static_cast<std::uint32_t>(units.size()));
    for (char16_t unit : units) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
}

std::string RequestLayout::bytes() const {
    std::string out;
    for (std::uint32_t word : {magic, version, operation, flags, filterIndex}) appendWord(out, word);
    for (const std::u16string* text : {&title, &directory, &name, &defaultExtension})
        appendUnits(out, *text);
    // A filterCount that is set may disagree with the filters actually written.
    appendWord(out, filterCount.value_or(static_cast<std::uint32_t>(filters.size())));
    for (const auto& [label, patterns] : filters) {
        appendUnits(out, label);
        appendUnits(out, patterns);
    }
    return out + trailing;
}

ResponseLayout decodeResponse(const std::string& bytes) {
    auto word = [&](std::size_t at) {
        if (at + 4 > bytes.size()) throw std::runtime_error("response ends inside a word");
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    // Words at offsets 0 to 16 hold magic, version, status, index and path count; the paths start
    // at 20.
    if (word(0) != FileDialogRequest::magic || word(4) != FileDialogRequest::version)
        throw std::runtime_error("not a response of this version");
    ResponseLayout response{word(8), word(12), {}};
    std::size_t at = 20;
    // Nothing is reserved from the count, so an exaggerated one ends in word()'s exception once
    // the bytes run out.
    for (std::uint32_t n = word(16); n > 0; --n) {
        const std::uint32_t units = word(at);
        at += 4;
        // Widening before doubling matters: in 32 bits, 0x80000000 units would double to 0 and
        // pass the check.
        if (at + 2 * static_cast<std::size_t>(units) > bytes.size()) throw std::runtime_error("response ends inside a path");
        std::u16string path;
        for (std::uint32_t u = 0; u < units; ++u, at += 2)
            path.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                 static_cast<unsigned char>(bytes[at + 1]) << 8));
        response.paths.push_back(utf8::fromUTF16(path));
    }
    if (at != bytes.size()) throw std::runtime_error("bytes after the response");
    return response;
}

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
void PrintTo(const ResponseLayout& response, std::ostream* out) {
    *out << "{status " << response.status << ", index " << response.index << ", paths";
    for (const auto& path : response.paths) *out << " " << path;
    *out << "}";
}

RequestLayout maximalRequest() {
    constexpr size_t size = 262144;
    RequestLayout request;
    request.operation = 1;
    request.flags = 15;
    request.filterIndex = 64;
    request.directory = u"/home/用户/文档";
    request.name = u"报告.txt";
    request.defaultExtension = u"txt";
    for (int i = 0; i < 64; ++i) {
        std::u16string number = u"00";
        number[0] = static_cast<char16_t>(u'0' + i / 10);
        number[1] = static_cast<char16_t>(u'0' + i % 10);
        request.filters.emplace_back(u"类型 " + number, u"");
    }
    // Patterns are handed out one filter at a time until no further one fits; the title
    // takes the few bytes left, so the request ends on the limit exactly.
    size_t used = request.bytes().size();
    // The request starts at 1232 bytes. The first round adds 14 bytes to each of the 64 filters,
    // giving 2128; later additions take 18 with the separator. After 14445 of those, 6 bytes
    // remain, which makes a title of 3 units.
    for (int n = 0;; ++n) {
        std::u16string& patterns = request.filters[n % 64].second;
        std::u16string piece = u"*.扩展名";
        piece += static_cast<char16_t>(u'A' + n % 26);
        piece += static_cast<char16_t>(u'0' + n / 26 % 10);
        std::u16string addition = patterns.empty() ? piece : u"; " + piece;
        if (used + 2 * addition.size() > size) break;
        patterns += addition;
        used += 2 * addition.size();
    }
    // Every field is whole words and code units, so what is left is an even count.
    request.title = std::u16string((size - used) / 2, u'题');
    return request;
}

}  // namespace qelvan::testing
