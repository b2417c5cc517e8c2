#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// The export table of a 64-bit Windows module, read from its file.
namespace qelvan::testing {

struct PeExport {
    std::optional<std::string> name;
    // "module.Name" or "module.#N" when the entry forwards elsewhere.
    std::optional<std::string> forwarder;
};

// Ordinal to export, for every ordinal that holds a function. Throws on a malformed file.
std::map<std::uint32_t, PeExport> peExports(const std::filesystem::path& module);

}  // namespace qelvan::testing
