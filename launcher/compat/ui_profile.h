#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/registry_target.h"
#include "compat/ui_plan.h"
#include "base/module_hooks.h"
#include "platform/file_system.h"

namespace qelvan {

// Writes a display profile into the prefix's registry files, remembering every managed
// value as it was before the launcher first changed it, so that any later plan (and `legacy`
// above all) can put it back. Made for one call of `apply`.
class UIProfile {
public:
    // One baseline record: the value's entry as first seen, absent when it did not exist.
    struct Original {
        RegistryTarget target;
        std::optional<std::string> entry;
        bool operator==(const Original&) const = default;
    };

    static constexpr const char* stateFileName = ".qelvanstudio-ui-state.json";
    static constexpr const char* baselineFileName = ".qelvanstudio-ui-baseline.json";
    static constexpr const char* backupDirectoryName = ".qelvanstudio-ui-backups";

    // The registry files go out through `files` as the editor's pieces, never joined.
    UIProfile(FileSystem& files, std::filesystem::path prefix);

    // Writes the plan's values unless the state file already holds an equal plan (then false,
    // and neither hook is called). `prepare` runs once, before any registry file is read.
    // Throws the UI errors (code 1: registry format, code 3: window font record) and platform
    // errors; on any failure the registry files are as they were before the call.
    bool apply(const UIPlan& plan, const Prepare& prepare, const Note& note);

    // The substitute names, in order.
    static const std::vector<std::string>& fontNames();
    // The FontSubstitutes targets, one per font name.
    static std::vector<RegistryTarget> fontTargets();
    // The WindowMetrics font targets.
    static const std::vector<RegistryTarget>& windowFontTargets();
    // All eighteen managed values in the order they are recorded and written.
    static std::vector<RegistryTarget> managedTargets();

    const std::filesystem::path& prefix() const { return prefix_; }

private:
    FileSystem& files_;
    std::filesystem::path prefix_;
};

nlohmann::json toJson(const UIProfile::Original& original);
// Throws an Error of the JSON domain when the value is not a record of that shape.
UIProfile::Original uiOriginalFromJson(const nlohmann::json& value);

}  // namespace qelvan
