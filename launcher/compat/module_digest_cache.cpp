/*
 * Keeps digests and marked-copy findings in a JSON record between runs. Loading fills one pair of
 * containers, while successful lookups and new findings fill a second pair. Saving writes only the
 * second pair, so entries that were not asked for drop out, and a run has to finish its lookups
 * before it saves. Record errors caught in loading and saving cost the caller a shortcut, not the
 * run.
 */
#include "compat/module_digest_cache.h"

#include "base/record_fields.h"
#include "base/records.h"

namespace qelvan {

namespace {

// Seconds a file must have stayed unchanged before its digest is remembered.
constexpr std::int64_t kSettledSeconds = 2;

using Json = nlohmann::json;

struct Record {
    std::map<FileIdentity, std::string> digests;
    std::set<ModuleDigestCache::MarkedCopy> markedCopies;
};

// Markers may hold zero bytes and bytes that are not valid UTF-8, which a JSON string cannot carry
// as they are; two hexadecimal digits per byte can.
std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would shift to a
    // negative index. Byte 0x4d gives 4, then d.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

Record decode(const std::string& bytes) {
    using namespace recordFields;
    const std::string what = kModuleDigestsFileName;
    const Json record = records::decode(bytes, what);
    Record result;
    // The schema is checked before the other fields are touched, so a record of another schema may
    // lay them out differently and still counts as empty.
    if (integer(member(record, "schema", what), what) != 1) return result;
    const Json& list = member(record, "files", what);
    if (!list.is_array()) throw records::unreadableRecord(what);
    std::map<FileIdentity, std::string>& digests = result.digests;
    for (const Json& entry : list) {
        FileIdentity identity;
        identity.device = static_cast<std::uint64_t>(integer(member(entry, "device", what), what));
        identity.inode = static_cast<std::uint64_t>(integer(member(entry, "inode", what), what));
        identity.size = static_cast<std::uint64_t>(integer(member(entry, "size", what), what));
        identity.modifiedNanoseconds = integer(member(entry, "modified", what), what);
        identity.changedNanoseconds = integer(member(entry, "changed", what), what);
        // If the list names one identity twice, the later entry wins.
        digests[identity] = text(member(entry, "sha256", what), what);
    }
    // Records written before marked copies were kept have none.
    if (auto copies = record.find("markedCopies"); copies != record.end()) {
        if (!copies->is_array()) throw records::unreadableRecord(what);
        for (const Json& entry : *copies)
            result.markedCopies.emplace(text(member(entry, "copy", what), what), text(member(entry, "source", what), what),
                                        text(member(entry, "marker", what), what));
    }
    return result;
}

Json encode(const std::map<FileIdentity, std::string>& digests, const std::set<ModuleDigestCache::MarkedCopy>& copies) {
    Json list = Json::array();
    for (const auto& [identity, digest] : digests)
        list.push_back({{"device", identity.device},
                        {"inode", identity.inode},
                        {"size", identity.size},
                        {"modified", identity.modifiedNanoseconds},
                        {"changed", identity.changedNanoseconds},
                        {"sha256", digest}});
    Json copyList = Json::array();
    for (const auto& [copy, source, marker] : copies)
        copyList.push_back({{"copy", copy}, {"source", source}, {"marker", marker}});
    return {{"schema", 1}, {"files", list}, {"markedCopies", copyList}};
}

}  // namespace

ModuleDigestCache ModuleDigestCache::load(FileSystem& files, std::filesystem::path path, std::time_t now) {
    ModuleDigestCache cache(std::move(path), now);
    try {
        files::RegularRead read = files.readRegularFile(cache.path_);
        if (read.bytes) {
            // Decoding fills a local record first, so a throw at a late entry discards the earlier
            // ones too and no partial list reaches the cache.
            Record record = decode(*read.bytes);
            cache.loaded_ = std::move(record.digests);
            cache.loadedCopies_ = std::move(record.markedCopies);
        }
    } catch (const Error&) {
        cache.loaded_.clear();
        cache.loadedCopies_.clear();
    } catch (const Json::exception&) {
        cache.loaded_.clear();
        cache.loadedCopies_.clear();
    }
    return cache;
}

std::optional<std::string> ModuleDigestCache::find(const FileIdentity& identity) {
    auto found = loaded_.find(identity);
    if (found == loaded_.end()) return std::nullopt;
    // A hit has to be copied to the used entries, or save would drop it from the record.
    used_[identity] = found->second;
    return found->second;
}

void ModuleDigestCache::remember(const FileIdentity& identity, const std::string& digest) {
    // With now_ at 1000 the limit is 998 seconds in nanoseconds: a file changed exactly then is
    // kept, one a nanosecond later is not. now_ is the time given to load and does not advance
    // during the run.
    const std::int64_t settled = (static_cast<std::int64_t>(now_) - kSettledSeconds) * 1'000'000'000LL;
    if (identity.modifiedNanoseconds > settled || identity.changedNanoseconds > settled) return;
    // This leaves loaded_ alone, so find does not return the digest until a later load.
    used_[identity] = digest;
}

bool ModuleDigestCache::knowsMarkedCopy(const std::string& copy, const std::string& source, std::string_view marker) {
    MarkedCopy finding{copy, source, hexOf(marker)};
    if (!loadedCopies_.count(finding)) return false;
    usedCopies_.insert(std::move(finding));
    return true;
}

std::optional<std::string> ModuleDigestCache::markedCopyOf(const std::string& source, std::string_view marker) {
    const std::string markerText = hexOf(marker);
    // The set is ordered by copy digest first, so a search by source and marker has to walk it. If
    // several copies match, the one whose digest sorts first is returned.
    for (const MarkedCopy& finding : loadedCopies_) {
        if (std::get<1>(finding) != source || std::get<2>(finding) != markerText) continue;
        usedCopies_.insert(finding);
        return std::get<0>(finding);
    }
    return std::nullopt;
}

void ModuleDigestCache::rememberMarkedCopy(const std::string& copy, const std::string& source,
                                           std::string_view marker) {
    usedCopies_.emplace(copy, source, hexOf(marker));
}

void ModuleDigestCache::save(FileSystem& files) const {
    // Entries that were gained and entries that were not looked up both count as a change. A run
    // that loaded entries and used none therefore writes an empty record.
    if (used_ == loaded_ && usedCopies_ == loadedCopies_) return;
    try {
        files.writeFileAtomically(path_, records::encodePretty(encode(used_, usedCopies_)), 0600);
    } catch (const Error&) {
    }
}

}  // namespace qelvan
