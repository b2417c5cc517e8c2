#pragma once

#include <string>
#include <string_view>

// UTF-8 checks and conversions: for text the launcher edits in the prefix (registry files,
// font names) and for bytes other processes hand over. Nothing here depends on the process
// locale.
namespace qelvan::utf8 {

// `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes U+FFFD, the way the
// platform's own byte-to-text decoding treats texts other processes hand over.
std::string repaired(std::string_view bytes);

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool isValid(std::string_view bytes);

// UTF-16 code units of the text; each ill-formed byte sequence becomes U+FFFD.
std::u16string toUTF16(std::string_view text);

// UTF-8 of the code units; an unpaired surrogate becomes U+FFFD.
std::string fromUTF16(std::u16string_view units);

// Lower-cases the text with the full Unicode mapping (one code point may become several),
// code point by code point: no context or language rules, so a final capital sigma becomes
// the ordinary small sigma. Ill-formed bytes are kept as they are.
std::string lowercased(std::string_view text);

}  // namespace qelvan::utf8
