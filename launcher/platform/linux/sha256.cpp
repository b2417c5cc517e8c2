/*
 * Hashes a byte string in one call to OpenSSL and returns the digest as lower-case hex, throwing
 * if the digest cannot be computed.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace qelvan {

std::string sha256Text(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half goes first: byte 0xe3 becomes "e3".
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace qelvan
