#include "support/test_bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "support/test_support.h"

namespace qelvan::testing {

std::string infoPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           entries + "\n</dict>\n</plist>\n";
}

TestBundle makeTestBundle(const fs::path& directory, const std::string& infoEntries) {
    TestBundle bundle;
    bundle.app = directory / "QelvanStudio.app";
    fs::path contents = bundle.app / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Frameworks");
    fs::create_directories(contents / "Resources/Seed/B");
    fs::path helper = contents / "Helpers/运行环境检查.app/Contents/MacOS";
    fs::create_directories(helper);
    bundle.executable = contents / "MacOS/QelvanStudioLauncher";
    fs::copy_file(launcherExecutable(), bundle.executable);
    fs::copy_file(runtimeCheckExecutable(), helper / "RuntimeCheck");
    writeText(contents / "Info.plist", infoPlist(infoEntries));
    fs::copy_file(windowsProgram("autoupdate-placeholder"), contents / "Resources/Seed/B/autoupdate.exe");
    fs::path folderOpen = windowsProgram("qelvanstudio-folder-open");
    if (fs::exists(folderOpen)) {
        fs::create_directories(contents / "Resources/FolderOpenCompatibility");
        fs::copy_file(folderOpen, contents / "Resources/FolderOpenCompatibility/qelvanstudio-folder-open.exe");
    }
    std::string command = "'" + (sourceDir() / "scripts/relocate-engine").string() + "' '" +
                          bundle.engine().string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("relocate-engine failed");
    return bundle;
}

LauncherRun runLauncher(const fs::path& executable, const fs::path& home,
                        const std::vector<std::string>& arguments, const Environment& extra) {
    TempDir scratch;
    fs::path errors = scratch / "stderr";
    int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ChildProcessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = currentEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_RUNTIME_DIR", "QELVANSTUDIO_WINEDEBUG", "WINEPREFIX",
                             "WINEDLLOVERRIDES", "QELVANSTUDIO_FOLDER_OPEN", "QELVANSTUDIO_BIOS_SERIAL_BRIDGE",
                             "QELVANSTUDIO_URL_COMPATIBILITY", "QELVANSTUDIO_FILE_DIALOGS"})
        options.environment.erase(name);
    options.environment["HOME"] = home.string();
    for (const auto& [name, value] : extra) options.environment[name] = value;
    options.standardError = fd;
    options.standardOutput = fd;
    LauncherRun run;
    auto child = ChildProcess::launch(options);
    ::close(fd);
    run.status = child->waitUntilExit();
    run.standardError = readText(errors);
    return run;
}

std::string latestLaunchLog(const fs::path& home) {
    fs::path directory = home / ".local/share/Logs/QelvanStudio";
    if (!fs::exists(directory)) return {};
    fs::path newest;
    fs::file_time_type newestTime{};
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (newest.empty() || entry.last_write_time() >= newestTime) {
            newest = entry.path();
            newestTime = entry.last_write_time();
        }
    }
    return newest.empty() ? std::string() : readText(newest);
}

fs::path supportRootFor(const fs::path& home) {
    return home / ".local/share/Application Support/QelvanStudio/TestVerX64";
}

}  // namespace qelvan::testing
