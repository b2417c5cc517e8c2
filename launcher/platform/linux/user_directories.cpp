/*
 * Chooses the user's home, data and temporary directories from the given environment, with
 * fallbacks when a variable is unset or unusable. Only the data directory is created here.
 */
#include "platform/user_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "platform/linux/posix_files.h"

namespace qelvan {

namespace {
// An empty variable counts as unset, so callers may look at the value's first character.
std::optional<std::string> nonEmpty(const Environment& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    return it->second;
}
}  // namespace

std::filesystem::path homeDirectory(const Environment& environment) {
    if (auto home = nonEmpty(environment, "HOME")) return *home;
    // The account database is consulted only when HOME gives nothing.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    throw posixError(ENOENT, "无法确定用户主目录");
}

std::filesystem::path userLibraryDirectory(const Environment& environment) {
    std::filesystem::path library;
    // A relative XDG_DATA_HOME is ignored, since its meaning would change with the working
    // directory.
    if (auto data = nonEmpty(environment, "XDG_DATA_HOME"); data && data->front() == '/')
        library = *data;
    else
        library = homeDirectory(environment) / ".local/share";
    files::createDirectories(library, 0700);
    return library;
}

std::filesystem::path userTemporaryDirectory(const Environment& environment) {
    // Wine processes preload the dock bridge from the session directory made here, and the
    // dynamic loader splits its preload list at spaces and colons.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (auto value = nonEmpty(environment, name);
            value && value->front() == '/' && value->find_first_of(" :") == std::string::npos)
            return *value;
    // Reached when neither variable qualifies, as with "/run/a:b" and "/tmp/x y".
    return "/tmp";
}

}  // namespace qelvan
