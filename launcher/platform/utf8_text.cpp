#include "platform/utf8_text.h"

#include <cstddef>

namespace qelvan::utf8 {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// How many bytes of a well-formed sequence start at `bytes[at]`, or how many bytes form the
// maximal prefix of one (negated) when the sequence is ill-formed.
int sequenceLength(std::string_view bytes, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    int taken = 1;
    for (; taken < length; ++taken) {
        if (at + taken >= bytes.size()) return -taken;
        unsigned char next = byte(at + taken);
        unsigned char min = taken == 1 ? low : 0x80, max = taken == 1 ? high : 0xBF;
        if (next < min || next > max) return -taken;
    }
    return length;
}

}  // namespace

std::string repaired(std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
    if (at == bytes.size()) return std::string(bytes);

    std::string text(bytes.substr(0, at));
    while (at < bytes.size()) {
        int length = sequenceLength(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<size_t>(length)));
            at += static_cast<size_t>(length);
        } else {
            text.append(replacement);
            at += static_cast<size_t>(-length);
        }
    }
    return text;
}

}  // namespace qelvan::utf8
