#include "compat/registry_document.h"

#include <algorithm>
#include <cstring>

#include "compat/utf8_text.h"
#include "compat/wine_registry_text.h"

namespace qelvan {

namespace {

constexpr std::uint64_t fnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t fnvPrime = 1099511628211ULL;

std::uint64_t hashBytes(std::string_view bytes) {
    std::uint64_t hash = fnvOffset;
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * fnvPrime;
    return hash;
}

// Hash of the lower-cased text. Registry paths are nearly always ASCII, which is lower-cased
// on the fly without building a string.
std::uint64_t loweredHash(std::string_view text) {
    std::uint64_t hash = fnvOffset;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return hashBytes(utf8::lowercased(text));
        if (byte >= 'A' && byte <= 'Z') byte += 32;
        hash = (hash ^ byte) * fnvPrime;
    }
    return hash;
}

// Whether `text`, lower-cased, equals `lowered`. An ASCII prefix lower-cases to itself, so a
// mismatch there decides at once; the full mapping is needed only past a non-ASCII byte.
bool equalsLowered(std::string_view text, std::string_view lowered) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) return utf8::lowercased(text) == lowered;
        if (byte >= 'A' && byte <= 'Z') byte += 32;
        if (i >= lowered.size() || static_cast<unsigned char>(lowered[i]) != byte) return false;
    }
    return text.size() == lowered.size();
}

// The name of a value line: "@" for a default value line, else the text between the opening
// double quote and the next one. Escapes are not interpreted.
std::optional<std::string_view> valueName(std::string_view line) {
    if (line.starts_with("@=")) return std::string_view("@");
    if (!line.starts_with('"')) return std::nullopt;
    size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return line.substr(1, close - 1);
}

}  // namespace

struct RegistryDocument::Query {
    explicit Query(const RegistryTarget& target)
        : section(utf8::lowercased(target.section)),
          name(utf8::lowercased(target.name)),
          sectionHash(hashBytes(section)) {}
    std::string section;
    std::string name;
    std::uint64_t sectionHash;
};

RegistryDocument::RegistryDocument(std::string text)
    : original_(std::make_unique<std::string>(std::move(text))) {
    std::string_view all(*original_);
    lines_.reserve(static_cast<size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
    size_t start = 0;
    for (;;) {
        const void* found = std::memchr(all.data() + start, '\n', all.size() - start);
        size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - all.data()) : all.size();
        std::string_view line = all.substr(start, end - start);
        if (WineRegistryText::isSectionHeader(line))
            headers_.push_back({lines_.size(), loweredHash(WineRegistryText::sectionPath(line))});
        lines_.push_back(line);
        if (!found) break;
        start = end + 1;
    }
}

bool RegistryDocument::sectionMatches(const Header& header, const Query& query) const {
    return header.pathHash == query.sectionHash &&
           equalsLowered(WineRegistryText::sectionPath(lines_[header.line]), query.section);
}

bool RegistryDocument::isFirstLineOf(std::string_view line, const Query& query) const {
    auto name = valueName(line);
    return name && equalsLowered(*name, query.name);
}

size_t RegistryDocument::entryEnd(size_t first) const {
    size_t last = first;
    while (last + 1 < lines_.size() && lines_[last].ends_with('\\')) ++last;
    return last;
}

size_t RegistryDocument::headerIndexAtOrAfter(size_t line) const {
    return static_cast<size_t>(
        std::lower_bound(headers_.begin(), headers_.end(), line,
                         [](const Header& header, size_t value) { return header.line < value; }) -
        headers_.begin());
}

std::optional<std::string> RegistryDocument::entry(const RegistryTarget& target) const {
    Query query(target);
    for (const Header& header : headers_) {
        if (!sectionMatches(header, query)) continue;
        for (size_t i = header.line + 1;
             i < lines_.size() && !WineRegistryText::isSectionHeader(lines_[i]); ++i) {
            if (!isFirstLineOf(lines_[i], query)) continue;
            size_t last = entryEnd(i);
            std::string joined(lines_[i]);
            for (size_t k = i + 1; k <= last; ++k) {
                joined.push_back('\n');
                joined.append(lines_[k]);
            }
            return joined;
        }
    }
    return std::nullopt;
}

