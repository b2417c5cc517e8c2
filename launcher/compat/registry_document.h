#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/registry_target.h"

namespace qelvan {

// One registry file's text held as lines, for a series of value edits: the text is split
// once, each edit visits only the sections it can match, and the text is joined once.
// `WineRegistryText::entry` and `replacing` are one edit on a document made from their text,
// so both paths follow the same rules.
class RegistryDocument {
public:
    explicit RegistryDocument(std::string text);
    RegistryDocument(const RegistryDocument&) = delete;
    RegistryDocument& operator=(const RegistryDocument&) = delete;
    RegistryDocument(RegistryDocument&&) = default;
    RegistryDocument& operator=(RegistryDocument&&) = default;

    // The target's first entry, its lines joined with line feeds; absent when the section or
    // the value is missing. Only `section` and `name` of the target are used.
    std::optional<std::string> entry(const RegistryTarget& target) const;

    // Puts the replacement line in place of the target's first entry (or after the first
    // header of its section, or in a new section at the end) and drops every other entry of
    // the target; without a replacement, drops them all.
    void replace(const RegistryTarget& target, const std::optional<std::string>& replacement);

    // The lines joined with line feeds.
    std::string text() const;

private:
    struct Query;
    // A section header line with a hash of its lower-cased path, so an edit compares whole
    // paths only for the sections that can match.
    struct Header {
        size_t line;
        std::uint64_t pathHash;
    };

    bool sectionMatches(const Header& header, const Query& query) const;
    bool isFirstLineOf(std::string_view line, const Query& query) const;
    size_t entryEnd(size_t first) const;
    size_t headerIndexAtOrAfter(size_t line) const;
    void setLine(size_t index, std::string line);
    void eraseLines(size_t first, size_t end);
    void insertLine(size_t position, std::string line);
    std::string_view keep(std::string line);

    // The original text and every line added since; the lines point into both. The original
    // sits behind a pointer and added lines in a deque so that moving the document or adding
    // a line never moves the characters a line points to.
    std::unique_ptr<std::string> original_;
    std::deque<std::string> added_;
    std::vector<std::string_view> lines_;
    std::vector<Header> headers_;  // ascending by line
};

}  // namespace qelvan
