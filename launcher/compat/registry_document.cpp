#include "compat/registry_document.h"

#include <cstring>
#include <functional>

#include "platform/utf8_text.h"
#include "compat/wine_registry_text.h"

namespace qelvan {

namespace {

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

// Collects pieces, joining each one to the previous one when they are adjacent in memory.
class PieceList {
public:
    explicit PieceList(std::string_view original) : original_(original) {}

    void add(std::string_view piece) {
        if (piece.empty()) return;
        if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == piece.data())
            pieces_.back() = std::string_view(pieces_.back().data(), pieces_.back().size() + piece.size());
        else
            pieces_.push_back(piece);
    }

    // A line feed; the original's own when the last piece ends right before one, so that
    // unchanged runs of lines stay one piece.
    void addLineFeed() {
        static constexpr std::string_view lineFeed = "\n";
        if (!pieces_.empty()) {
            const char* end = pieces_.back().data() + pieces_.back().size();
            std::less_equal<const char*> notAfter;
            if (notAfter(original_.data(), end) && std::less<const char*>()(end, original_.data() + original_.size()) &&
                *end == '\n') {
                add(std::string_view(end, 1));
                return;
            }
        }
        add(lineFeed);
    }

    std::vector<std::string_view> take() { return std::move(pieces_); }

private:
    std::string_view original_;
    std::vector<std::string_view> pieces_;
};

}  // namespace

struct RegistryDocument::Query {
    explicit Query(const RegistryTarget& target)
        : section(utf8::lowercased(target.section)), name(utf8::lowercased(target.name)) {}
    bool isFirstLine(std::string_view line) const {
        auto found = valueName(line);
        return found && equalsLowered(*found, name);
    }
    std::string section;
    std::string name;
};

RegistryDocument::RegistryDocument(std::string text)
    : RegistryDocument(std::make_shared<const std::string>(std::move(text))) {}

RegistryDocument::RegistryDocument(std::shared_ptr<const std::string> text) : original_(std::move(text)) {
    std::string_view all(*original_);
    // The lines before the first header; when the text begins with a header there are none.
    units_.push_back(Unit{});
    if (all.starts_with('[') && all.substr(0, all.find('\n')).find(']') != std::string_view::npos) {
        units_.back().split = static_cast<std::int32_t>(split_.size());
        split_.emplace_back();
    }
    // Header lines begin with "[", which is rare elsewhere: jump from one to the next. A
    // section has a couple of hundred bytes on average; the estimate only saves regrowing.
    units_.reserve(all.size() / 128 + 1);
    size_t at = 0;
    while (at < all.size()) {
        const void* found = std::memchr(all.data() + at, '[', all.size() - at);
        if (!found) break;
        at = static_cast<size_t>(static_cast<const char*>(found) - all.data());
        size_t close = at + 1;
        while (close < all.size() && all[close] != ']' && all[close] != '\n') ++close;
        if ((at == 0 || all[at - 1] == '\n') && close < all.size() && all[close] == ']') {
            if (at > 0) units_.back().end = at - 1;
            Unit unit;
            unit.begin = at;
            describePath(unit, all.substr(at + 1, close - at - 1));
            units_.push_back(unit);
        }
        // Whatever follows on this line cannot begin another line.
        at = close + 1;
    }
    units_.back().end = all.size();
}

void RegistryDocument::describePath(Unit& unit, std::string_view path) {
    std::uint64_t bits = 0;
    size_t i = 0;
    for (; i + 8 <= path.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, path.data() + i, sizeof word);
        bits |= word;
    }
    for (; i < path.size(); ++i) bits |= static_cast<unsigned char>(path[i]);
    unit.hasHeader = true;
    unit.pathLength = static_cast<std::uint32_t>(std::min<size_t>(path.size(), UINT32_MAX));
    unit.asciiPath = (bits & 0x8080808080808080ULL) == 0 && path.size() < UINT32_MAX;
}

std::string_view RegistryDocument::headerLine(const Unit& unit) const {
    if (unit.split >= 0) return split_[static_cast<size_t>(unit.split)].front();
    std::string_view range = std::string_view(*original_).substr(unit.begin, unit.end - unit.begin);
    return range.substr(0, range.find('\n'));
}

inline bool RegistryDocument::mayMatch(const Unit& unit, const Query& query) {
    return unit.hasHeader && (!unit.asciiPath || unit.pathLength == query.section.size());
}

bool RegistryDocument::sectionMatches(const Unit& unit, const Query& query) const {
    return equalsLowered(WineRegistryText::sectionPath(headerLine(unit)), query.section);
}

