#pragma once

#include <string_view>

namespace qelvan::ed25519 {

inline constexpr std::size_t kPublicKeyLength = 32;
inline constexpr std::size_t kSignatureLength = 64;

// Whether `signature` is a valid Ed25519 signature of all of `message` under `publicKey`
// (the raw 32-byte key). A key or signature of another length is never valid.
bool verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace qelvan::ed25519
