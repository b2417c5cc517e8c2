/*
 * Tests which dictionaries yield an updater, what the Base64 decoder accepts, and how a postponed
 * install moves through waiting, hand-over and abort. A recording framework takes the real one's
 * place: its flags are set by hand and its counters show what reached it. The last test is one
 * long sequence on a single updater, so each step starts from the state the previous one left.
 */
#include "session/mac_updater.h"

#include <gtest/gtest.h>

namespace qelvan {
namespace {

// Does no work of its own; a test sets `inSession` and `window` to play a framework in that state.
class RecordingFramework : public UpdateFramework {
public:
    void start() override { ++starts; }
    void checkForUpdates() override { ++checks; }
    bool sessionInProgress() const override { return inSession; }
    bool windowShown() const override { return window; }
    int starts = 0;
    int checks = 0;
    bool inSession = false;
    bool window = false;
};

// 32 bytes of Base64 and its neighbours.
const std::string kKey32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// All three keys are 44 characters long, so only the padding tells them apart: 11 groups make 33
// bytes, less one for each '='.
const std::string kKey31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
const std::string kKey33 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";

// Builds an updater through the real configured(). `made`, when given, receives a borrowed pointer
// to the framework, which the updater owns; it stays untouched when the configuration is refused,
// since the factory is then not called.
std::unique_ptr<MacUpdater> configure(std::map<std::string, InfoDictionary::Value> values,
                                      RecordingFramework** made = nullptr) {
    return MacUpdater::configured(InfoDictionary(std::move(values)),
                                  [made](MacUpdater&, const MacUpdater::Configuration&) {
                                      auto framework = std::make_unique<RecordingFramework>();
                                      if (made) *made = framework.get();
                                      return framework;
                                  });
}

TEST(MacUpdater, ConfiguredOnlyWithAnHTTPSFeedAndA32ByteKey) {
    struct Case {
        const char* name;
        std::map<std::string, InfoDictionary::Value> values;
        bool configured;
    };
    const std::string feed = MacUpdater::kFeedURLKey, key = MacUpdater::kPublicKeyKey;
    // Each refused row has a single fault, so a failure points at one rule. The line break makes
    // the key 45 characters, which the length test refuses, while the 44 asterisks pass that test
    // and fail on the alphabet.
    const std::vector<Case> cases = {
        {"https and 32 bytes", {{feed, std::string("https://u.example/feed.xml")}, {key, kKey32}}, true},
        {"http feed", {{feed, std::string("http://u.example/feed.xml")}, {key, kKey32}}, false},
        {"upper-case scheme", {{feed, std::string("HTTPS://u.example/")}, {key, kKey32}}, false},
        {"no scheme", {{feed, std::string("u.example/feed.xml")}, {key, kKey32}}, false},
        {"space in URL", {{feed, std::string("https://u.example/a b")}, {key, kKey32}}, false},
        {"feed not a string", {{feed, true}, {key, kKey32}}, false},
        {"no feed", {{key, kKey32}}, false},
        {"no key", {{feed, std::string("https://u.example/")}}, false},
        {"31 bytes", {{feed, std::string("https://u.example/")}, {key, kKey31}}, false},
        {"33 bytes", {{feed, std::string("https://u.example/")}, {key, kKey33}}, false},
        {"key with a line break", {{feed, std::string("https://u.example/")}, {key, kKey32.substr(0, 20) + "\n" + kKey32.substr(20)}}, false},
        {"key not Base64", {{feed, std::string("https://u.example/")}, {key, std::string(44, '*')}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(configure(c.values) != nullptr, c.configured) << c.name;

    RecordingFramework* framework = nullptr;
    auto updater = configure({{feed, std::string("https://u.example/")}, {key, kKey32}}, &framework);
    // Stops the test here if either is null, because the lines below dereference both.
    ASSERT_TRUE(updater && framework);
    EXPECT_EQ(updater->controller.get(), framework);
    EXPECT_EQ(framework->starts, 0);  // started by the application once it has launched
    updater->checkForUpdates();
    EXPECT_EQ(framework->checks, 1);
}

TEST(MacUpdater, Base64) {
    EXPECT_EQ(MacUpdater::decodeBase64(""), std::vector<unsigned char>{});
    EXPECT_EQ(MacUpdater::decodeBase64("TWE="), (std::vector<unsigned char>{'M', 'a'}));
    EXPECT_EQ(MacUpdater::decodeBase64("TQ=="), (std::vector<unsigned char>{'M'}));
    EXPECT_EQ(MacUpdater::decodeBase64("TWFu"), (std::vector<unsigned char>{'M', 'a', 'n'}));
    // In order: a length of 3, padding before a character, three padding signs where two are the
    // limit, a space making the length 9, padding in a group that is not the last, and the
    // URL-safe alphabet.
    for (const char* bad : {"TWE", "TW=u", "T===", "TWFu TWFu", "TWE=TWFu", "TW-_"})
        EXPECT_FALSE(MacUpdater::decodeBase64(bad)) << bad;
}

TEST(MacUpdater, ThePostponedInstallWaitsForTheClientAndRunsOnce) {
    RecordingFramework* framework = nullptr;
    auto updater = configure({{MacUpdater::kFeedURLKey, std::string("https://u.example/")},
                              {MacUpdater::kPublicKeyKey, kKey32}},
                             &framework);
    int notices = 0, first = 0, second = 0;
    updater->onWaitingForClient = [&] { ++notices; };
    EXPECT_FALSE(updater->isBusy());
    EXPECT_EQ(updater->sessionEnded([] { return true; }), MacUpdater::SessionEnd::endNormally);

    updater->willInstall();
    EXPECT_TRUE(updater->isBusy());
    // No handler is held yet, so the installing flag alone makes the launcher wait.
    EXPECT_EQ(updater->sessionEnded([] { return true; }), MacUpdater::SessionEnd::wait);

    EXPECT_TRUE(updater->postponeRelaunch([&] { ++first; }));
    EXPECT_TRUE(updater->postponeRelaunch([&] { ++second; }));
    // Each postponement gives notice, even one that replaces a held handler.
    EXPECT_EQ(notices, 2);
    // The prefix could not be stopped: nothing is installed, the next tick asks again.
    EXPECT_EQ(updater->sessionEnded([] { return false; }), MacUpdater::SessionEnd::wait);
    // The refused attempt above kept the handler, so this one can still hand it over.
    EXPECT_EQ(updater->sessionEnded([] { return true; }), MacUpdater::SessionEnd::installing);
    EXPECT_EQ(first, 0);
    // Only the later handler ran; the earlier one was dropped when it was replaced.
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(updater->installHandler);

    // An abort after a postponement drops the handler: the session ends as usual.
    updater->postponeRelaunch([&] { ++first; });
    updater->abort();
    // The flag had stayed set since willInstall(), through the hand-over too; abort() is what
    // clears it.
    EXPECT_FALSE(updater->isInstalling);
    EXPECT_EQ(updater->sessionEnded([] { return true; }), MacUpdater::SessionEnd::endNormally);
    EXPECT_EQ(first, 0);

    // The framework's window counts as busy (an activation must not hand the focus to the
    // client while the user answers it) but does not keep the launcher from ending.
    framework->window = true;
    EXPECT_TRUE(updater->isBusy());
    EXPECT_EQ(updater->sessionEnded([] { return true; }), MacUpdater::SessionEnd::endNormally);
    framework->window = false;

    // A framework session in progress keeps the launcher waiting and counts as busy.
    framework->inSession = true;
    EXPECT_TRUE(updater->isBusy());
    // With no handler held and the flag clear, the framework's session is the only reason left to
    // wait.
    EXPECT_EQ(updater->sessionEnded([] { return true; }), MacUpdater::SessionEnd::wait);
}

}  // namespace
}  // namespace qelvan