void RegistryDocument::replace(const RegistryTarget& target,
                               const std::optional<std::string>& replacement) {
    Query query(target);
    bool found = false;
    size_t index = 0;
    while (index < headers_.size()) {
        if (!sectionMatches(headers_[index], query)) {
            ++index;
            continue;
        }
        // Edits below move the headers; only the position is needed.
        size_t i = headers_[index].line + 1;
        while (i < lines_.size() && !WineRegistryText::isSectionHeader(lines_[i])) {
            if (!isFirstLineOf(lines_[i], query)) {
                ++i;
                continue;
            }
            // Continuation lines belong to the entry even when they look like a header, so
            // they go with it.
            size_t last = entryEnd(i);
            if (!found && replacement) {
                setLine(i, *replacement);
                eraseLines(i + 1, last + 1);
                ++i;
            } else {
                eraseLines(i, last + 1);
            }
            found = true;
        }
        index = headerIndexAtOrAfter(i);
    }
    if (found || !replacement) return;

    for (const Header& header : headers_) {
        if (sectionMatches(header, query)) {
            insertLine(header.line + 1, *replacement);
            return;
        }
    }
    // A text that ends with a line feed has an empty last line, so the new section is set
    // off by a blank line and the text still ends with a line feed.
    insertLine(lines_.size(), "[" + target.section + "]");
    insertLine(lines_.size(), *replacement);
    insertLine(lines_.size(), "");
}

std::string RegistryDocument::text() const {
    size_t size = lines_.empty() ? 0 : lines_.size() - 1;
    for (std::string_view line : lines_) size += line.size();
    std::string joined;
    joined.reserve(size);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i) joined.push_back('\n');
        joined.append(lines_[i]);
    }
    return joined;
}

std::string_view RegistryDocument::keep(std::string line) {
    added_.push_back(std::move(line));
    return added_.back();
}

void RegistryDocument::setLine(size_t index, std::string line) {
    size_t at = headerIndexAtOrAfter(index);
    bool wasHeader = at < headers_.size() && headers_[at].line == index;
    lines_[index] = keep(std::move(line));
    bool isHeader = WineRegistryText::isSectionHeader(lines_[index]);
    Header header{index, isHeader ? loweredHash(WineRegistryText::sectionPath(lines_[index])) : 0};
    if (wasHeader && isHeader)
        headers_[at] = header;
    else if (wasHeader)
        headers_.erase(headers_.begin() + static_cast<std::ptrdiff_t>(at));
    else if (isHeader)
        headers_.insert(headers_.begin() + static_cast<std::ptrdiff_t>(at), header);
}

void RegistryDocument::eraseLines(size_t first, size_t end) {
    if (first >= end) return;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first),
                 lines_.begin() + static_cast<std::ptrdiff_t>(end));
    auto from = headers_.begin() + static_cast<std::ptrdiff_t>(headerIndexAtOrAfter(first));
    auto to = headers_.begin() + static_cast<std::ptrdiff_t>(headerIndexAtOrAfter(end));
    for (auto it = to; it != headers_.end(); ++it) it->line -= end - first;
    headers_.erase(from, to);
}

void RegistryDocument::insertLine(size_t position, std::string line) {
    std::string_view kept = keep(std::move(line));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position), kept);
    size_t at = headerIndexAtOrAfter(position);
    for (size_t k = at; k < headers_.size(); ++k) ++headers_[k].line;
    if (WineRegistryText::isSectionHeader(kept))
        headers_.insert(headers_.begin() + static_cast<std::ptrdiff_t>(at),
                        Header{position, loweredHash(WineRegistryText::sectionPath(kept))});
}

}  // namespace qelvan
