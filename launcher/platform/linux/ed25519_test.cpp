/*
 * Checks signature verification against published vectors, then against mismatched, altered and
 * wrongly sized input.
 */
#include "platform/ed25519.h"

#include <gtest/gtest.h>

#include <string>

namespace qelvan {
namespace {

// Each pair of hex digits becomes one byte, so "72" gives the single byte 0x72; an odd last digit
// is dropped.
std::string bytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The first and second test vectors of the Ed25519 definition (RFC 8032, 7.1).
TEST(Ed25519, VerifiesTheStandardVectorsAndNothingElse) {
    const std::string key1 = bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string signature1 = bytes(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    const std::string key2 = bytes("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const std::string message2 = bytes("72");
    const std::string signature2 = bytes(
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    EXPECT_TRUE(ed25519::verify(key1, "", signature1));
    EXPECT_TRUE(ed25519::verify(key2, message2, signature2));

    // Each signature is valid for its own key and message, so only the pairing is wrong here.
    EXPECT_FALSE(ed25519::verify(key2, "", signature1));
    EXPECT_FALSE(ed25519::verify(key1, message2, signature1));
    std::string flipped = signature2;
    // One changed bit keeps the length at 64, so the refusal has to come from the cryptographic
    // check.
    flipped[10] ^= 1;
    EXPECT_FALSE(ed25519::verify(key2, message2, flipped));
    // Lengths of 31, 63 and 65 bytes are turned away before OpenSSL is called.
    EXPECT_FALSE(ed25519::verify(key2.substr(0, 31), message2, signature2));
    EXPECT_FALSE(ed25519::verify(key2, message2, signature2.substr(0, 63)));
    EXPECT_FALSE(ed25519::verify(key2, message2, signature2 + "x"));
}

}  // namespace
}  // namespace qelvan
