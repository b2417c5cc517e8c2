/*
 * Gives tests scratch directories, text files, isolated environments and Wine prefixes.
 * Environments are built in layers: isolatedEnvironment strips and resets the inherited one,
 * wineEnvironment adds the prefix and engine, and runWine puts the caller's entries on top.
 * templatePrefix builds one initialised prefix in the build directory, shared between test
 * processes under a file lock, and copyPrefix then gives a test its own copy of it. The home
 * directory and the file system object are shared only within one process.
 */
#include "support/test_support.h"

#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/sha256.h"

namespace qelvan::testing {

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "qelvan-test.XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so the path is taken from it
    // only after the call.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The condition is checked before the clock, so it runs at least once even with a zero
        // limit, and once more after the last sleep.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FileSystem& hostFiles() {
    static const std::unique_ptr<FileSystem> files = makeFileSystem();
    return *files;
}

fs::path windowsProgram(const std::string& name) { return binaryDir() / "windows" / (name + ".exe"); }

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << text;
}

void writeScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    // Removing the name first makes writeText create a new file instead of truncating one that
    // other hard links share.
    fs::remove(path);
    writeText(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
}

const fs::path& testHome() {
    static const TempDir home;
    return home.path();
}

Environment isolatedEnvironment(const fs::path& home) {
    Environment env = currentEnvironment();
    // rfind with position 0 matches only at the start of a name: XDG_RUNTIME_DIR goes, MY_XDG_DIR
    // would stay.
    std::erase_if(env, [](const auto& variable) {
        const std::string& name = variable.first;
        for (const char* prefix : {"XDG_", "WINE", "QELVANSTUDIO_", "FONTCONFIG_"})
            if (name.rfind(prefix, 0) == 0) return true;
        for (const char* exact : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "LD_PRELOAD"})
            if (name == exact) return true;
        return false;
    });
    // Set after the erasure, which would otherwise take FONTCONFIG_FILE away again by its prefix.
    env["HOME"] = home.string();
    env["FONTCONFIG_FILE"] = testFontconfigFile().string();
    return env;
}

Environment wineEnvironment(const fs::path& prefix, const fs::path& home) {
    Environment env = isolatedEnvironment(home);
    env["WINEPREFIX"] = prefix.string();
    env["WINEARCH"] = "win64";
    env["WINEDEBUG"] = "-all";
    env["WINEDLLOVERRIDES"] = kMenuBuilderOff;
    env["LANG"] = "zh_CN.UTF-8";
    env["LC_ALL"] = "zh_CN.UTF-8";
    // The compiled locale the bundle carries, so that it loads as it does for the launcher's Wine.
    env["LOCPATH"] = wineLocaleDirectory().string();
    // The engine's directory comes first, so its programs win over installed ones of the same
    // name. The right side is evaluated before the assignment makes an entry, so count still tells
    // whether PATH was inherited.
    env["PATH"] = (testEngine() / "lib/wine").string() + ":" +
                  (env.count("PATH") ? env["PATH"] : std::string("/usr/bin:/bin"));
    return env;
}

