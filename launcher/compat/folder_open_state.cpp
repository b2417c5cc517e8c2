#include <algorithm>
#include <cmath>
#include <limits>

#include "compat/folder_open_compatibility.h"
#include "compat/wine_registry_text.h"
#include "core/error.h"

namespace qelvan::FolderOpenCompatibility {

namespace {

using nlohmann::json;

[[noreturn]] void unreadable(const std::string& what) {
    throw Error(domains::json, 4864, "无法读取数据“" + what + "”，因为它的格式不正确。");
}

// A JSON number that is a whole number within int's range (1 and 1.0 alike).
std::optional<int> wholeNumber(const json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
            return static_cast<int>(number);
        }
        auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
            number > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

const json& member(const json& object, const char* key, const std::string& what) {
    auto it = object.find(key);
    if (it == object.end()) unreadable(what);
    return *it;
}

int requiredInteger(const json& object, const char* key, const std::string& what) {
    auto number = wholeNumber(member(object, key, what));
    if (!number) unreadable(what);
    return *number;
}

bool requiredBoolean(const json& object, const char* key, const std::string& what) {
    const json& value = member(object, key, what);
    if (!value.is_boolean()) unreadable(what);
    return value.get<bool>();
}

std::vector<std::string> requiredStrings(const json& object, const char* key, const std::string& what) {
    const json& value = member(object, key, what);
    if (!value.is_array()) unreadable(what);
    std::vector<std::string> strings;
    for (const json& item : value) {
        if (!item.is_string()) unreadable(what);
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool isDigestText(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A saved block must hold at least one header, and only DDE headers: restoring it must not
// bring back anything but Wine's DDE handler.
bool isDDEBlock(std::string_view block) {
    bool sawHeader = false;
    size_t start = 0;
    while (start <= block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(start, end - start);
        if (WineRegistryText::isSectionHeader(line)) {
            if (!isDDESection(WineRegistryText::sectionPath(line))) return false;
            sawHeader = true;
        }
        start = end + 1;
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
    if (revision) object["revision"] = *revision;
    return object;
}

State State::fromJson(const json& value, const std::string& what) {
    if (!value.is_object()) unreadable(what);
    State state;
    state.schema = requiredInteger(value, "schema", what);
    auto revision = value.find("revision");
    if (revision != value.end() && !revision->is_null()) {
        auto number = wholeNumber(*revision);
        if (!number) unreadable(what);
        state.revision = *number;
    }
    state.enabled = requiredBoolean(value, "enabled", what);
    state.complete = requiredBoolean(value, "complete", what);
    state.commands = requiredStrings(value, "commands", what);
    state.createdSections = requiredStrings(value, "createdSections", what);
    state.originalDDE = requiredStrings(value, "originalDDE", what);
    state.helperHashes = requiredStrings(value, "helperHashes", what);
    return state;
}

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
