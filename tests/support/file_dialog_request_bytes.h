#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Request files laid out field by field, the way an adapter writes them, including the
// broken ones a faulty or hostile adapter could write.
namespace qelvan::testing {

struct RequestLayout {
    std::uint32_t magic = 0x51464431;
    std::uint32_t version = 1;
    std::uint32_t operation = 0;
    std::uint32_t flags = 0;
    std::uint32_t filterIndex = 0;
    // UTF-16 as written, so that unpaired surrogates can be laid out.
    std::u16string title;
    std::u16string directory;
    std::u16string name;
    std::u16string defaultExtension;
    // Label and pattern list of each filter.
    std::vector<std::pair<std::u16string, std::u16string>> filters;
    // Written instead of the number of filters when set.
    std::optional<std::uint32_t> filterCount;
    // Bytes after the last filter.
    std::string trailing;

    std::string bytes() const;
};

// A 32-bit little-endian word, and a string as count and code units.
void appendWord(std::string& out, std::uint32_t value);
void appendUnits(std::string& out, const std::u16string& units);

// A response file as the adapter reads it: status, selected filter and the paths, decoded from
// UTF-16.
struct ResponseLayout {
    std::uint32_t status = 0;
    std::uint32_t index = 0;
    std::vector<std::string> paths;
    bool operator==(const ResponseLayout&) const = default;
};
// Throws std::runtime_error for bytes that are not one whole response of this version.
ResponseLayout decodeResponse(const std::string& bytes);
void PrintTo(const ResponseLayout& response, std::ostream* out);

// A valid save request of exactly 262144 bytes with 64 filters, each with a label in Chinese
// and a long pattern list: the most a request can make the parser do.
RequestLayout maximalRequest();

}  // namespace qelvan::testing
