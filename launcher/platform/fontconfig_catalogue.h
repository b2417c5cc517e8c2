#pragma once

#include <filesystem>
#include <optional>

#include "platform/font_catalogue.h"

namespace qelvan {

// The host's fonts through fontconfig. A PostScript name that is not installed comes back as
// fontconfig's best substitute, under that font's own PostScript name.
class FontconfigCatalogue : public FontCatalogue {
public:
    // Without a configuration file: the host's configuration, as fontconfig finds it (which
    // honours FONTCONFIG_FILE). With one: that file alone, so that a caller (a test) decides
    // which fonts exist. A file that cannot be loaded leaves a catalogue that finds nothing.
    explicit FontconfigCatalogue(const std::optional<std::filesystem::path>& configurationFile = std::nullopt);
    ~FontconfigCatalogue() override;
    FontconfigCatalogue(const FontconfigCatalogue&) = delete;
    FontconfigCatalogue& operator=(const FontconfigCatalogue&) = delete;

    std::unique_ptr<Font> fontNamed(const std::string& postScriptName) const override;

private:
    void* config_;  // FcConfig, loaded once: scanning the fonts is the expensive part
};

}  // namespace qelvan
