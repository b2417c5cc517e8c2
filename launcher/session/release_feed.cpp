/*
 * Reads the update feed from JSON into checked items, picks the highest version, and writes a feed
 * with a release added. parse() is strict: one bad item fails the whole feed. adding() goes
 * through parse() too, so existing items are checked before they are written out again.
 */
#include "session/release_feed.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "session/bundle_version.h"
#include "session/mac_updater.h"
#include "session/update_error.h"

namespace qelvan {

namespace {

using nlohmann::json;

// Archives beyond this are not ours: a length that large is a malformed item.
constexpr std::uint64_t kLargestArchive = std::uint64_t(1) << 40;

// Throws feedMalformed with the name of the first member found wrong.
ReleaseItem item(const json& value) {
    if (!value.is_object()) throw UpdateError::feedMalformed("items");
    auto text = [&](const char* name) -> std::string {
        auto it = value.find(name);
        if (it == value.end() || !it->is_string()) throw UpdateError::feedMalformed(name);
        return it->get<std::string>();
    };
    ReleaseItem result;
    result.version = text("version");
    if (!BundleVersion::isValid(result.version)) throw UpdateError::feedMalformed("version");
    result.url = text("url");
    if (!MacUpdater::isHTTPSURL(result.url)) throw UpdateError::feedMalformed("url");
    auto length = value.find("length");
    // The type is tested before the value is read; negative numbers, fractions and strings stop
    // there. A length of exactly 2^40 still passes.
    if (length == value.end() || !length->is_number_unsigned() || length->get<std::uint64_t>() == 0 ||
        length->get<std::uint64_t>() > kLargestArchive)
        throw UpdateError::feedMalformed("length");
    result.length = length->get<std::uint64_t>();
    result.ed25519 = text("ed25519");
    // Decoded only to check for 64 bytes; the item keeps the text.
    auto signature = MacUpdater::decodeBase64(result.ed25519);
    if (!signature || signature->size() != 64) throw UpdateError::feedMalformed("ed25519");
    // Absent notes stay empty, but notes that are not a string are refused.
    if (value.contains("notes")) result.notes = text("notes");
    return result;
}

json encode(const ReleaseItem& item) {
    return json{{"version", item.version}, {"url", item.url},         {"length", item.length},
                {"ed25519", item.ed25519}, {"notes", item.notes}};
}

}  // namespace

std::vector<ReleaseItem> ReleaseFeed::parse(std::string_view text) {
    // The final false turns parse exceptions off, so bad JSON comes back as a discarded value.
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) throw UpdateError::feedUnreadable();
    auto items = document.find("items");
    if (items == document.end() || !items->is_array()) throw UpdateError::feedUnreadable();
    if (items->empty()) throw UpdateError::feedEmpty();
    std::vector<ReleaseItem> result;
    for (const auto& value : *items) result.push_back(item(value));
    return result;
}

const ReleaseItem& ReleaseFeed::newest(const std::vector<ReleaseItem>& items) {
    // The result refers into `items` and is valid only as long as that vector is unchanged.
    const ReleaseItem* best = &items.front();
    for (const auto& candidate : items)
        if (BundleVersion::compare(candidate.version, best->version) > 0) best = &candidate;
    return *best;
}

std::string ReleaseFeed::adding(const std::optional<std::string>& existing, const ReleaseItem& added) {
    std::vector<ReleaseItem> items;
    try {
        if (existing) items = parse(*existing);
    } catch (const Error& error) {
        // A feed listing nothing yet is a place to start; any other fault is kept from spreading.
        if (!UpdateError::is(error, UpdateError::Code::feedEmpty)) throw;
    }
    // Done before the new item goes in, which would otherwise be erased as well.
    std::erase_if(items, [&](const ReleaseItem& i) { return BundleVersion::compare(i.version, added.version) == 0; });
    items.push_back(added);
    // Adding 1.1 to a feed of 1.2 and 1.0 gives 1.2, 1.1, 1.0.
    std::stable_sort(items.begin(), items.end(), [](const ReleaseItem& a, const ReleaseItem& b) {
        return BundleVersion::compare(a.version, b.version) > 0;
    });
    json list = json::array();
    for (const auto& i : items) list.push_back(encode(i));
    // dump() throws if a string is not valid UTF-8.
    return json{{"items", list}}.dump(2) + "\n";
}

}  // namespace qelvan
