#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/registry_target.h"

namespace qelvan {

// Text-level operations on Wine's registry files ("user.reg", "system.reg"). Every operation
// takes whole texts and returns new ones; reading and writing the files is the caller's
// business. Section paths and value names match without regard to case (full Unicode
// lower-case mapping of both sides); everything else is kept byte for byte.
namespace WineRegistryText {

// The target's entry: its first line and every continuation line (a line ending with a
// backslash continues on the next one), joined with line feeds. Absent when the section or
// the value is missing.
std::optional<std::string> entry(std::string_view text, const RegistryTarget& target);

// The text with the target's entry replaced by `replacement` (one line), or with the value
// added right after its section's header, or in a new section appended at the end. Further
// entries of the target are dropped. Without a replacement the value is removed; a text
// without it comes back unchanged.
std::string replacing(std::string_view text, const RegistryTarget& target,
                      const std::optional<std::string>& replacement);

// The bytes of an entry's data of the given kind ("hex" or "hex(7)"), or absent when the
// marker is missing or any item of the list is not a hexadecimal byte.
std::optional<std::string> hexBytes(std::string_view entry, std::string_view kind);

// A window-metrics font value (a 92-byte logical-font record) whose face is the family when
// its current face is one of Windows' default UI faces; any other face is kept. Absent when
// there is no existing entry. Throws UIError::unrecognizedWindowFont (code 3) when the entry
// is not a 92-byte "hex" record.
std::optional<std::string> windowFont(const std::optional<std::string>& existing,
                                      std::string_view name, std::string_view family);

// The "Tahoma" font-link value with links to `file` placed before the existing links, in the
// existing entry's form (string or binary multi-string). An existing binary entry that does
// not decode is returned unchanged.
std::string fontLink(const std::optional<std::string>& existing, std::string_view family,
                     std::string_view file);

// One link in the escaped form of a "str(7)" value: backslash and double quote escaped,
// code units of 127 and above as "\x" plus four lower-case hexadecimal digits.
std::string escape(std::u16string_view link);

// The text's lines without their line feeds; a text ending with a line feed has an empty last
// line, so joining them with line feeds gives the text back.
std::vector<std::string_view> lines(std::string_view text);

// A line that begins with "[" and contains "]".
bool isSectionHeader(std::string_view line);
// The text between the "[" and the first "]" of a header line.
std::string_view sectionPath(std::string_view header);

}  // namespace WineRegistryText

}  // namespace qelvan
