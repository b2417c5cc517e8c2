// Shared with the dock bridge, which compiles this file into itself: xcb and fixed buffers only,
// no exceptions.
#include "platform/linux/x11_client_windows.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qelvan::x11 {

namespace {

// Requests sent before their replies are collected, so that a scan costs about one round trip
// per batch of windows.
constexpr std::size_t kBatch = 64;
// Managers put the client directly into their frame or one level further down; a little room
// beyond that for decorations that wrap it once more.
constexpr int kFrameDepth = 3;
// ICCCM WM_STATE values.
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

template <typename Reply>
struct Owned {
    Reply* reply = nullptr;
    Owned() = default;
    explicit Owned(Reply* r) : reply(r) {}
    ~Owned() { std::free(reply); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Errors of requests about windows that have just gone come back here and are dropped.
template <typename Reply>
Reply* withoutError(Reply* reply, xcb_generic_error_t* error) {
    std::free(error);
    return reply;
}

xcb_get_property_reply_t* property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    return withoutError(xcb_get_property_reply(c, cookie, &error), error);
}

// The 32-bit items of a property reply of `type`; none when it is missing or of another kind.
const std::uint32_t* items32(const xcb_get_property_reply_t* reply, xcb_atom_t type, std::size_t& count) {
    count = 0;
    if (reply == nullptr || reply->type != type || reply->format != 32) return nullptr;
    count = static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4;
    return static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
}

// What one window says about itself, asked in one go and answered later.
struct Question {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t state;
    xcb_get_property_cookie_t pid;
};

struct Look {
    bool exists = false;
    bool overrideRedirect = false;
    bool viewable = false;
    bool hasState = false;
    std::uint32_t state = 0;
    std::uint32_t pid = 0;

    bool managedState() const { return hasState && (state == kNormalState || state == kIconicState); }
};

Question ask(xcb_connection_t* c, const ClientWindowAtoms& atoms, xcb_window_t window) {
    return {xcb_get_window_attributes(c, window), xcb_get_property(c, 0, window, atoms.wmState, atoms.wmState, 0, 2),
            xcb_get_property(c, 0, window, atoms.netWmPid, XCB_ATOM_CARDINAL, 0, 1)};
}

Look answer(xcb_connection_t* c, const ClientWindowAtoms& atoms, const Question& question) {
    Look look;
    xcb_generic_error_t* error = nullptr;
    Owned<xcb_get_window_attributes_reply_t> attributes(
        withoutError(xcb_get_window_attributes_reply(c, question.attributes, &error), error));
    Owned<xcb_get_property_reply_t> state(property(c, question.state));
    Owned<xcb_get_property_reply_t> pid(property(c, question.pid));
    if (!attributes) return look;
    look.exists = true;
    look.overrideRedirect = attributes->override_redirect != 0;
    look.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::size_t n = 0;
    if (const std::uint32_t* items = items32(state.reply, atoms.wmState, n); items != nullptr && n >= 1) {
        look.hasState = true;
        look.state = items[0];
    }
    if (const std::uint32_t* items = items32(pid.reply, XCB_ATOM_CARDINAL, n); items != nullptr && n == 1)
        look.pid = items[0];
    return look;
}

class Walk {
public:
    Walk(xcb_connection_t* c, const ClientWindowAtoms& atoms, const ClientWindowQuery& query, ClientWindowVisitor visit,
         void* context)
        : c_(c), atoms_(atoms), query_(query), visit_(visit), context_(context) {}

    // Reports the windows of `windows` that `take` accepts, in order.
    template <typename Take>
    void each(const xcb_window_t* windows, std::size_t count, Take take) {
        for (std::size_t start = 0; start < count; start += kBatch) {
            std::size_t batch = count - start < kBatch ? count - start : kBatch;
            Question questions[kBatch];
            Look looks[kBatch];
            for (std::size_t i = 0; i < batch; ++i) questions[i] = ask(c_, atoms_, windows[start + i]);
            for (std::size_t i = 0; i < batch; ++i) looks[i] = answer(c_, atoms_, questions[i]);
            for (std::size_t i = 0; i < batch; ++i)
                if (looks[i].exists && !looks[i].overrideRedirect && take(windows[start + i], looks[i]))
                    return;
        }
    }

    void report(xcb_window_t window, const Look& look, bool managed = true) {
        if (look.pid == 0 || (query_.pid != 0 && look.pid != query_.pid)) return;
        if (!managed && !query_.unmarked) return;
        ClientWindow found;
        found.id = window;
        found.pid = look.pid;
        found.viewable = look.viewable;
        found.iconic = look.hasState && look.state == kIconicState;
        found.managed = managed;
        visit_(context_, found);
    }

