#include "compat/client_ui_settings.h"

#include "base/records.h"
#include "platform/file_system.h"

namespace qelvan {

namespace {

Error unreadableSettings(const std::filesystem::path& file) {
    return records::unreadableRecord(file.filename().string());
}

}  // namespace

ClientUISettings ClientUISettings::load(FileSystem& files, const std::filesystem::path& file) {
    if (!files.exists(file)) {
        ClientUISettings defaults;
        nlohmann::json record = {{"displayMode", rawValue(defaults.displayMode)},
                                 {"chineseFont", defaults.chineseFont}};
        files.writeFileAtomically(file, records::encodePretty(record));
        return defaults;
    }
    nlohmann::json record = records::decode(files.readFile(file), file.filename().string());
    if (!record.is_object()) throw unreadableSettings(file);
    ClientUISettings settings;
    if (auto it = record.find("displayMode"); it != record.end() && !it->is_null()) {
        if (!it->is_string()) throw unreadableSettings(file);
        auto mode = displayModeFromRawValue(it->get<std::string>());
        if (!mode) throw unreadableSettings(file);
        settings.displayMode = *mode;
    }
    if (auto it = record.find("chineseFont"); it != record.end() && !it->is_null()) {
        if (!it->is_boolean()) throw unreadableSettings(file);
        settings.chineseFont = it->get<bool>();
    }
    return settings;
}

}  // namespace qelvan
