#include "support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qelvan::testing {

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "qelvan-test.XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

FileSystem& hostFiles() {
    static const std::unique_ptr<FileSystem> files = makeFileSystem();
    return *files;
}

fs::path sourceDir() { return QELVAN_SOURCE_DIR; }
fs::path binaryDir() { return QELVAN_BINARY_DIR; }
fs::path testEngine() { return QELVAN_TEST_ENGINE; }
fs::path launcherExecutable() { return QELVAN_LAUNCHER_EXE; }
fs::path runtimeCheckExecutable() { return QELVAN_RUNTIME_CHECK_EXE; }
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

Environment wineEnvironment(const fs::path& prefix) {
    Environment env = currentEnvironment();
    env["WINEPREFIX"] = prefix.string();
    env["WINEARCH"] = "win64";
    env["WINEDEBUG"] = "-all";
    env["LANG"] = "zh_CN.UTF-8";
    env["LC_ALL"] = "zh_CN.UTF-8";
    env["PATH"] = (testEngine() / "lib/wine").string() + ":" +
                  (env.count("PATH") ? env["PATH"] : std::string("/usr/bin:/bin"));
    env.erase("LD_PRELOAD");
    return env;
}

int runWine(const fs::path& prefix, const std::vector<std::string>& arguments,
            const Environment& extra, const fs::path& log) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/setarch";
    options.arguments = {"x86_64", (testEngine() / "lib/wine/wine64").string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = wineEnvironment(prefix);
    for (const auto& [k, v] : extra) options.environment[k] = v;
    int fd = -1;
    if (log.empty()) {
        options.nullOutput = true;
    } else {
        fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        options.standardOutput = options.standardError = fd;
    }
    auto child = ChildProcess::launch(options);
    if (fd >= 0) ::close(fd);
    return child->waitUntilExit();
}

void stopWineServer(const fs::path& prefix) {
    for (const char* option : {"-k", "-w"}) {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setarch";
        options.arguments = {"x86_64", (testEngine() / "lib/wine/wineserver").string(), option};
        options.environment = wineEnvironment(prefix);
        options.nullOutput = true;
        ChildProcess::launch(options)->waitUntilExit();
    }
}

fs::path templatePrefix() {
    fs::path root = binaryDir() / "test-prefix-template";
    fs::path prefix = root / "WinePrefix";
    fs::create_directories(root);
    // Test processes run one after another or in parallel; the first one builds the template.
    int lock = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX);
    if (!fs::exists(prefix / "system.reg")) {
        fs::path work = root / "building";
        std::error_code ec;
        fs::remove_all(work, ec);
        fs::create_directories(work);
        int status = runWine(work, {"wineboot.exe", "--init"});
        stopWineServer(work);
        if (status != 0) {
            ::close(lock);
            throw std::runtime_error("wineboot --init failed for the template prefix");
        }
        fs::remove_all(prefix, ec);
        fs::rename(work, prefix);
    }
    ::close(lock);
    return prefix;
}

void copyPrefix(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        fs::path target = to / it->path().lexically_relative(from);
        if (it->is_symlink()) {
            fs::copy_symlink(it->path(), target);
        } else if (it->is_directory()) {
            fs::create_directories(target);
        } else if (it->is_regular_file()) {
            if (it->file_size() < 4 * 1024 * 1024 && it->path().extension() != ".dll" &&
                it->path().extension() != ".exe")
                fs::copy_file(it->path(), target);
            else
                fs::create_hard_link(it->path(), target);
        }
    }
}

}  // namespace qelvan::testing
