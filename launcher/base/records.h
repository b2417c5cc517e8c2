#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

// JSON records the launcher keeps in the prefix and the support directory: members sorted by
// name, as every later run compares the encoded bytes.
namespace qelvan::records {

// JSON text of a record; nlohmann's objects already iterate in sorted key order.
std::string encodeCompact(const nlohmann::json& record);
std::string encodePretty(const nlohmann::json& record);

// The JSON-domain error for the record named `what` (a file name) when it does not parse or
// does not hold what it must.
Error unreadableRecord(const std::string& what);
// The same error for data that has no file name of its own (a value inside a record).
Error unreadableRecord();

// Parses JSON text; a syntax error is thrown as unreadableRecord(what).
nlohmann::json decode(std::string_view text, const std::string& what);

}  // namespace qelvan::records
