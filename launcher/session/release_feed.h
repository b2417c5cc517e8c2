#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvan {

// One release in the update feed.
struct ReleaseItem {
    std::string version;     // a valid BundleVersion
    std::string url;         // the archive, an https URL
    std::uint64_t length = 0;  // the archive's length in bytes
    std::string ed25519;     // the Ed25519 signature of the archive's bytes, 64 bytes in standard Base64
    std::string notes;       // what the release brings, shown before it is installed

    bool operator==(const ReleaseItem&) const = default;
};

// The update feed, "feed.json":
//   {"items": [{"version": "1.1", "url": "https://.../QelvanStudio-1.1.tar.xz", "length": 123,
//               "ed25519": "<Base64>", "notes": "..."}, ...]}
// newest first. Members other than these are ignored; "notes" may be absent.
struct ReleaseFeed {
    // The feed's items. Throws the update error of a feed that is not JSON (or not an object
    // with an "items" array), lists no items, or has an item that is incomplete or malformed.
    static std::vector<ReleaseItem> parse(std::string_view text);
    // The item of the highest version (the first of equals); `items` not empty.
    static const ReleaseItem& newest(const std::vector<ReleaseItem>& items);
    // The feed text with `item` added to the items of `existing` (a feed's text, when there is
    // one): an item of the same version is replaced, and the items are ordered newest first.
    static std::string adding(const std::optional<std::string>& existing, const ReleaseItem& item);
};

}  // namespace qelvan
