#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_system.h"
#include "support/test_child.h"

namespace qelvan::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& child) const { return path_ / child; }

private:
    fs::path path_;
};

// Polls `condition` every ten milliseconds until it holds or `limit` has passed; whether it
// held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The host's file system, shared by the tests that do not inject faults.
FileSystem& hostFiles();

fs::path sourceDir();
fs::path binaryDir();
// The tests' own font configuration (build/test-fonts/fonts.conf): one fonts directory that
// holds only the CJK font scripts/setup installs, so that font answers do not depend on which
// fonts the machine has.
fs::path testFontconfigFile();
// The fontconfig file that also offers Noto Sans CJK SC.
fs::path notoFontconfigFile();
// The distribution's Wine relocated into the build directory, as the bundle has it.
fs::path testEngine();
fs::path launcherExecutable();
fs::path runtimeCheckExecutable();
// The compiled zh_CN.UTF-8 locale the bundle carries (with its stand-in).
fs::path wineLocaleDirectory();
fs::path hostOpenerExecutable();
fs::path localeCheckExecutable();
// Windows programs built with mingw-w64 (build/windows/NAME.exe).
fs::path windowsProgram(const std::string& name);

std::string readText(const fs::path& path);
void writeText(const fs::path& path, const std::string& text);
// A shell script "#!/bin/sh\n" + body + "\n" at `path`, executable; a file already there is
// unlinked first (so a file hard-linked elsewhere is never written through), parents are made.
void writeScript(const fs::path& path, const std::string& body);

// A prefix made by `wineboot --init` on the test engine, with its server stopped; made again
// when the engine is no longer the one it was made with. Never change it: copy it with
// copyPrefix.
fs::path templatePrefix();
// Copies a prefix cheaply: every file is hard-linked except the registry files and other
// small files, which are copied; where no hard link can be made (another file system), the
// file is copied too. The launcher replaces files by rename, so a replaced file never reaches
// the template through a shared link.
void copyPrefix(const fs::path& from, const fs::path& to);

// An empty home directory of this test process, removed when the process ends: the HOME of
// the Wine processes a test starts, so that nothing they write reaches the user's own.
const fs::path& testHome();

// The environment for a program a test starts, based on this process's own: `home` as HOME,
// the tests' font configuration (FONTCONFIG_FILE), and nothing that reaches out of the test:
// no display (display tests set their own), no XDG directories, no session bus, no Wine or
// launcher settings, no preloaded library.
Environment isolatedEnvironment(const fs::path& home);

// The WINEDLLOVERRIDES entry that keeps Wine's menu builder from writing menu entries and
// file associations for the prefix.
inline constexpr const char* kMenuBuilderOff = "winemenubuilder.exe=d";

// The environment Wine needs for `prefix` on the test engine: isolatedEnvironment(`home`) with
// the Wine settings (the locale loading from the build's compiled copy, as the bundle's does)
// and the menu builder off.
Environment wineEnvironment(const fs::path& prefix, const fs::path& home = testHome());
// Runs the test engine's loader under setarch with `arguments` and `extra` laid over
// wineEnvironment(prefix) (a WINEDLLOVERRIDES there keeps the menu builder off as well);
// output goes to `log` when given, else to /dev/null. Returns the exit status; a program that
// runs longer than `limit` is killed and the call throws.
int runWine(const fs::path& prefix, const std::vector<std::string>& arguments,
            const Environment& extra = {}, const fs::path& log = {},
            std::chrono::milliseconds limit = kChildLimit);
// wineserver -k then -w for `prefix`, each within kChildLimit.
void stopWineServer(const fs::path& prefix);

}  // namespace qelvan::testing
