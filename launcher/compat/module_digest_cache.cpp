#include "compat/module_digest_cache.h"

#include "base/record_fields.h"
#include "base/records.h"

namespace qelvan {

namespace {

// Seconds a file must have stayed unchanged before its digest is remembered.
constexpr std::int64_t kSettledSeconds = 2;

using Json = nlohmann::json;

std::map<FileIdentity, std::string> decode(const std::string& bytes) {
    using namespace recordFields;
    const std::string what = kModuleDigestsFileName;
    const Json record = records::decode(bytes, what);
    std::map<FileIdentity, std::string> digests;
    if (integer(member(record, "schema", what), what) != 1) return digests;
    const Json& list = member(record, "files", what);
    if (!list.is_array()) throw records::unreadableRecord(what);
    for (const Json& entry : list) {
        FileIdentity identity;
        identity.device = static_cast<std::uint64_t>(integer(member(entry, "device", what), what));
        identity.inode = static_cast<std::uint64_t>(integer(member(entry, "inode", what), what));
        identity.size = static_cast<std::uint64_t>(integer(member(entry, "size", what), what));
        identity.modifiedNanoseconds = integer(member(entry, "modified", what), what);
        identity.changedNanoseconds = integer(member(entry, "changed", what), what);
        digests[identity] = text(member(entry, "sha256", what), what);
    }
    return digests;
}

Json encode(const std::map<FileIdentity, std::string>& digests) {
    Json list = Json::array();
    for (const auto& [identity, digest] : digests)
        list.push_back({{"device", identity.device},
                        {"inode", identity.inode},
                        {"size", identity.size},
                        {"modified", identity.modifiedNanoseconds},
                        {"changed", identity.changedNanoseconds},
                        {"sha256", digest}});
    return {{"schema", 1}, {"files", list}};
}

}  // namespace

ModuleDigestCache ModuleDigestCache::load(FileSystem& files, std::filesystem::path path, std::time_t now) {
    ModuleDigestCache cache(std::move(path), now);
    try {
        files::RegularRead read = files.readRegularFile(cache.path_);
        if (read.bytes) cache.loaded_ = decode(*read.bytes);
    } catch (const Error&) {
        cache.loaded_.clear();
    } catch (const Json::exception&) {
        cache.loaded_.clear();
    }
    return cache;
}

std::optional<std::string> ModuleDigestCache::find(const FileIdentity& identity) {
    auto found = loaded_.find(identity);
    if (found == loaded_.end()) return std::nullopt;
    used_[identity] = found->second;
    return found->second;
}

void ModuleDigestCache::remember(const FileIdentity& identity, const std::string& digest) {
    const std::int64_t settled = (static_cast<std::int64_t>(now_) - kSettledSeconds) * 1'000'000'000LL;
    if (identity.modifiedNanoseconds > settled || identity.changedNanoseconds > settled) return;
    used_[identity] = digest;
}

void ModuleDigestCache::save(FileSystem& files) const {
    if (used_ == loaded_) return;
    try {
        files.writeFileAtomically(path_, records::encodePretty(encode(used_)), 0600);
    } catch (const Error&) {
    }
}

}  // namespace qelvan
