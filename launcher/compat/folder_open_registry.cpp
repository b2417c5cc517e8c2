/*
 * Builds the registry lines that point folder opening at the helper, and edits registry text
 * purely in memory. Paths keep their backslashes doubled throughout, as in the text itself, so
 * they are compared without unescaping. Headers are reduced to their path and lowercased before
 * most comparisons; expectedLine alone matches the exact spelling. splitDDE and
 * removingEmptySection cut the text into line views, choose which to keep, and join those into a
 * new string.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "compat/folder_open_compatibility.h"
#include "compat/wine_registry_text.h"
#include "platform/utf8_text.h"

// The registry texts of the folder-open module: its expected lines and the two text
// operations that set Wine's DDE handler aside and tidy up sections it created.
namespace qelvan::FolderOpenCompatibility {

namespace {

// Puts a newline between lines but none after the last, so the result ends in one only if the list
// ends in an empty line.
template <typename Lines>
std::string joinLines(const Lines& lines) {
    std::string text;
    // A flag rather than a test for empty text: a first line that is itself empty must still be
    // followed by its newline.
    bool first = true;
    for (const auto& line : lines) {
        if (!first) text += '\n';
        text += line;
        first = false;
    }
    return text;
}

// A registry string's escaping: backslashes doubled, then double quotes escaped.
std::string escaped(std::string_view text) {
    // Backslashes go first. In the other order, the backslash put before a quote would itself be
    // doubled and the quote would end the string. For example, "C:\x" with its quotes becomes
    // \"C:\\x\".
    std::string doubled;
    for (char c : text) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    std::string result;
    for (char c : doubled) {
        if (c == '"') result += '\\';
        result += c;
    }
    return result;
}

std::string lowerPath(std::string_view header) {
    return utf8::lowercased(WineRegistryText::sectionPath(header));
}

// Four backslashes in the literal are two in the string, which is how a section path is spelled in
// the registry text.
const std::string appPathsExplorer = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\explorer.exe";
const std::string appPaths = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths";

}  // namespace

const std::vector<std::string>& targets() {
    static const std::vector<std::string> sections = {
        "Software\\\\Classes\\\\folder\\\\shell\\\\open\\\\command",
        "Software\\\\Classes\\\\folder\\\\shell\\\\explore\\\\command",
        "Software\\\\Classes\\\\Directory\\\\shell\\\\open\\\\command",
        "Software\\\\Classes\\\\Directory\\\\shell\\\\explore\\\\command",
        appPathsExplorer,
        appPaths,
    };
    return sections;
}

// The value is escaped as a whole, then wrapped in plain quotes: @="\"helper\" \"%1\\.\"", with
// helperWindowsPath, its own backslashes doubled, in the place of helper.
const std::string& command() {
    static const std::string line =
        "@=\"" + escaped("\"" + std::string(helperWindowsPath) + "\" \"%1\\.\"") + "\"";
    return line;
}

const std::string& helperPathLine() {
    static const std::string line = "@=\"" + escaped(helperWindowsPath) + "\"";
    return line;
}

// Compares case-sensitively, so pass a section as targets() spells it. Any other spelling of the
// two App Paths sections falls through to command().
const std::string& expectedLine(std::string_view section) {
    return section == appPathsExplorer || section == appPaths ? helperPathLine() : command();
}

bool hasSection(std::string_view text, std::string_view section) {
    std::string lowered = utf8::lowercased(section);
    for (std::string_view line : WineRegistryText::lines(text))
        if (WineRegistryText::isSectionHeader(line) && lowerPath(line) == lowered) return true;
    return false;
}

bool isDDESection(std::string_view path) {
    std::string lowered = utf8::lowercased(path);
    std::string section = utf8::lowercased(ddeSection);
    // The separator is part of the prefix so that a sibling with a longer name does not match:
    // under a\\b, the path a\\b\\c belongs and a\\bc does not.
    return lowered == section || lowered.starts_with(section + "\\\\");
}

// Returns the text without its DDE sections, and each such section as a block running from its
// header to the line before the next header. Lines ahead of the first header stay in the remaining
// text.
std::pair<std::string, std::vector<std::string>> splitDDE(std::string_view text) {
    std::vector<std::string_view> remaining;
    std::vector<std::string> blocks;
    std::vector<std::string_view> block;
    bool inBlock = false;
    for (std::string_view line : WineRegistryText::lines(text)) {
        if (WineRegistryText::isSectionHeader(line)) {
            // Each header closes the open block, even when the next section is a DDE one too, so a
            // subsection gets a block of its own.
            if (inBlock) blocks.push_back(joinLines(block));
            block.clear();
            inBlock = isDDESection(WineRegistryText::sectionPath(line));
        }
        (inBlock ? block : remaining).push_back(line);
    }
    // The last block has no header after it to close it.
    if (inBlock) blocks.push_back(joinLines(block));
    return {joinLines(remaining), std::move(blocks)};
}

// Returns the text unchanged if the section is absent, has subsections, or holds anything but
// blank lines and lines starting with '#'. If the header occurs twice, the first one is
// considered.
std::string removingEmptySection(std::string_view section, std::string_view text) {
    std::vector<std::string_view> lines = WineRegistryText::lines(text);
    std::string lowered = utf8::lowercased(section);
    std::string subsectionPrefix = lowered + "\\\\";
    std::optional<size_t> header;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!WineRegistryText::isSectionHeader(lines[i])) continue;
        std::string path = lowerPath(lines[i]);
        // A subsection may stand before or after its parent, so the loop goes through all headers
        // even once the parent is found.
        if (path.starts_with(subsectionPrefix)) return std::string(text);
        if (!header && path == lowered) header = i;
    }
    if (!header) return std::string(text);

    size_t end = *header + 1;
    while (end < lines.size() && !WineRegistryText::isSectionHeader(lines[end])) ++end;
    for (size_t i = *header + 1; i < end; ++i) {
        std::string_view line = lines[i];
        size_t first = line.find_first_not_of(" \t");
        bool blank = first == std::string_view::npos;
        // The '#' must be the very first character; an indented one counts as content and keeps
        // the section.
        if (!blank && !line.starts_with('#')) return std::string(text);
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*header), lines.begin() + static_cast<std::ptrdiff_t>(end));
    return joinLines(lines);
}

}  // namespace qelvan::FolderOpenCompatibility
