#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Typed access to the members of a decoded JSON record. A missing member or one of the wrong
// type makes the whole record unreadable, with the same error as a syntax error; members the
// record does not declare are ignored.
namespace qelvan::recordFields {

using Json = nlohmann::json;

// The JSON-domain error for the record named `what` (a file name).
[[noreturn]] void unreadable(const std::string& what);

// The member `key` of `record`; fails when `record` is not an object or has no such member.
const Json& member(const Json& record, const char* key, const std::string& what);

std::int64_t integer(const Json& value, const std::string& what);
bool boolean(const Json& value, const std::string& what);
std::string text(const Json& value, const std::string& what);
std::vector<std::string> textList(const Json& value, const std::string& what);
std::map<std::string, std::string> textMap(const Json& value, const std::string& what);
std::map<std::string, bool> booleanMap(const Json& value, const std::string& what);
std::map<std::string, std::vector<std::string>> textListMap(const Json& value,
                                                            const std::string& what);

}  // namespace qelvan::recordFields
