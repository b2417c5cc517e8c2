/*
 * Runs the profile on a copy of a prefix made by Wine itself, where the other tests use small
 * fixtures. SetUp copies the template and keeps the text of both registry files in memory; every
 * later comparison goes back to that text. The tests apply plans and check that managed values
 * change as planned and the rest stays byte for byte. One test also asks Wine's own reg command
 * what it reads from the edited files.
 */
#include "compat/ui_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "compat/wine_registry_text.h"
#include "platform/utf8_text.h"
#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/fake_font_catalogue.h"
#include "support/registry_fixtures.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
namespace W = WineRegistryText;
using testing::readText;

// The single known font. The file name at the end of this path, PingFang.ttc, is what the font
// link has to start with later.
const testing::FakeFontCatalogue catalogue(std::map<std::string, std::optional<fs::path>>{
    {"PingFangSC-Regular", "/System/Library/Fonts/PingFang.ttc"}});

// Walks the text line by line through views, as these files can exceed a megabyte. Registry keys
// ignore case, so both paths are lowercased before they are compared. A last line without a
// newline is still looked at.
bool hasSection(const std::string& text, const std::string& section) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (W::isSectionHeader(line) && utf8::lowercased(W::sectionPath(line)) == utf8::lowercased(section)) return true;
        start = end + 1;
    }
    return false;
}

// The registry files of a prefix made by the engine, edited through the profile.
class UIProfileWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::copyPrefix(testing::templatePrefix(), prefix());
        // Kept as the reference for the whole test; the files in the prefix change with each plan.
        for (const char* name : {"user.reg", "system.reg"}) original[name] = readText(prefix() / name);
    }

    fs::path prefix() const { return dir_ / "WinePrefix"; }

    // Goes through UIPlan::make, so the DPI and the font file are derived from mode, scale and
    // catalogue instead of being written into the test.
    UIPlan plan(DisplayMode mode, double scale) const {
        return UIPlan::make({mode, true}, scale, "PingFang SC", HostDisplayFonts(catalogue));
    }

    bool apply(const UIPlan& plan) {
        return UIProfile(testing::hostFiles(), prefix()).apply(plan, [this] { ++prepared; }, [this](const std::string& line) {
            notes.push_back(line);
        });
    }

    std::optional<std::string> current(const RegistryTarget& target) const {
        return W::entry(readText(prefix() / target.file), target);
    }
    std::optional<std::string> originally(const RegistryTarget& target) const {
        return W::entry(original.at(target.file), target);
    }

    // A file's text with the managed values taken out: what must never change.
    static std::string withoutManagedValues(std::string text, const std::string& file) {
        // Removes each managed value of this file in turn. Applied to the old and the new text
        // alike, it leaves only what the profile has no business changing, so any difference is an
        // error.
        for (const auto& target : UIProfile::managedTargets())
            if (target.file == file) text = W::replacing(text, target, std::nullopt);
        return text;
    }

    // The empty sections that the profile leaves behind after appending a managed value's
    // missing section to a file, in the order they were appended.
    std::string appendedSections(const std::string& file) const {
        std::string suffix;
        std::vector<std::string> seen;
        for (const auto& target : UIProfile::managedTargets()) {
            // Several targets can share a section, and the section is appended once, so those
            // already seen are skipped. The comparison ignores case, as hasSection does.
            if (target.file != file || std::find(seen.begin(), seen.end(), utf8::lowercased(target.section)) != seen.end())
                continue;
            seen.push_back(utf8::lowercased(target.section));
            // The blank line before the header belongs to what the profile appends and has to be
            // matched exactly.
            if (!hasSection(original.at(file), target.section)) suffix += "\n[" + target.section + "]\n";
        }
        return suffix;
    }

    void expectOnlyManagedValuesChanged() const {
        // The new text may differ from the old one only by the sections appended at the end.
        for (const char* file : {"user.reg", "system.reg"})
            EXPECT_EQ(withoutManagedValues(readText(prefix() / file), file),
                      withoutManagedValues(original.at(file), file) + appendedSections(file))
                << file;
    }

    void expectProfile(int dpi) const {
        auto targets = UIProfile::managedTargets();
        EXPECT_EQ(current(targets[0]), dpi == 192 ? "\"RetinaMode\"=\"y\"" : "\"RetinaMode\"=\"n\"");
        // Targets 1 to 3 are the LogPixels values, which must all agree; 0xc0 is 192 and 0x60 is
        // 96.
        for (size_t i = 1; i < 4; ++i)
            EXPECT_EQ(current(targets[i]), dpi == 192 ? "\"LogPixels\"=dword:000000c0" : "\"LogPixels\"=dword:00000060");
        for (const auto& target : UIProfile::fontTargets())
            EXPECT_EQ(current(target),
                      target.name == "Tahoma" ? std::nullopt : std::optional("\"" + target.name + "\"=\"PingFang SC\""));
        for (const auto& target : UIProfile::windowFontTargets()) {
            auto before = W::hexBytes(*originally(target), "hex");
            auto after = W::hexBytes(*current(target), "hex");
            ASSERT_TRUE(before && after) << target.name;
            // The first 28 bytes of the record hold the height, weight and other metrics, which
            // must survive a change of face.
            EXPECT_EQ(after->substr(0, 28), before->substr(0, 28)) << target.name;
            // The face follows as UTF-16 with the low byte first: 11 letters and a terminator make
            // 12 units, or 24 bytes. The length is passed because the text contains zero bytes.
            EXPECT_EQ(after->substr(28, 24), std::string("P\0i\0n\0g\0F\0a\0n\0g\0 \0S\0C\0\0\0", 24)) << target.name;
        }
        std::string link = *current(targets.back());
        // Cuts off the name and type, leaving the engine's own links and the closing quote. The
        // new links must stand directly before that remainder.
        std::string engineLinks = originally(targets.back())->substr(std::string("\"Tahoma\"=str(7):\"").size());
        EXPECT_EQ(link, "\"Tahoma\"=str(7):\"PingFang.ttc,\\x82f9\\x65b9-\\x7b80\\0PingFang.ttc,PingFang SC\\0" +
                            engineLinks);
    }

    // What the engine itself reports for values (key, value name), from a copy of the prefix
    // so that the server's own save at exit does not disturb the files under test. The queries
    // share one copy and one server: starting the engine on a prefix is the slow part.
    struct Query {
        int status;
        std::string output;
    };
    std::vector<Query> engineQueries(const std::vector<std::pair<std::string, std::string>>& values) {
        // The number in the name gives each call its own copy, so a second call in the same test
        // sees the prefix as it is then.
        fs::path copy = dir_ / ("query-" + std::to_string(++queries));
        testing::copyPrefix(prefix(), copy);
        std::vector<Query> answers;
        for (const auto& [key, value] : values) {
            fs::path log = dir_ / ("query-" + std::to_string(queries) + "-" + std::to_string(answers.size()) + ".log");
            int status = testing::runWine(copy, {"reg", "query", key, "/v", value}, {}, log);
            answers.push_back({status, readText(log)});
        }
        // Stopped only after the last query, so that all of them share the one server.
        testing::stopWineServer(copy);
        return answers;
    }

    testing::TempDir dir_;
    std::map<std::string, std::string> original;
    int prepared = 0;
    int queries = 0;
    std::vector<std::string> notes;
};

