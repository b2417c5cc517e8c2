#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/file_system.h"

// The shared rules for files the launcher keeps in the prefix: digests as text and JSON
// records with sorted member names. The regular-file read and the atomic writes live in
// platform/file_system.h; each module wraps the read with its own message.
namespace qelvan::managed {

using files::Bytes;

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string digestText(std::string_view bytes);

// JSON text of a record; nlohmann's objects already iterate in sorted key order.
Bytes encodeCompact(const nlohmann::json& record);
Bytes encodePretty(const nlohmann::json& record);

// The JSON-domain error for the record named `what` (a file name) when it does not parse or
// does not hold what it must.
Error unreadableRecord(const std::string& what);

// Parses JSON text; a syntax error is thrown as an Error of the JSON domain naming `what`.
nlohmann::json decode(std::string_view text, const std::string& what);

}  // namespace qelvan::managed
