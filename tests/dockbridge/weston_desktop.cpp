/*
 * Runs a headless weston with Xwayland for the lifetime of one object. The constructor starts the
 * compositor in a private runtime directory, learns the display number from weston's log, then
 * polls the X server until a window manager holds the screen. The destructor notes weston's child
 * processes, stops weston and waits for those children. Both waits in the constructor share one
 * deadline and give up early if weston exits.
 */
#include "dockbridge/weston_desktop.h"

#include <signal.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qelvan::testing {

namespace {

using namespace std::chrono_literals;

// Whether the screen's window manager selection has an owner.
bool managerOwnsScreen(const std::string& display) {
    // xcb_connect returns a connection object even on failure, so the error is asked for
    // separately and the disconnect below runs on both paths.
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        // The selection name ends in the screen number, so this looks at screen 0 only. The length
        // sent excludes the terminating NUL.
        const char name[] = "WM_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        if (atom != nullptr) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

// The processes whose parent is `parent` (/proc/PID/stat's fourth field).
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Entries of /proc that are not all digits are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            // A process can end between the listing and this read, so a failed read just skips it.
            stat = readText(entry.path() / "stat");
        } catch (...) {
            continue;
        }
        // The command name stands in parentheses and may itself hold blanks or parentheses, so
        // parsing starts after the last one: "42 (a) b) S 7" gives state S and parent 7.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.push_back(std::stoi(name));
    }
    return children;
}

}  // namespace

bool WestonDesktop::available() {
    return ::access("/usr/bin/weston", X_OK) == 0 && ::access("/usr/bin/Xwayland", X_OK) == 0;
}

WestonDesktop::WestonDesktop() {
    if (!available()) throw std::runtime_error("weston or Xwayland is missing (scripts/setup installs them)");
    const fs::path runtime = dir_ / "runtime";
    fs::create_directory(runtime);
    // The XDG base directory specification asks for a runtime directory that only its owner can
    // access.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path log = dir_ / "weston.log";

    ChildProcessOptions options;
    options.executable = "/usr/bin/weston";
    options.arguments = {"--backend=headless-backend.so", "--xwayland", "--no-config", "--idle-time=0",
                         "--socket=wayland-test", "--log=" + log.string()};
    options.environment = isolatedEnvironment(testHome());
    // Set after the isolated environment is assigned, which would otherwise overwrite it.
    options.environment["XDG_RUNTIME_DIR"] = runtime.string();
    options.nullOutput = true;
    compositor_ = std::make_unique<TestChild>(options);

    // weston picks a free display number itself and says which once it listens there; Xwayland
    // starts with the first client.
    const std::regex listening("xserver listening on display :([0-9]+)");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The log may not exist yet or may lack the line, so it is read afresh on each round.
    while (number_ < 0) {
        std::smatch match;
        std::string text = fs::exists(log) ? readText(log) : std::string();
        if (std::regex_search(text, match, listening)) {
            number_ = std::stoi(match[1].str());
            break;
        }
        if (!compositor_->isRunning() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("weston did not start Xwayland:\n" + text);
        std::this_thread::sleep_for(20ms);
    }
    // The probe's own connection is the first client that makes Xwayland start, so this loop also
    // triggers what it waits for. The deadline is still the one set before the log was read.
    while (!managerOwnsScreen(name())) {
        if (!compositor_->isRunning() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("weston's window manager did not take the screen:\n" + readText(log));
        std::this_thread::sleep_for(20ms);
    }
}

WestonDesktop::~WestonDesktop() {
    // Xwayland and weston's helper clients are its children and end with it; they are waited
    // for, so that nothing of the desktop outlives the test, and one that hangs on is killed.
    std::vector<pid_t> helpers = childrenOf(compositor_->pid());
    // The children had to be listed before this: once weston is gone they get another parent and
    // could no longer be found through it.
    compositor_->terminate();
    if (!compositor_->exitsWithin(10s)) compositor_->kill();
    for (pid_t helper : helpers) {
        // Signal 0 sends nothing and only tests whether the pid exists. Each helper gets up to 500
        // × 10 ms, or 5 seconds, before it is killed.
        for (int i = 0; i < 500 && ::kill(helper, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
        if (::kill(helper, 0) == 0) ::kill(helper, SIGKILL);
    }
}

}  // namespace qelvan::testing
