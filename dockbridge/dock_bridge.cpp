// The agent the launcher preloads into every Wine process it starts. It stays inert unless the
// process is the engine's loader with a live session; then one thread of its own keeps the
// process's windows off the taskbar while the launcher stands in for them, reports the
// process's state in the session directory, brings its windows forward on request, and hands
// the process its own taskbar presence back when the launcher is gone.
//
// Nothing here may disturb the host: no exception leaves the library (it is built without
// them), every failure skips the step concerned, and the thread blocks every signal so that
// the host's handlers never run on it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dockbridge/bridge_state.h"
#include "dockbridge/launch_checks.h"
#include "dockbridge/session_liveness.h"
#include "dockbridge/state_publisher.h"
#include "dockbridge/watchdog_tick.h"
#include "dockbridge/x11_window_side.h"

namespace qelvan::dockbridge {

namespace {

constexpr std::int64_t kTickNanoseconds = 250'000'000;
constexpr std::size_t kThreadStack = 512 * 1024;
constexpr std::size_t kDisplayLimit = 256;

// The bridge's state in this process, and the display name it connects to (copied while the
// initialiser is alone, so the thread never reads the environment the host may be changing).
// The initialiser fills both before the thread exists; the thread is their only user after.
struct Agent {
    BridgeState state;
    char display[kDisplayLimit] = {};
};
Agent agent;

std::int64_t monotonicNanoseconds() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool copyText(char* destination, std::size_t capacity, const char* text) {
    if (text == nullptr) return true;
    std::size_t length = std::strlen(text);
    if (length >= capacity) return false;
    std::memcpy(destination, text, length + 1);
    return true;
}

void* watchdog(void*) {
    BridgeState& state = agent.state;
    state.sessionFd = ::open(state.sessionDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    X11WindowSide windows;
    windows.open(agent.display, state.pid);

    std::int64_t nextTick = monotonicNanoseconds();
    for (;;) {
        windows.handleEvents(state);
        if (!state.wantsDock && !state.hasClientRole) {
            // Most Wine processes of a session (services, devices, the desktop) never show a
            // window: such a process has no state to publish, no request to honour and nothing
            // to give back, so it sleeps until the display has news instead of ticking. The
            // session is checked at each wake, before a new window could be kept off the
            // taskbar for a launcher that is gone.
            if (!windows.connected()) break;
            pollfd display{windows.fileDescriptor(), POLLIN, 0};
            ::poll(&display, 1, -1);
            if (!sessionIsLive(state.sessionDirectory, state.parentPID)) {
                state.enabled = false;
                break;
            }
            nextTick = monotonicNanoseconds();
            continue;
        }
        std::int64_t now = monotonicNanoseconds();
        if (now >= nextTick) {
            TickOutcome outcome = watchdogFileWork(state, windows.hasUsableWindow());
            if (outcome == TickOutcome::sessionOver) {
                windows.giveBack(state);
                break;
            }
            if (outcome == TickOutcome::restore) windows.restore();
            nextTick += kTickNanoseconds;
            // A host that stopped the process for a while gets one tick now, not a burst.
            if (nextTick <= now) nextTick = now + kTickNanoseconds;
            continue;
        }
        int waitMs = static_cast<int>((nextTick - now + 999'999) / 1'000'000);
        pollfd display{windows.fileDescriptor(), POLLIN, 0};
        if (windows.connected())
            ::poll(&display, 1, waitMs);
        else
            ::poll(nullptr, 0, waitMs);
    }
    windows.close();
    if (state.sessionFd >= 0) ::close(state.sessionFd);
    state.sessionFd = -1;
    return nullptr;
}

bool startWatchdog() {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attributes, kThreadStack);
    // The thread inherits this mask: every signal stays with the host's own threads.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    bool started = ::pthread_create(&thread, &attributes, watchdog, nullptr) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attributes);
    return started;
}

void install() {
    char executable[kPathLimit];
    ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) return;
    executable[length] = '\0';
    if (!isWineLoader(executable)) return;

    BridgeState& state = agent.state;
    const char* session = ::getenv("QELVANSTUDIO_DOCK_SESSION");
    std::int32_t parent = parentFromText(::getenv("QELVANSTUDIO_DOCK_PARENT"));
    if (!sessionIsUsableAtLoad(session, parent)) return;
    if (!copyText(state.sessionDirectory, sizeof state.sessionDirectory, session)) return;
    state.parentPID = parent;
    state.track = booleanFromText(::getenv("QELVANSTUDIO_DOCK_TRACK"));
    // An icon path too long to keep is no icon; a display name too long is no display.
    if (!copyText(state.iconPath, sizeof state.iconPath, ::getenv("QELVANSTUDIO_DOCK_ICON"))) state.iconPath[0] = '\0';
    if (!copyText(agent.display, sizeof agent.display, ::getenv("DISPLAY"))) agent.display[0] = '\0';
    ArgumentRoles roles = ownArgumentRoles();
    state.hasClientRole = roles.client;
    state.isMainClient = roles.mainClient;
    state.pid = static_cast<std::int32_t>(::getpid());
    state.enabled = true;
    if (!startWatchdog()) state.enabled = false;
}

}  // namespace

}  // namespace qelvan::dockbridge

extern "C" __attribute__((constructor, visibility("default"))) void installDockBridge() {
    int saved = errno;
    qelvan::dockbridge::install();
    errno = saved;
}
