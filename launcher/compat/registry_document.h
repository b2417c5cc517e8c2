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

// One registry file's text, for a series of value edits. Only the header lines are found up
// front; a section is split into lines when an edit reaches it, and the text comes back as
// pieces that point into the original wherever it is unchanged, so a large file with a few
// edited sections is never copied line by line. `WineRegistryText::entry` and `replacing` are
// one edit on a document made from their text, so both paths follow the same rules.
class RegistryDocument {
public:
    explicit RegistryDocument(std::string text);
    // Shares the caller's text instead of copying it; the text is never changed.
    explicit RegistryDocument(std::shared_ptr<const std::string> text);
    RegistryDocument(const RegistryDocument&) = delete;
    RegistryDocument& operator=(const RegistryDocument&) = delete;
    RegistryDocument(RegistryDocument&&) = default;
    RegistryDocument& operator=(RegistryDocument&&) = default;

    // The target's first entry, its lines joined with line feeds; absent when the section or
    // the value is missing. Only `section` and `name` of the target are used.
    std::optional<std::string> entry(const RegistryTarget& target) const;

    // Puts the replacement line (a value line) in place of the target's first entry, or after
    // the first header of its section, or in a new section at the end, and drops every other
    // entry of the target; without a replacement, drops them all.
    void replace(const RegistryTarget& target, const std::optional<std::string>& replacement);

    // The text as consecutive pieces, valid until the document changes or goes away.
    std::vector<std::string_view> pieces() const;
    // The pieces joined: the lines with line feeds between them.
    std::string text() const;

private:
    struct Query;
    // The lines from one header line up to the next (the first unit holds the lines before
    // the first header, possibly none). A unit is a byte range of the original text until an
    // edit or a lookup splits it into lines. Units are many and small: a large file has
    // thousands of sections and an edit reaches a few.
    struct Unit {
        size_t begin = 0;
        size_t end = 0;
        // An ASCII path lower-cases to the same length, so a lookup compares the text of only
        // those ASCII paths whose length matches its own.
        std::uint32_t pathLength = 0;
        // Index of the unit's lines in `split_`, or -1 while it is still a byte range.
        std::int32_t split = -1;
        bool hasHeader = false;
        bool asciiPath = true;
    };

    static void describePath(Unit& unit, std::string_view path);
    std::string_view headerLine(const Unit& unit) const;
    // The quick test that rules out nearly every section; sectionMatches decides the rest.
    static bool mayMatch(const Unit& unit, const Query& query);
    bool sectionMatches(const Unit& unit, const Query& query) const;
    std::vector<std::string_view>& linesOf(size_t unit) const;
    bool isEmpty(size_t unit) const;
    size_t nextNonEmpty(size_t unit) const;
    std::string_view keep(std::string line);

    // The original text and every line added since; the lines point into both. Added lines
    // sit in a deque so that adding one never moves the characters another points to.
    std::shared_ptr<const std::string> original_;
    std::deque<std::string> added_;
    // Splitting a unit on a lookup changes how it is held, not what it holds.
    mutable std::vector<Unit> units_;
    // A deque, so that splitting one unit never moves the lines of another.
    mutable std::deque<std::vector<std::string_view>> split_;
};

}  // namespace qelvan