    // The client window inside a frame: the first window with a managed WM_STATE among the
    // frame's children, else among theirs, and so on. Whether one was found (and reported).
    bool searchFrame(xcb_window_t frame, int depth) {
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_query_tree_reply_t> tree(withoutError(xcb_query_tree_reply(c_, xcb_query_tree(c_, frame), &error), error));
        if (!tree) return false;
        const xcb_window_t* children = xcb_query_tree_children(tree.reply);
        const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.reply));
        bool found = false;
        each(children, count, [&](xcb_window_t window, const Look& look) {
            if (!look.managedState()) {
                if (!look.hasState) report(window, look, false);
                return false;
            }
            report(window, look);
            return found = true;
        });
        for (std::size_t i = 0; !found && depth < kFrameDepth && i < count; ++i) found = searchFrame(children[i], depth + 1);
        return found;
    }

private:
    xcb_connection_t* c_;
    const ClientWindowAtoms& atoms_;
    const ClientWindowQuery& query_;
    ClientWindowVisitor visit_;
    void* context_;
};

}  // namespace

bool ClientWindowAtoms::intern(xcb_connection_t* c, int screen) noexcept {
    char selection[24];
    std::snprintf(selection, sizeof selection, "WM_S%d", screen);
    const char* names[] = {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID", "WM_STATE", selection};
    xcb_atom_t* targets[] = {&netClientList, &netClientListStacking, &netWmPid, &wmState, &managerSelection};
    constexpr std::size_t count = sizeof names / sizeof names[0];
    xcb_intern_atom_cookie_t cookies[count];
    for (std::size_t i = 0; i < count; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    bool all = true;
    for (std::size_t i = 0; i < count; ++i) {
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_intern_atom_reply_t> reply(withoutError(xcb_intern_atom_reply(c, cookies[i], &error), error));
        *targets[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        all = all && *targets[i] != XCB_ATOM_NONE;
    }
    return all;
}

ClientWindowSource visitClientWindows(xcb_connection_t* c, xcb_window_t root, const ClientWindowAtoms& atoms,
                                      const ClientWindowQuery& query, ClientWindowVisitor visit,
                                      void* context) noexcept {
    // Every question about the root at once: one round trip whichever answer applies.
    auto listCookie = xcb_get_property(c, 0, root, atoms.netClientList, XCB_ATOM_WINDOW, 0, 1u << 16);
    auto stackCookie = xcb_get_property(c, 0, root, atoms.netClientListStacking, XCB_ATOM_WINDOW, 0, 1u << 16);
    auto ownerCookie = xcb_get_selection_owner(c, atoms.managerSelection);
    auto treeCookie = xcb_query_tree(c, root);
    Owned<xcb_get_property_reply_t> list(property(c, listCookie));
    Owned<xcb_get_property_reply_t> stack(property(c, stackCookie));
    xcb_generic_error_t* error = nullptr;
    Owned<xcb_get_selection_owner_reply_t> owner(
        withoutError(xcb_get_selection_owner_reply(c, ownerCookie, &error), error));
    error = nullptr;
    Owned<xcb_query_tree_reply_t> tree(withoutError(xcb_query_tree_reply(c, treeCookie, &error), error));

    Walk walk(c, atoms, query, visit, context);
    std::size_t count = 0;
    if (const std::uint32_t* listed = items32(list.reply, XCB_ATOM_WINDOW, count)) {
        // The stacking list holds the same windows in another order.
        std::size_t stacked = 0;
        if (const std::uint32_t* order = items32(stack.reply, XCB_ATOM_WINDOW, stacked);
            query.stackingOrder && order) {
            listed = order;
            count = stacked;
        }
        walk.each(listed, count, [&](xcb_window_t window, const Look& look) {
            walk.report(window, look);
            return false;
        });
        return ClientWindowSource::clientList;
    }

    if (!tree) return ClientWindowSource::unavailable;
    const bool managerRuns = owner && owner->owner != XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree.reply);
    count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.reply));
    walk.each(children, count, [&](xcb_window_t window, const Look& look) {
        if (!managerRuns) {
            if (look.viewable) walk.report(window, look);
        } else if (look.managedState()) {
            walk.report(window, look);
        } else if (!look.hasState) {
            // A withdrawn client is nobody's frame; anything else may be one, or a client the
            // manager has not taken on yet.
            if (!walk.searchFrame(window, 1)) walk.report(window, look, false);
        }
        return false;
    });
    return managerRuns ? ClientWindowSource::windowState : ClientWindowSource::noManager;
}

}  // namespace qelvan::x11
