#include "dockbridge/x11_window_side.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

#include "dockbridge/png_icon.h"
#include "dockbridge/session_liveness.h"
#include "dockbridge/state_publisher.h"

namespace qelvan::dockbridge {

namespace {

// Seconds between 1970-01-01 and 2001-01-01 UTC, the reference date of "active".
constexpr double kReferenceDateOffset = 978307200.0;
constexpr std::uint32_t kNormalState = 1;  // ICCCM WM_STATE
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kSourcePager = 2;  // EWMH source indication: a pager or taskbar

// A reply that frees itself.
template <typename Reply>
struct Owned {
    Reply* reply = nullptr;
    explicit Owned(Reply* r) : reply(r) {}
    ~Owned() { std::free(reply); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

template <typename Reply>
Reply* withoutError(Reply* reply, xcb_generic_error_t* error) {
    std::free(error);
    return reply;
}

Owned<xcb_get_property_reply_t> propertyReply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    return Owned<xcb_get_property_reply_t>(withoutError(xcb_get_property_reply(c, cookie, &error), error));
}

// The 32-bit items of a property reply of `type`; none when it is missing or of another kind.
const std::uint32_t* items32(const Owned<xcb_get_property_reply_t>& reply, xcb_atom_t type, std::size_t& count) {
    count = 0;
    if (!reply || reply->type != type || reply->format != 32) return nullptr;
    count = static_cast<std::size_t>(xcb_get_property_value_length(reply.reply)) / 4;
    return static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
}

double secondsSinceReferenceDate() {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) - kReferenceDateOffset + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

bool X11WindowSide::open(const char* display, std::int32_t pid) noexcept {
    close();
    if (display == nullptr || display[0] == '\0') return false;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display, &screen);
    if (c == nullptr) return false;
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(c);
        return false;
    }
    connection_ = c;
    root_ = screens.data->root;
    pid_ = static_cast<std::uint32_t>(pid);

