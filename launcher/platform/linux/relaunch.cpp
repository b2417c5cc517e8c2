#include "platform/relaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/error.h"

namespace qelvan {

void relaunchAfterExit(const ChildProcessOptions& options) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw posixError(errno, "无法准备重新打开应用程序");
    const int readEnd = ends[0], writeEnd = ends[1];

    // The shell's read ends when the pipe's last writer, this process, has gone; nothing is
    // ever written. The program then replaces the shell.
    std::vector<std::string> arguments = {"/bin/sh", "-c", "read -r _; exec \"$0\" \"$@\" </dev/null",
                                          options.executable.string()};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (const auto& [name, value] : options.environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, readEnd, STDIN_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A session of its own: the end of this process's session or terminal does not end it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &files, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    ::close(readEnd);
    if (rc != 0) {
        ::close(writeEnd);
        throw posixError(rc, "无法准备重新打开应用程序");
    }
    // `writeEnd` stays open, unreferenced, until the process ends. The shell is not waited for:
    // it outlives this process by design, and its parent is then the system's.
}

}  // namespace qelvan
