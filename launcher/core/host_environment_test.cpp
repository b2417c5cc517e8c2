// The record the launcher puts into the Wine environment, read back by the real host opener
// (host-opener/, built as HostOpener) the way winebrowser runs it: as "xdg-open" first on
// Wine's PATH, with a recording stand-in for the real one on the user's PATH.
#include "core/host_environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::readText;

TEST(HostEnvironment, RecordIsPlainTextOfTheUsersOwnVariables) {
    const Environment user = {
        {"HOME", "/home/u"},
        {"A", "x,y%z=1 2"},
        {"LANG", "en_US.UTF-8"},
        {"NAME", "中文\nline"},
        {"QELVANSTUDIO_WINEDEBUG", "+all"},
        {"DESKTOP_STARTUP_ID", "launcher-1"},
        {"XDG_ACTIVATION_TOKEN", "t"},
        {"PWD", "/somewhere"},
        {"EMPTY", ""},
    };
    EXPECT_EQ(HostEnvironment::record(user),
              "A=x%2Cy%25z=1%202,EMPTY=,HOME=/home/u,LANG=en_US.UTF-8,NAME=%E4%B8%AD%E6%96%87%0Aline");
    EXPECT_EQ(HostEnvironment::record({}), "");
}

// Directories of one test: `engine` holds the opener as Wine's PATH finds it, `host` the
// recording stand-in for the user's real opener.
struct OpenerRun {
    testing::TempDir dir;
    fs::path engine = dir / "engine dir";
    fs::path host = dir / "host dir";
    fs::path arguments = dir / "arguments";
    fs::path environment = dir / "environment";
    fs::path errors = dir / "errors";

    OpenerRun() {
        fs::create_directories(engine);
        fs::copy_file(testing::hostOpenerExecutable(), engine / "xdg-open");
        // One argument per line; the environment NUL-separated, exactly as the program got it.
        testing::writeScript(host / "xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                     arguments.string() + "'\nexec /usr/bin/env -0 > '" +
                                                     environment.string() + "'");
    }

    int run(const Environment& wine, const std::vector<std::string>& args) {
        ChildProcessOptions options;
        options.executable = engine / "xdg-open";
        options.arguments = args;
        options.environment = wine;
        int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        options.standardError = fd;
        testing::TestChild child(options);
        ::close(fd);
        return child.waitUntilExit();
    }

    // What the stand-in got, without the PWD its shell sets for itself.
    Environment received() const {
        Environment result;
        std::string text = readText(environment);
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\0', start);
            std::string entry = text.substr(start, end - start);
            result[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
            start = end + 1;
        }
        result.erase("PWD");
        return result;
    }
};

TEST(HostOpener, ThePlatformsOpenerGetsTheUsersEnvironmentBack) {
    OpenerRun opener;
    const Environment user = {
        {"HOME", "/home/u"},
        {"PATH", opener.host.string() + ":/usr/bin:/bin"},
        {"LANG", "en_US.UTF-8"},
        {"WINEDLLOVERRIDES", "user=n"},
        {"ODD", "a,b%c\n中文"},
        {"QELVANSTUDIO_FILE_DIALOGS", "0"},
    };
    Environment wine = user;
    wine["PATH"] = opener.engine.string() + ":" + user.at("PATH");
    wine["LANG"] = wine["LC_ALL"] = "zh_CN.UTF-8";
    wine["LOCPATH"] = "/bundle/Resources/WineLocale";
    wine["LD_PRELOAD"] = "/lib/x86_64-linux-gnu/libm.so.6";
    wine["WINEPREFIX"] = "/prefix";
    wine["WINEDLLOVERRIDES"] = "user=n;mscoree=";
    wine["WINELOADERNOEXEC"] = "1";
    wine["XENVIRONMENT"] = "/bundle/Resources/WineText/subpixel.Xresources";
    wine["QELVANSTUDIO_DOCK_SESSION"] = "/run/session";
    wine[HostEnvironment::kVariable] = HostEnvironment::record(user);

    const std::vector<std::string> args = {"file:///home/u/%E4%B8%AD%E6%96%87", "two words"};
    ASSERT_EQ(opener.run(wine, args), 0) << readText(opener.errors);
    Environment expected = user;
    expected.erase("QELVANSTUDIO_FILE_DIALOGS");
    EXPECT_EQ(opener.received(), expected);
    EXPECT_EQ(readText(opener.arguments), args[0] + "\n" + args[1] + "\n");
}

TEST(HostOpener, SkipsItselfOnTheUsersPath) {
    OpenerRun opener;
    // The user's PATH already has the engine's directory first (a launcher started from a Wine
    // process): the opener must not run itself again.
    const Environment user = {{"PATH", opener.engine.string() + ":" + opener.host.string()}};
    Environment wine = user;
    wine[HostEnvironment::kVariable] = HostEnvironment::record(user);
    ASSERT_EQ(opener.run(wine, {"file:///tmp"}), 0) << readText(opener.errors);
    EXPECT_EQ(opener.received(), user);
}

TEST(HostOpener, WithoutAReadableRecordWinesEnvironmentPassesLessTheLaunchersVariables) {
    for (const char* record : {"", "LANG=%zz", "=nameless", "LANG=%00"}) {
        OpenerRun opener;
        Environment wine = {{"PATH", opener.engine.string() + ":" + opener.host.string()},
                            {"LANG", "zh_CN.UTF-8"},
                            {"QELVANSTUDIO_DOCK_SESSION", "/run/session"}};
        const bool absent = std::string(record).empty();
        if (!absent) wine[HostEnvironment::kVariable] = record;
        ASSERT_EQ(opener.run(wine, {"file:///tmp"}), 0) << record << ": " << readText(opener.errors);
        Environment expected = wine;
        expected.erase("QELVANSTUDIO_DOCK_SESSION");
        expected.erase(HostEnvironment::kVariable);
        EXPECT_EQ(opener.received(), expected) << record;
        EXPECT_EQ(readText(opener.errors).empty(), absent) << record << ": " << readText(opener.errors);
    }
}

TEST(HostOpener, NoOpenerOnTheUsersPathIs127) {
    OpenerRun opener;
    const Environment user = {{"PATH", (opener.dir / "nothing here").string()}};
    Environment wine = {{"PATH", opener.engine.string() + ":" + opener.host.string()}};
    wine[HostEnvironment::kVariable] = HostEnvironment::record(user);
    EXPECT_EQ(opener.run(wine, {"file:///tmp"}), 127);
    EXPECT_NE(readText(opener.errors).find("xdg-open: no host program of that name on PATH"), std::string::npos);
    EXPECT_FALSE(fs::exists(opener.environment));
}

}  // namespace
}  // namespace qelvan
