#include "base/records.h"

namespace qelvan::records {

std::string encodeCompact(const nlohmann::json& record) { return record.dump(); }

std::string encodePretty(const nlohmann::json& record) { return record.dump(2); }

Error unreadableRecord(const std::string& what) {
    return Error(domains::json, 4864, "无法读取数据“" + what + "”，因为它的格式不正确。");
}

Error unreadableRecord() { return Error(domains::json, 4864, "无法读取数据，因为它的格式不正确。"); }

nlohmann::json decode(std::string_view text, const std::string& what) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw unreadableRecord(what);
    }
}

}  // namespace qelvan::records