TEST_F(UIProfileWineTest, TheEngineWroteWhatTheProfileManages) {
    // The prefix holds the sections the profile is meant for; this keeps the other tests honest.
    for (const auto& target : UIProfile::windowFontTargets()) EXPECT_TRUE(originally(target)) << target.name;
    EXPECT_TRUE(originally(UIProfile::managedTargets().back()));
    EXPECT_TRUE(originally(UIProfile::fontTargets()[1]));
    // A prefix the engine really set up has a system.reg of more than a million bytes; a small one
    // would mean the template is not the real thing.
    EXPECT_GT(original.at("system.reg").size(), 1'000'000u);
}

TEST_F(UIProfileWineTest, ModesInTurnThenLegacyRestoresEveryValue) {
    struct Step {
        DisplayMode mode;
        double scale;
        int dpi;
    };
    // Automatic follows the scale: 1.0 gives 96, while 1.5 and 2.0 give 192. The fixed modes
    // ignore it, as retina at 1.0 and standard at 2.0 show.
    const Step steps[] = {
        {DisplayMode::retina, 1.0, 192},   {DisplayMode::automatic, 1.0, 96}, {DisplayMode::automatic, 1.5, 192},
        {DisplayMode::automatic, 2.0, 192}, {DisplayMode::standard, 2.0, 96},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(rawValue(step.mode) + " at " + std::to_string(step.scale));
        UIPlan next = plan(step.mode, step.scale);
        ASSERT_EQ(next.dpi, step.dpi);
        prepared = 0;
        // auto at 2.0 after auto at 1.5 is the same plan.
        bool changed = apply(next);
        EXPECT_EQ(changed, !(step.mode == DisplayMode::automatic && step.scale == 2.0));
        EXPECT_EQ(prepared, changed ? 1 : 0);
        expectProfile(step.dpi);
        expectOnlyManagedValuesChanged();
    }

    ASSERT_TRUE(apply(plan(DisplayMode::legacy, 2.0)));
    for (const auto& target : UIProfile::managedTargets())
        EXPECT_EQ(current(target), originally(target)) << target.section << " " << target.name;
    // Beyond the managed values, the whole text has to be the original again, plus the empty
    // sections left at the end.
    for (const char* file : {"user.reg", "system.reg"})
        EXPECT_EQ(readText(prefix() / file), original.at(file) + appendedSections(file)) << file;
    // Five steps, of which one changes nothing, make four lines; legacy adds the fifth.
    EXPECT_EQ(notes.size(), 5u);
    EXPECT_TRUE(notes.back().starts_with("UI profile applied: mode=legacy, DPI=original, font=original; registry backup="));
}

