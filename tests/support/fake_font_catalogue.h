#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/font_catalogue.h"

namespace qelvan::testing {

// Fonts by PostScript name with their file locations; any other name gets a substitute
// without a file, as a font system hands back for a font it does not have. Every font has
// glyphs for everything.
class FakeFontCatalogue : public FontCatalogue {
public:
    explicit FakeFontCatalogue(std::map<std::string, std::optional<std::filesystem::path>> fonts)
        : fonts_(std::move(fonts)) {}

    std::unique_ptr<Font> fontNamed(const std::string& postScriptName) const override {
        auto it = fonts_.find(postScriptName);
        if (it == fonts_.end()) return std::make_unique<FakeFont>("LastResort", std::nullopt);
        return std::make_unique<FakeFont>(postScriptName, it->second);
    }

private:
    class FakeFont : public Font {
    public:
        FakeFont(std::string name, std::optional<std::filesystem::path> file)
            : name_(std::move(name)), file_(std::move(file)) {}
        std::string postScriptName() const override { return name_; }
        std::optional<std::vector<unsigned>> glyphs(const std::u16string& units) const override {
            return std::vector<unsigned>(units.size(), 1);
        }
        std::optional<std::filesystem::path> fileLocation() const override { return file_; }

    private:
        std::string name_;
        std::optional<std::filesystem::path> file_;
    };
    std::map<std::string, std::optional<std::filesystem::path>> fonts_;
};

}  // namespace qelvan::testing
