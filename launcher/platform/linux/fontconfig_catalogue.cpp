/*
 * Looks fonts up by PostScript name through fontconfig and answers questions about the match. The
 * catalogue holds one reference to a configuration, either the process's own or one built from a
 * given file. Each lookup returns a font that owns its match pattern, and all its answers are read
 * from that pattern.
 */
#include "platform/fontconfig_catalogue.h"

#include <fontconfig/fontconfig.h>

namespace qelvan {

namespace {

class FontconfigFont : public FontCatalogue::Font {
public:
    // Takes over the pattern and destroys it with the object.
    explicit FontconfigFont(FcPattern* match) : match_(match) {}
    ~FontconfigFont() override { FcPatternDestroy(match_); }

    std::string postScriptName() const override {
        FcChar8* name = nullptr;
        if (FcPatternGetString(match_, FC_POSTSCRIPT_NAME, 0, &name) != FcResultMatch || !name) return {};
        // The string belongs to the pattern, so the caller gets a copy.
        return reinterpret_cast<const char*>(name);
    }

    // fontconfig knows coverage, not glyph indices: a covered character gets its code point
    // as a stand-in glyph number, an uncovered one 0.
    std::optional<std::vector<unsigned>> glyphs(const std::u16string& units) const override {
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(match_, FC_CHARSET, 0, &charset) != FcResultMatch || !charset)
            return std::nullopt;
        std::vector<unsigned> result;
        // One entry per UTF-16 unit, in order: a covered "A" gives 65.
        for (char16_t unit : units)
            result.push_back(FcCharSetHasChar(charset, unit) ? static_cast<unsigned>(unit) : 0u);
        return result;
    }

    std::optional<std::filesystem::path> fileLocation() const override {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match_, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
        return std::filesystem::path(reinterpret_cast<const char*>(file));
    }

private:
    FcPattern* match_;
};

FcConfig* loadConfiguration(const std::optional<std::filesystem::path>& file) {
    // The process's own configuration, loaded once for the toolkit's fonts and ours: a second,
    // private load of the same fonts would cost as much again at every start.
    if (!file) return FcConfigReference(nullptr);
    // Starts from an empty configuration, so only what the file names is loaded; on failure it is
    // destroyed and null returned.
    FcConfig* config = FcConfigCreate();
    if (config == nullptr) return nullptr;
    if (FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file->c_str()), FcTrue) &&
        FcConfigBuildFonts(config))
        return config;
    FcConfigDestroy(config);
    return nullptr;
}

}  // namespace

FontconfigCatalogue::FontconfigCatalogue(const std::optional<std::filesystem::path>& configurationFile)
    : config_(loadConfiguration(configurationFile)) {}

FontconfigCatalogue::~FontconfigCatalogue() {
    // Gives back one reference, so the process's shared configuration lives on while others hold
    // it.
    if (config_) FcConfigDestroy(static_cast<FcConfig*>(config_));
}

std::unique_ptr<FontCatalogue::Font> FontconfigCatalogue::fontNamed(const std::string& postScriptName) const {
    auto* config = static_cast<FcConfig*>(config_);
    // Without a configuration every lookup finds nothing rather than failing.
    if (config == nullptr) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
    FcPatternAddDouble(pattern, FC_SIZE, 14.0);
    // fontconfig requires both substitutions before a match: first the configuration's rules, then
    // defaults for what is still unset.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Yields the closest font, which may bear another name than the one asked for;
    // postScriptName() tells which it is.
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return nullptr;
    return std::make_unique<FontconfigFont>(match);
}

}  // namespace qelvan