int runWine(const fs::path& prefix, const std::vector<std::string>& arguments, const Environment& extra,
            const fs::path& log, std::chrono::milliseconds limit) {
    ChildProcessOptions options;
    // setarch execs the loader in its own process, so the status and the kill at the limit apply
    // to the loader.
    options.executable = "/usr/bin/setarch";
    options.arguments = {"x86_64", (testEngine() / "lib/wine/wine64").string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = wineEnvironment(prefix);
    for (const auto& [k, v] : extra) options.environment[k] = v;
    // The loop above has replaced the default value, so the menu builder entry is appended again:
    // "mscoree=d" becomes "mscoree=d;winemenubuilder.exe=d".
    if (extra.count("WINEDLLOVERRIDES")) options.environment["WINEDLLOVERRIDES"] += std::string(";") + kMenuBuilderOff;
    int fd = -1;
    if (log.empty()) {
        options.nullOutput = true;
    } else {
        // Appending lets several runs share one log, and both streams use the same descriptor, so
        // their output stays in the order written.
        fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        options.standardOutput = options.standardError = fd;
    }
    TestChild child(options);
    if (fd >= 0) ::close(fd);
    return child.waitUntilExit(limit);
}

namespace {

// The server is chosen by WINEPREFIX in the environment. -k asks it to end and -w waits until it
// has, so the order matters. Exit statuses are ignored, but a call that exceeds kChildLimit
// throws.
void stopWineServer(const fs::path& prefix, const fs::path& home) {
    for (const char* option : {"-k", "-w"}) {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setarch";
        options.arguments = {"x86_64", (testEngine() / "lib/wine/wineserver").string(), option};
        options.environment = wineEnvironment(prefix, home);
        options.nullOutput = true;
        TestChild(options).waitUntilExit();
    }
}

// An exclusive lock on a file, held while the object lives.
class LockedFile {
public:
    // flock blocks until the current holder lets go. O_CLOEXEC matters because the lock belongs to
    // the open file: a Wine process that inherited the descriptor could keep the lock after this
    // object is gone.
    explicit LockedFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
    }
    ~LockedFile() { ::close(fd_); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

private:
    int fd_;
};

// What tells one engine build from another: the loader and the server copied into the test
// engine, and the trees it links to. A package update replaces files in those trees, which
// moves the directories' modification times.
std::string engineIdentity(const fs::path& engine) {
    std::string identity;
    for (const char* file : {"lib/wine/wine64", "lib/wine/wineserver"})
        identity += std::string(file) + " " + sha256Text(readText(engine / file)) + "\n";
    for (const char* tree : {"lib/wine/x86_64-windows", "lib/x86_64-linux-gnu/wine/x86_64-unix", "share/wine"}) {
        // The resolved path is part of the identity, so pointing a link at another tree changes it
        // even when the times agree.
        fs::path target = fs::canonical(engine / tree);
        identity += std::string(tree) + " -> " + target.string() + " " +
                    std::to_string(fs::last_write_time(target).time_since_epoch().count()) + "\n";
    }
    return identity;
}

}  // namespace

void stopWineServer(const fs::path& prefix) { stopWineServer(prefix, testHome()); }

fs::path templatePrefix() {
    fs::path root = binaryDir() / "test-prefix-template";
    fs::path prefix = root / "WinePrefix";
    fs::path identityFile = root / "engine-identity";
    fs::create_directories(root);
    // Test processes run one after another or in parallel; the first one builds the template.
    LockedFile lock(root / "lock");
    const std::string identity = engineIdentity(testEngine());
    std::error_code ec;
    // A process that waited for the lock finds the finished template here and returns without
    // building.
    if (fs::exists(prefix / "system.reg") && fs::exists(identityFile) && readText(identityFile) == identity)
        return prefix;

    // The identity is removed before the build and written back as the last step, so an
    // interrupted build never passes the check above.
    fs::remove(identityFile, ec);
    fs::path work = root / "building";
    // The template's own home, kept beside it: the prefix's user folders link to it.
    fs::path home = root / "home";
    fs::remove_all(work, ec);
    fs::remove_all(home, ec);
    fs::create_directories(work);
    fs::create_directories(home);
    ChildProcessOptions options;
    options.executable = "/usr/bin/setarch";
    options.arguments = {"x86_64", (testEngine() / "lib/wine/wine64").string(), "wineboot.exe", "--init"};
    options.environment = wineEnvironment(work, home);
    options.nullOutput = true;
    int status = TestChild(options).waitUntilExit();
    // Stopped before the status check, so a failed wineboot leaves no server behind, and before
    // the rename, because the server saves the registry files as it ends.
    stopWineServer(work, home);
    if (status != 0) throw std::runtime_error("wineboot --init failed for the template prefix");
    // The old prefix goes only once the new one is complete, and it must go, since a directory
    // cannot be renamed onto a non-empty one.
    fs::remove_all(prefix);
    fs::rename(work, prefix);
    writeText(identityFile, identity);
    return prefix;
}

void copyPrefix(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        fs::path target = to / it->path().lexically_relative(from);
        // Links are tested first because is_directory follows them: a drive link to a directory
        // would otherwise become an empty directory.
        if (it->is_symlink()) {
            fs::copy_symlink(it->path(), target);
        } else if (it->is_directory()) {
            fs::create_directories(target);
        } else if (it->is_regular_file()) {
            // The limit is 4194304 bytes. A 3 MB system.reg is copied, so changes to it stay out
            // of the template, while a .dll of any size is linked.
            bool small = it->file_size() < 4 * 1024 * 1024 && it->path().extension() != ".dll" &&
                         it->path().extension() != ".exe";
            std::error_code linked;
            if (!small) fs::create_hard_link(it->path(), target, linked);
            // EXDEV: another file system; EMLINK: the file has all the links it may have;
            // EPERM: a file system without hard links.
            if (small || linked.value() == EXDEV || linked.value() == EMLINK || linked.value() == EPERM)
                fs::copy_file(it->path(), target);
            else if (linked)
                throw fs::filesystem_error("cannot link the template's file", it->path(), target, linked);
        }
    }
}

}  // namespace qelvan::testing
