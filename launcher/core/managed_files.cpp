/*
 * Turns bytes into a hexadecimal SHA-256 text and JSON records into text and back, reporting text
 * that does not parse as the launcher's own error.
 */
#include "core/managed_files.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace qelvan::managed {

std::string digestText(std::string_view bytes) {
    // Sized for the largest digest OpenSSL has; SHA-256 fills 32 bytes, and length limits the loop
    // to those.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xba becomes "ba".
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

Bytes encodeCompact(const nlohmann::json& record) { return record.dump(); }

Bytes encodePretty(const nlohmann::json& record) { return record.dump(2); }

Error unreadableRecord(const std::string& what) {
    return Error(domains::json, 4864, "无法读取数据“" + what + "”，因为它的格式不正确。");
}

nlohmann::json decode(std::string_view text, const std::string& what) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        // Replaces the library's exception, so callers see an error naming the record.
        throw unreadableRecord(what);
    }
}

}  // namespace qelvan::managed