std::vector<std::string_view>& RegistryDocument::linesOf(size_t index) const {
    Unit& unit = units_[index];
    if (unit.split < 0) {
        unit.split = static_cast<std::int32_t>(split_.size());
        split_.push_back(WineRegistryText::lines(std::string_view(*original_).substr(unit.begin, unit.end - unit.begin)));
    }
    return split_[static_cast<size_t>(unit.split)];
}

bool RegistryDocument::isEmpty(size_t index) const {
    const Unit& unit = units_[index];
    return unit.split >= 0 && split_[static_cast<size_t>(unit.split)].empty();
}

size_t RegistryDocument::nextNonEmpty(size_t index) const {
    size_t next = index + 1;
    while (next < units_.size() && isEmpty(next)) ++next;
    return next;
}

std::string_view RegistryDocument::keep(std::string line) {
    added_.push_back(std::move(line));
    return added_.back();
}

std::optional<std::string> RegistryDocument::entry(const RegistryTarget& target) const {
    Query query(target);
    for (size_t u = 0; u < units_.size(); ++u) {
        if (!mayMatch(units_[u], query) || !sectionMatches(units_[u], query)) continue;
        const auto& lines = linesOf(u);
        for (size_t i = 1; i < lines.size(); ++i) {
            if (!query.isFirstLine(lines[i])) continue;
            // Continuation lines run on into the following units when the entry's last line
            // in this one ends with a backslash.
            std::string joined(lines[i]);
            std::string_view last = lines[i];
            size_t unit = u, line = i;
            while (last.ends_with('\\')) {
                if (line + 1 < linesOf(unit).size()) {
                    ++line;
                } else {
                    unit = nextNonEmpty(unit);
                    if (unit >= units_.size()) break;
                    line = 0;
                }
                last = linesOf(unit)[line];
                joined.push_back('\n');
                joined.append(last);
            }
            return joined;
        }
    }
    return std::nullopt;
}

void RegistryDocument::replace(const RegistryTarget& target, const std::optional<std::string>& replacement) {
    Query query(target);
    bool found = false;
    for (size_t u = 0; u < units_.size(); ++u) {
        if (!mayMatch(units_[u], query) || !sectionMatches(units_[u], query)) continue;
        std::vector<std::string_view>& lines = linesOf(u);
        size_t i = 1;
        while (i < lines.size()) {
            if (!query.isFirstLine(lines[i])) {
                ++i;
                continue;
            }
            size_t last = i;
            while (lines[last].ends_with('\\')) {
                if (last + 1 < lines.size()) {
                    ++last;
                    continue;
                }
                // The entry continues into the next unit, whose header line is then one of
                // its continuation lines: that unit's lines become part of this section.
                size_t next = nextNonEmpty(u);
                if (next >= units_.size()) break;
                std::vector<std::string_view>& moved = linesOf(next);
                lines.insert(lines.end(), moved.begin(), moved.end());
                moved.clear();
                units_[next].hasHeader = false;
                ++last;
            }
            auto first = lines.begin() + static_cast<std::ptrdiff_t>(i);
            auto end = lines.begin() + static_cast<std::ptrdiff_t>(last) + 1;
            if (!found && replacement) {
                *first = keep(*replacement);
                lines.erase(first + 1, end);
                ++i;
            } else {
                lines.erase(first, end);
            }
            found = true;
        }
    }
    if (found || !replacement) return;

    for (size_t u = 0; u < units_.size(); ++u) {
        if (!mayMatch(units_[u], query) || !sectionMatches(units_[u], query)) continue;
        auto& lines = linesOf(u);
        lines.insert(lines.begin() + 1, keep(*replacement));
        return;
    }
    // After a text that ends with a line feed (an empty last line), the new section is set off
    // by a blank line, and the text still ends with a line feed.
    Unit appended;
    appended.split = static_cast<std::int32_t>(split_.size());
    split_.push_back({keep("[" + target.section + "]"), keep(*replacement), std::string_view()});
    describePath(appended, WineRegistryText::sectionPath(split_.back().front()));
    units_.push_back(appended);
}

std::vector<std::string_view> RegistryDocument::pieces() const {
    PieceList pieces(*original_);
    bool first = true;
    for (size_t u = 0; u < units_.size(); ++u) {
        if (isEmpty(u)) continue;
        if (!first) pieces.addLineFeed();
        first = false;
        const Unit& unit = units_[u];
        if (unit.split < 0) {
            pieces.add(std::string_view(*original_).substr(unit.begin, unit.end - unit.begin));
            continue;
        }
        const auto& lines = split_[static_cast<size_t>(unit.split)];
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) pieces.addLineFeed();
            pieces.add(lines[i]);
        }
    }
    return pieces.take();
}

std::string RegistryDocument::text() const {
    std::vector<std::string_view> parts = pieces();
    size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string joined;
    joined.reserve(size);
    for (std::string_view part : parts) joined.append(part);
    return joined;
}

}  // namespace qelvan
