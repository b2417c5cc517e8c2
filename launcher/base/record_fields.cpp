/*
 * Reads typed values out of decoded JSON and throws one kind of error for any mismatch. member()
 * finds a field, the scalar readers check its type, and the list and map readers apply those to
 * each element. One bad element therefore rejects the whole container, and no partial result is
 * returned.
 */
#include "base/record_fields.h"

#include <cmath>

#include "base/records.h"

namespace qelvan::recordFields {

// Does not return, which is why the readers below can go on after the call as if their check had
// passed.
void unreadable(const std::string& what) { throw records::unreadableRecord(what); }

// The result refers into `record`, so the record must outlive its use.
const Json& member(const Json& record, const char* key, const std::string& what) {
    if (!record.is_object()) unreadable(what);
    auto it = record.find(key);
    if (it == record.end()) unreadable(what);
    return *it;
}

std::int64_t integer(const Json& value, const std::string& what) {
    if (value.is_number_integer()) {
        // The parser stores non-negative integers as unsigned. 9223372036854775808 is one above
        // the signed maximum and would turn negative in the conversion, so it is refused.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) unreadable(what);
        return value.get<std::int64_t>();
    }
    // A number written with a fraction part still decodes as an integer when it is whole.
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2.0 passes and 1.5 fails. The limit lies a little below the signed maximum of about
        // 9.22e18, because casting a double outside the range is undefined. Integers too long for
        // 64 bits are parsed as doubles and end here as well.
        if (std::trunc(number) == number && std::fabs(number) < 9.0e18)
            return static_cast<std::int64_t>(number);
    }
    unreadable(what);
}

bool boolean(const Json& value, const std::string& what) {
    // The numbers 0 and 1 are not accepted in place of a boolean.
    if (!value.is_boolean()) unreadable(what);
    return value.get<bool>();
}

std::string text(const Json& value, const std::string& what) {
    if (!value.is_string()) unreadable(what);
    return value.get<std::string>();
}

std::vector<std::string> textList(const Json& value, const std::string& what) {
    if (!value.is_array()) unreadable(what);
    std::vector<std::string> list;
    // An empty array is valid and gives an empty list.
    for (const auto& element : value) list.push_back(text(element, what));
    return list;
}

std::map<std::string, std::string> textMap(const Json& value, const std::string& what) {
    if (!value.is_object()) unreadable(what);
    std::map<std::string, std::string> map;
    // The error carries the record's name, not the key of the faulty entry.
    for (const auto& [key, element] : value.items()) map.emplace(key, text(element, what));
    return map;
}

std::map<std::string, bool> booleanMap(const Json& value, const std::string& what) {
    if (!value.is_object()) unreadable(what);
    std::map<std::string, bool> map;
    for (const auto& [key, element] : value.items()) map.emplace(key, boolean(element, what));
    return map;
}

std::map<std::string, std::vector<std::string>> textListMap(const Json& value,
                                                            const std::string& what) {
    if (!value.is_object()) unreadable(what);
    std::map<std::string, std::vector<std::string>> map;
    // Each value must itself be an array; a single string is not taken as a list of one.
    for (const auto& [key, element] : value.items()) map.emplace(key, textList(element, what));
    return map;
}

}  // namespace qelvan::recordFields
