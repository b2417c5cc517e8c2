/*
 * Converts a registry target to and from a JSON object of three strings.
 */
#include "compat/registry_target.h"

#include "base/records.h"

namespace qelvan {

nlohmann::json toJson(const RegistryTarget& target) {
    return {{"file", target.file}, {"section", target.section}, {"name", target.name}};
}

RegistryTarget registryTargetFromJson(const nlohmann::json& value) {
    // A value that is no object, a missing key and a non-string all end in the same error; extra
    // keys are ignored.
    auto field = [&](const char* key) -> std::string {
        if (value.is_object()) {
            auto it = value.find(key);
            if (it != value.end() && it->is_string()) return it->get<std::string>();
        }
        throw records::unreadableRecord();
    };
    RegistryTarget target;
    target.file = field("file");
    target.section = field("section");
    target.name = field("name");
    return target;
}

}  // namespace qelvan
