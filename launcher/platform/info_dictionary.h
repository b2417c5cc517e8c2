#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qelvan {

// The bundle's information dictionary, top-level keys only. Values of types the launcher
// never reads (arrays, dictionaries, dates, data) are kept as "other" so that a key of the
// wrong type still counts as absent.
class InfoDictionary {
public:
    struct Other {
        bool operator==(const Other&) const = default;
    };
    using Value = std::variant<Other, bool, std::string, std::int64_t, double>;

    InfoDictionary() = default;
    explicit InfoDictionary(std::map<std::string, Value> values) : values_(std::move(values)) {}

    // XML or binary property list. Anything that is not a property list with a dictionary at
    // its root is rejected with the configuration error for "Info.plist".
    static InfoDictionary parse(std::string_view bytes);

    std::optional<std::string> string(const std::string& key) const;
    // True only for the boolean true (a string "true" is not).
    bool isTrue(const std::string& key) const;
    bool contains(const std::string& key) const { return values_.count(key) != 0; }

private:
    std::map<std::string, Value> values_;
};

}  // namespace qelvan
