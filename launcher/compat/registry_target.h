#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace qelvan {

// The address of one value in Wine's text registry files. Compared field by field, exactly.
struct RegistryTarget {
    // "user.reg" or "system.reg", relative to the prefix directory.
    std::string file;
    // The section path as written in the file: backslashes doubled, no brackets.
    std::string section;
    // The value name without quotes; "@" for the section's default value.
    std::string name;

    bool operator==(const RegistryTarget&) const = default;
    auto operator<=>(const RegistryTarget&) const = default;
};

// {"file": ..., "section": ..., "name": ...}
nlohmann::json toJson(const RegistryTarget& target);
// Throws an Error of the JSON domain unless the value is an object with the three keys
// holding strings.
RegistryTarget registryTargetFromJson(const nlohmann::json& value);

}  // namespace qelvan

template <>
struct std::hash<qelvan::RegistryTarget> {
    std::size_t operator()(const qelvan::RegistryTarget& target) const noexcept {
        std::hash<std::string> text;
        std::size_t seed = text(target.file);
        for (const std::string* field : {&target.section, &target.name})
            seed ^= text(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
