#pragma once

#include "platform/font_catalogue.h"

namespace qelvan {

// The host's fonts through fontconfig. A PostScript name that is not installed comes back as
// fontconfig's best substitute, under that font's own PostScript name.
class FontconfigCatalogue : public FontCatalogue {
public:
    FontconfigCatalogue();
    ~FontconfigCatalogue() override;
    FontconfigCatalogue(const FontconfigCatalogue&) = delete;
    FontconfigCatalogue& operator=(const FontconfigCatalogue&) = delete;

    std::unique_ptr<Font> fontNamed(const std::string& postScriptName) const override;

private:
    void* config_;  // FcConfig, loaded once: scanning the fonts is the expensive part
};

}  // namespace qelvan