TEST_F(UIProfileWineTest, TheEngineReadsTheEditedRegistry) {
    ASSERT_TRUE(apply(plan(DisplayMode::retina, 2.0)));
    // HKCU is stored in user.reg and HKLM in system.reg, so the two queries cover both edited
    // files.
    auto retina = engineQueries({{"HKCU\\Control Panel\\Desktop", "LogPixels"},
                                 {"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", "MS Shell Dlg"}});
    EXPECT_EQ(retina[0].status, 0) << retina[0].output;
    EXPECT_NE(retina[0].output.find("0xc0"), std::string::npos) << retina[0].output;
    EXPECT_EQ(retina[1].status, 0) << retina[1].output;
    EXPECT_NE(retina[1].output.find("PingFang SC"), std::string::npos) << retina[1].output;

    // The engine's prefix has no desktop DPI of its own, so legacy takes the value away again;
    // its font DPI is back at 96.
    ASSERT_TRUE(apply(plan(DisplayMode::legacy, 2.0)));
    // Secures the premise of the next query: only because the value was absent at first must reg
    // fail to find it after legacy.
    ASSERT_FALSE(originally({"user.reg", "Control Panel\\\\Desktop", "LogPixels"}));
    auto legacy = engineQueries({{"HKCU\\Control Panel\\Desktop", "LogPixels"}, {"HKCU\\Software\\Wine\\Fonts", "LogPixels"}});
    EXPECT_NE(legacy[0].status, 0);
    EXPECT_EQ(legacy[1].status, 0) << legacy[1].output;
    EXPECT_NE(legacy[1].output.find("0x60"), std::string::npos) << legacy[1].output;
}

TEST_F(UIProfileWineTest, AWriteFailingAfterTheFirstRegistryFilePutsBothBack) {
    ASSERT_TRUE(apply(plan(DisplayMode::standard, 1.0)));
    const std::string user = readText(prefix() / "user.reg"), system = readText(prefix() / "system.reg");
    const std::string state = readText(prefix() / UIProfile::stateFileName);
    // user.reg is written first; the first write of system.reg fails.
    testing::FaultyFileSystem faulty(1, prefix() / "system.reg");
    try {
        // Both callbacks may be empty; the profile then skips them.
        UIProfile(faulty, prefix()).apply(plan(DisplayMode::retina, 2.0), {}, {});
        ADD_FAILURE() << "apply succeeded";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, ENOSPC)) << error.debugDescription();
    }
    EXPECT_EQ(readText(prefix() / "user.reg"), user);
    EXPECT_EQ(readText(prefix() / "system.reg"), system);
    // The old state belongs to the restored files again, so it has to be back as well.
    EXPECT_EQ(readText(prefix() / UIProfile::stateFileName), state);
}

TEST_F(UIProfileWineTest, TheSamePlanAgainTouchesNothing) {
    ASSERT_TRUE(apply(plan(DisplayMode::automatic, 2.0)));
    std::string user = readText(prefix() / "user.reg"), system = readText(prefix() / "system.reg");
    prepared = 0;
    // The plan is built a second time, so it is recognised by its contents.
    EXPECT_FALSE(apply(plan(DisplayMode::automatic, 2.0)));
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(readText(prefix() / "user.reg"), user);
    EXPECT_EQ(readText(prefix() / "system.reg"), system);
}

}  // namespace
}  // namespace qelvan
