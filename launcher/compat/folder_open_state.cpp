/*
 * Converts the saved state to and from JSON and judges whether its contents are acceptable.
 * Reading and judging are separate steps: fromJson checks that fields are present and of the right
 * type, while isValid checks what they say. fromJson does not call isValid, so a caller must do so
 * before acting on a state it has read.
 */
#include <algorithm>
#include <limits>

#include "compat/folder_open_compatibility.h"
#include "base/record_fields.h"
#include "compat/wine_registry_text.h"

namespace qelvan::FolderOpenCompatibility {

namespace {

using nlohmann::json;

// A whole number within int's range (1 and 1.0 alike); anything else makes the record
// unreadable.
int wholeNumber(const json& value, const std::string& what) {
    // Read as 64 bits first, so that a value such as 2147483648, one above the largest 32-bit int,
    // is caught by the comparison instead of changing in the cast.
    std::int64_t number = recordFields::integer(value, what);
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        recordFields::unreadable(what);
    return static_cast<int>(number);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// 64 characters are 32 bytes in hexadecimal. Uppercase digits are refused, so equal digests are
// also equal as text.
bool isDigestText(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A saved block must hold at least one header, and only DDE headers: restoring it must not
// bring back anything but Wine's DDE handler.
bool isDDEBlock(std::string_view block) {
    bool sawHeader = false;
    for (std::string_view line : WineRegistryText::lines(block)) {
        if (!WineRegistryText::isSectionHeader(line)) continue;
        if (!isDDESection(WineRegistryText::sectionPath(line))) return false;
        sawHeader = true;
    }
    return sawHeader;
}

}  // namespace

json State::toJson() const {
    json object = {
        {"schema", schema},
        {"enabled", enabled},
        {"complete", complete},
        {"commands", commands},
        {"createdSections", createdSections},
        {"originalDDE", originalDDE},
        {"helperHashes", helperHashes},
    };
    // Left out when unset rather than written as null; fromJson reads both forms as unset.
    if (revision) object["revision"] = *revision;
    return object;
}

State State::fromJson(const json& value, const std::string& what) {
    using namespace recordFields;
    if (!value.is_object()) unreadable(what);
    State state;
    state.schema = wholeNumber(member(value, "schema", what), what);
    auto revision = value.find("revision");
    if (revision != value.end() && !revision->is_null()) state.revision = wholeNumber(*revision, what);
    state.enabled = boolean(member(value, "enabled", what), what);
    state.complete = boolean(member(value, "complete", what), what);
    state.commands = textList(member(value, "commands", what), what);
    state.createdSections = textList(member(value, "createdSections", what), what);
    state.originalDDE = textList(member(value, "originalDDE", what), what);
    state.helperHashes = textList(member(value, "helperHashes", what), what);
    return state;
}

// The lists are nested: createdSections must lie within commands, and commands within targets(). A
// valid state can therefore name no command section outside targets(). Names are compared exactly,
// including case; empty lists and repeated entries pass.
bool State::isValid() const {
    if (schema != 1) return false;
    for (const std::string& section : commands)
        if (!contains(targets(), section)) return false;
    for (const std::string& section : createdSections)
        if (!contains(commands, section)) return false;
    for (const std::string& block : originalDDE)
        if (!isDDEBlock(block)) return false;
    return std::all_of(helperHashes.begin(), helperHashes.end(), isDigestText);
}

}  // namespace qelvan::FolderOpenCompatibility
