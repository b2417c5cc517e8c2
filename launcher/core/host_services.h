#pragma once

#include <functional>
#include <optional>
#include <string>

#include "compat/engine_module_constants.h"
#include "platform/file_system.h"
#include "platform/font_catalogue.h"
#include "platform/locale_probe.h"
#include "platform/main_display.h"
#include "platform/process_control.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"

namespace qelvan {

// The host services a launcher works with. The application's composition root builds each
// once and passes them down; tests pass the host's own, or wrap one to inject a fault. Every
// entry must be set, and every object must outlive the launcher that uses it.
struct HostServices {
    FileSystem* files = nullptr;
    const FontCatalogue* fonts = nullptr;
    std::function<std::optional<DisplayModeSize>()> mainDisplayMode;
    const ProcessTable* processes = nullptr;
    const ProcessControl* control = nullptr;
    const RunningApplications* applications = nullptr;
    // The running system's major version, as the runtime check wants it.
    std::function<int()> systemMajorVersion;
    // The engine build the DLL modules support.
    const EngineModuleConstants* engineConstants = nullptr;
    // The machine's serial for the BIOS mapping.
    std::function<std::optional<std::string>()> platformSerial;
    // Whether a locale loads in the environment Wine gets.
    const LocaleProbe* localeProbe = nullptr;

    // Throws std::invalid_argument naming the first entry left unset: a wiring fault.
    void requireComplete() const;
};

}  // namespace qelvan