    static constexpr const char* names[atomCount] = {"_NET_ACTIVE_WINDOW",        "_NET_WM_STATE",
                                                     "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                                                     "_NET_WM_STATE_HIDDEN",       "_NET_WM_ICON"};
    xcb_intern_atom_cookie_t cookies[atomCount];
    for (int i = 0; i < atomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    bool ruleAtoms = clientAtoms_.intern(c, screen);
    for (int i = 0; i < atomCount; ++i) {
        xcb_generic_error_t* error = nullptr;
        auto* reply = withoutError(xcb_intern_atom_reply(c, cookies[i], &error), error);
        atoms_[i] = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
    }
    // Structure of the root's children (windows appearing without a manager) and the root's
    // properties (the manager's client list, the active window). Other clients may select
    // these too; only redirection is exclusive.
    std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
    windowCount_ = 0;
    activeOurs_ = 0;
    // The process may have shown and activated its window before this thread connected: the
    // first pass looks at the active window as it is.
    listDirty_ = activeDirty_ = true;
    statesDirty_ = false;
    source_ = x11::ClientWindowSource::noManager;
    if (!checkConnection()) return false;
    for (xcb_atom_t atom : atoms_)
        if (atom == XCB_ATOM_NONE) ruleAtoms = false;
    if (!ruleAtoms) {
        close();
        return false;
    }
    return true;
}

int X11WindowSide::fileDescriptor() const { return connection_ != nullptr ? xcb_get_file_descriptor(connection_) : -1; }

void X11WindowSide::close() noexcept {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
    windowCount_ = 0;
}

bool X11WindowSide::checkConnection() noexcept {
    if (connection_ != nullptr && xcb_connection_has_error(connection_)) close();
    return connection_ != nullptr;
}

const X11WindowSide::Tracked* X11WindowSide::find(xcb_window_t window) const noexcept {
    for (std::size_t i = 0; i < windowCount_; ++i)
        if (windows_[i].id == window) return &windows_[i];
    return nullptr;
}

bool X11WindowSide::hasUsableWindow() const noexcept {
    for (std::size_t i = 0; i < windowCount_; ++i)
        if (windows_[i].viewable || windows_[i].normal || windows_[i].iconic) return true;
    return false;
}

bool X11WindowSide::drainEvents() noexcept {
    bool any = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        any = true;
        dispatch(event);
        std::free(event);
    }
    return any;
}

void X11WindowSide::dispatch(const xcb_generic_event_t* event) noexcept {
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (e->window == root_) {
            if (e->atom == clientAtoms_.netClientList) listDirty_ = true;
            if (e->atom == atoms_[netActiveWindow]) activeDirty_ = true;
        } else {
            // Without a client list WM_STATE is what makes a window managed: a window of ours
            // the manager marks joins the view (the view watches those it has not marked yet), a
            // Withdrawn one leaves it.
            if (e->atom == clientAtoms_.wmState && followTree()) listDirty_ = true;
            if (find(e->window) != nullptr && (e->atom == clientAtoms_.wmState || e->atom == atoms_[netWmState]))
                statesDirty_ = true;
        }
        break;
    }
    case XCB_MAP_NOTIFY: {
        auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        // Without a client list the root's newly mapped children are the news: a window shown
        // without a manager, or a manager's frame around a window it has taken on. Menus and
        // tooltips (override-redirect) never are.
        if (e->event == root_ && followTree() && !e->override_redirect) listDirty_ = true;
        if (find(e->window) != nullptr) statesDirty_ = true;
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        if (find(e->window) != nullptr) {
            statesDirty_ = true;
            if (source_ == x11::ClientWindowSource::noManager) listDirty_ = true;
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (find(e->window) != nullptr) listDirty_ = true;
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        // A window going into a manager's frame, or out of it.
        auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if ((e->event == root_ || find(e->window) != nullptr) && followTree()) listDirty_ = true;
        break;
    }
    default:
        break;  // errors of requests about windows that have gone, and everything else
    }
}

namespace {

// The windows of the process the rule reports, up to the view's capacity, each once; and those
// a manager has not marked yet, whose WM_STATE is watched.
struct Collected {
    X11WindowSide::Tracked* windows;
    std::size_t capacity;
    std::size_t count;
    xcb_window_t* unmarked;
    std::size_t unmarkedCount;
};

void collect(void* context, const x11::ClientWindow& window) {
    auto* into = static_cast<Collected*>(context);
    if (!window.managed) {
        if (into->unmarkedCount < into->capacity) into->unmarked[into->unmarkedCount++] = window.id;
        return;
    }
    for (std::size_t i = 0; i < into->count; ++i)
        if (into->windows[i].id == window.id) return;
    if (into->count == into->capacity) return;
    X11WindowSide::Tracked& found = into->windows[into->count++];
    found = X11WindowSide::Tracked();
    found.id = window.id;
    found.viewable = window.viewable;
    found.iconic = window.iconic;
}

}  // namespace

void X11WindowSide::refreshList() noexcept {
    xcb_connection_t* c = connection_;
    listDirty_ = false;
    Tracked found[kMaxWindows];
    xcb_window_t unmarked[kMaxWindows];
    Collected collected{found, kMaxWindows, 0, unmarked, 0};
    x11::ClientWindowQuery query;
    query.pid = pid_;
    query.unmarked = true;
    x11::ClientWindowSource source = x11::visitClientWindows(c, root_, clientAtoms_, query, collect, &collected);
    // A root that cannot be read keeps the view as it was; the connection check follows.
    if (source == x11::ClientWindowSource::unavailable) return;
    source_ = source;
    // Events first, state after: a change between the two is then never missed. A window the
    // manager has framed but not yet marked becomes ours with its WM_STATE, which may come
    // after every structure change.
    std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    for (std::size_t i = 0; i < collected.count; ++i)
        if (find(found[i].id) == nullptr) xcb_change_window_attributes(c, found[i].id, XCB_CW_EVENT_MASK, &mask);
    for (std::size_t i = 0; i < collected.unmarkedCount; ++i)
        xcb_change_window_attributes(c, unmarked[i], XCB_CW_EVENT_MASK, &mask);
    std::memcpy(windows_, found, sizeof(Tracked) * collected.count);
    windowCount_ = collected.count;
    refreshStates();
}

void X11WindowSide::refreshStates() noexcept {
    xcb_connection_t* c = connection_;
    statesDirty_ = false;
    xcb_get_window_attributes_cookie_t attributes[kMaxWindows];
    xcb_get_property_cookie_t wmStates[kMaxWindows], netStates[kMaxWindows];
    for (std::size_t i = 0; i < windowCount_; ++i) {
        attributes[i] = xcb_get_window_attributes(c, windows_[i].id);
        wmStates[i] = xcb_get_property(c, 0, windows_[i].id, clientAtoms_.wmState, clientAtoms_.wmState, 0, 2);
        netStates[i] = xcb_get_property(c, 0, windows_[i].id, atoms_[netWmState], XCB_ATOM_ATOM, 0, 64);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < windowCount_; ++i) {
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_get_window_attributes_reply_t> attribute(
            withoutError(xcb_get_window_attributes_reply(c, attributes[i], &error), error));
        auto wm = propertyReply(c, wmStates[i]);
        auto net = propertyReply(c, netStates[i]);
        if (!attribute) continue;  // the window has gone
        Tracked window = windows_[i];
        window.viewable = attribute->map_state == XCB_MAP_STATE_VIEWABLE;
        std::size_t n = 0;
        const std::uint32_t* state = items32(wm, clientAtoms_.wmState, n);
        window.normal = state != nullptr && n >= 1 && state[0] == kNormalState;
        window.iconic = state != nullptr && n >= 1 && state[0] == kIconicState;
        window.skipTaskbar = window.skipPager = false;
        const std::uint32_t* flags = items32(net, XCB_ATOM_ATOM, n);
        for (std::size_t k = 0; flags != nullptr && k < n; ++k) {
            if (flags[k] == atoms_[netWmStateHidden]) window.iconic = true;
            if (flags[k] == atoms_[netWmStateSkipTaskbar]) window.skipTaskbar = true;
            if (flags[k] == atoms_[netWmStateSkipPager]) window.skipPager = true;
        }
        windows_[kept++] = window;
    }
    windowCount_ = kept;
}

void X11WindowSide::sendWindowState(xcb_window_t window, bool add) noexcept {
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms_[netWmState];
    message.data.data32[0] = add ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    message.data.data32[1] = atoms_[netWmStateSkipTaskbar];
    message.data.data32[2] = atoms_[netWmStateSkipPager];
    message.data.data32[3] = kSourcePager;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

void X11WindowSide::applySkipStates(bool add) noexcept {
    // Only a manager keeps a taskbar; it honours the message for the windows it manages (one
    // that keeps none ignores it).
    if (!managerRuns()) return;
    for (std::size_t i = 0; i < windowCount_; ++i) {
        bool present = windows_[i].skipTaskbar && windows_[i].skipPager;
        bool absent = !windows_[i].skipTaskbar && !windows_[i].skipPager;
        if (add ? !present : !absent) sendWindowState(windows_[i].id, add);
    }
}

xcb_window_t X11WindowSide::rootActiveWindow() noexcept {
    auto reply = propertyReply(connection_,
                               xcb_get_property(connection_, 0, root_, atoms_[netActiveWindow], XCB_ATOM_WINDOW, 0, 1));
    std::size_t n = 0;
    const std::uint32_t* active = items32(reply, XCB_ATOM_WINDOW, n);
    return active != nullptr && n == 1 ? active[0] : 0;
}

xcb_window_t X11WindowSide::ourWindowFor(xcb_window_t window) noexcept {
    if (window == 0 || windowCount_ == 0) return 0;
    if (find(window) != nullptr) return window;
    // A manager may name its frame, or a toolkit a child of the client window: look a few
    // levels up, and at the named window's own children.
    xcb_connection_t* c = connection_;
    xcb_window_t at = window;
    for (int depth = 0; depth < 4 && at != 0 && at != root_; ++depth) {
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_query_tree_reply_t> tree(withoutError(xcb_query_tree_reply(c, xcb_query_tree(c, at), &error), error));
        if (!tree) return 0;
        if (depth == 0) {
            const xcb_window_t* children = xcb_query_tree_children(tree.reply);
            int count = xcb_query_tree_children_length(tree.reply);
            for (int i = 0; i < count; ++i)
                if (find(children[i]) != nullptr) return children[i];
        }
        at = tree->parent;
        if (find(at) != nullptr) return at;
    }
    return 0;
}

void X11WindowSide::handleEvents(BridgeState& state) noexcept {
    if (!checkConnection()) return;
    bool wasUsable = hasUsableWindow();
    bool changed = false;
    // Round trips read further events into the queue, where poll() would not see them: go on
    // until a pass finds none.
    for (int pass = 0; pass < 8; ++pass) {
        bool events = drainEvents();
        if (!checkConnection()) return;
        bool refreshed = listDirty_ || statesDirty_;
        if (listDirty_) {
            refreshList();
            // The active window may have been named before the window joined the list.
            activeDirty_ = true;
        } else if (statesDirty_) {
            refreshStates();
        }
        if (windowCount_ > 0 && !state.wantsDock && state.enabled &&
            sessionIsLive(state.sessionDirectory, state.parentPID)) {
            state.wantsDock = true;
            changed = true;
        }
        if (refreshed && state.enabled) applySkipStates(true);
        if (activeDirty_) {
            activeDirty_ = false;
            // A window of ours becomes the active one when the active window resolves to
            // another of ours than before; the manager naming the same window again is no news.
            xcb_window_t ours = ourWindowFor(rootActiveWindow());
            if (ours != activeOurs_) {
                activeOurs_ = ours;
                if (ours != 0 && state.enabled) {
                    state.lastActive = secondsSinceReferenceDate();
                    changed = true;
                }
            }
        }
        if (!events && !refreshed) break;
    }
    xcb_flush(connection_);
    if (changed || hasUsableWindow() != wasUsable) publishState(state, hasUsableWindow());
    checkConnection();
}

void X11WindowSide::restore() noexcept {
    if (!checkConnection()) return;
    xcb_connection_t* c = connection_;
    xcb_window_t target = ourWindowFor(rootActiveWindow());
    for (std::size_t i = 0; target == 0 && i < windowCount_; ++i)
        if (windows_[i].viewable || windows_[i].normal || windows_[i].iconic) target = windows_[i].id;
    // Mapping an iconified window takes it back to the normal state (ICCCM). The target is left
    // to an EWMH manager's activation, which de-iconifies it and brings it to its workspace;
    // managers without a client list may not do that, so it is mapped for them too.
    for (std::size_t i = 0; i < windowCount_; ++i)
        if (windows_[i].iconic && (windows_[i].id != target || followTree())) xcb_map_window(c, windows_[i].id);
    if (target != 0) {
        if (managerRuns()) {
            xcb_client_message_event_t message;
            std::memset(&message, 0, sizeof message);
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = target;
            message.type = atoms_[netActiveWindow];
            message.data.data32[0] = kSourcePager;
            message.data.data32[1] = XCB_CURRENT_TIME;
            message.data.data32[2] = 0;
            xcb_send_event(c, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
        } else {
            std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_map_window(c, target);
            xcb_configure_window(c, target, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
    }
    xcb_flush(c);
}

void X11WindowSide::giveBack(const BridgeState& state) noexcept {
    if (!checkConnection()) return;
    if (!state.wantsDock || !(state.track || hasUsableWindow())) return;
    xcb_connection_t* c = connection_;
    applySkipStates(false);
    IconCardinals icon;
    // Whole request in 4-byte units: the 24-byte header and the items.
    if (icon.load(state.iconPath) && icon.count() + 6 <= xcb_get_maximum_request_length(c)) {
        for (std::size_t i = 0; i < windowCount_; ++i)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, windows_[i].id, atoms_[netWmIcon], XCB_ATOM_CARDINAL, 32,
                                static_cast<std::uint32_t>(icon.count()), icon.data());
    }
    // One round trip, so that everything above has reached the server before the connection
    // closes.
    xcb_generic_error_t* error = nullptr;
    std::free(withoutError(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error), error));
}

}  // namespace qelvan::dockbridge
