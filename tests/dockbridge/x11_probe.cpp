/*
 * Looks at an X server as an outside client and sends the requests a taskbar or pager would send.
 * Property reads go through cardinals, which turns a missing or mistyped property into an empty
 * vector, so the callers report 0, false or an empty list. Requests to the window manager are
 * client messages sent to the root window and flushed, without waiting for their effect. The
 * connection and the screen are set once in the constructor and shared by the methods, which need
 * a successful connection. writePng stands apart and also serves the screenshot.
 */
#include "dockbridge/x11_probe.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qelvan::testing {

namespace {

// xcb allocates replies with malloc, so they have to be released with free and not with delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace

void writePng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
              const std::vector<unsigned char>& rgba) {
    png_image image;
    // libpng's simplified API needs the structure zeroed, its opaque pointer above all, before the
    // version and the dimensions are set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // The first 0 turns off conversion to 8 bits, and the second is the row stride, where 0 means
    // tightly packed rows. `rgba` must therefore hold width × height × 4 bytes.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + path.string());
}

// A failed connection is closed at once and leaves connection_ null, which is what connected()
// reports. Nothing is thrown, so the caller has to ask before using the other methods.
X11Probe::X11Probe(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    // This is the first screen, whatever screen the display name selects. The pointer refers to
    // data owned by the connection and is valid only until the disconnect.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
}

X11Probe::~X11Probe() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

// The 0 for only_if_exists makes the server create an unknown atom, so XCB_ATOM_NONE comes back
// only when the request itself fails.
xcb_atom_t X11Probe::atom(const std::string& name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> X11Probe::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    // The length limit counts 4-byte units, so 1 << 24 allows 64 MiB, far more than the 65538
    // cardinals of a 256 × 256 icon.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1u << 24), nullptr));
    // A property that does not exist comes back with type None, so it fails the type test like one
    // of a different type.
    if (!reply || reply->type != type || reply->format != 32) return {};
    auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 8 bytes make 2 cardinals. The values are copied here, before the
    // reply that holds them is freed.
    return {items, items + xcb_get_property_value_length(reply.get()) / 4};
}

xcb_window_t X11Probe::showWindow() {
    xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    xcb_map_window(connection_, window);
    // Waiting for any reply sends the buffered requests and proves the server has processed them,
    // so the window exists on return. A window manager may still be about to handle the mapping.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return window;
}

xcb_window_t X11Probe::managedWindowOf(pid_t pid) {
    for (xcb_window_t window : cardinals(screen_->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
        auto owner = cardinals(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
        // A window without the property yields an empty vector, so the size is tested before the
        // element is read.
        if (owner.size() == 1 && owner[0] == static_cast<std::uint32_t>(pid)) return window;
    }
    return 0;
}

std::vector<std::string> X11Probe::netWmState(xcb_window_t window) {
    std::vector<std::string> names;
    for (xcb_atom_t state : cardinals(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
        Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, state), nullptr));
        // The name in the reply has no terminating NUL, so the string is built from pointer and
        // length. An atom whose name cannot be fetched is left out.
        if (name)
            names.emplace_back(xcb_get_atom_name_name(name.get()),
                               static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
    }
    return names;
}

bool X11Probe::hasNetWmState(xcb_window_t window, const std::string& name) {
    for (const auto& state : netWmState(window))
        if (state == name) return true;
    return false;
}

// WM_STATE is both the property's name and its type. Its first value is the state, where 3 is
// Iconic; a window without the property counts as not iconic.
bool X11Probe::isIconic(xcb_window_t window) {
    auto state = cardinals(window, atom("WM_STATE"), atom("WM_STATE"));
    return !state.empty() && state[0] == 3;
}

// Viewable means that the window and all its ancestors are mapped, so a mapped client in an
// unmapped frame gives false.
bool X11Probe::isViewable(xcb_window_t window) {
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// 0 stands both for a missing property and for a manager that publishes None as the active window.
xcb_window_t X11Probe::activeWindow() {
    auto active = cardinals(screen_->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return active.size() == 1 ? active[0] : 0;
}

std::vector<std::uint32_t> X11Probe::icon(xcb_window_t window) {
    return cardinals(window, atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL);
}

void X11Probe::iconify(xcb_window_t window) {
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_CHANGE_STATE");
    message.data.data32[0] = 3;  // IconicState
    // The event goes to the root window with the two substructure masks, which is how a window
    // manager receives it; the window concerned is named inside the message.
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // No reply is awaited, so without the flush the request could stay in the output buffer.
    xcb_flush(connection_);
}

// Only the first two data words are set; the other three stay 0 from the memset.
void X11Probe::toManager(xcb_window_t window, const std::string& type, std::uint32_t first, std::uint32_t second) {
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

void X11Probe::setWorkspaceCount(std::uint32_t count) { toManager(screen_->root, "_NET_NUMBER_OF_DESKTOPS", count, 0); }

void X11Probe::moveToWorkspace(xcb_window_t window, std::uint32_t desktop) {
    toManager(window, "_NET_WM_DESKTOP", desktop, 2);  // source: a pager
}

// Searches depth first, testing a window before its children, so the outermost match on a branch
// wins. At depth 0 the window itself is still tested, but its children are not queried.
xcb_window_t X11Probe::searchForPid(xcb_window_t window, std::uint32_t pid, int depth) {
    auto owner = cardinals(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (owner.size() == 1 && owner[0] == pid) return window;
    if (depth == 0) return 0;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    // A window can vanish during the walk; its failed query then counts as no match.
    if (!tree) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (xcb_window_t found = searchForPid(children[i], pid, depth - 1)) return found;
    return 0;
}

// A depth of 4 covers the root and four levels below it, which leaves room for clients nested
// inside a manager's frames.
xcb_window_t X11Probe::windowWithPid(pid_t pid) { return searchForPid(screen_->root, static_cast<std::uint32_t>(pid), 4); }

void X11Probe::screenshot(const std::filesystem::path& path) {
    const std::uint32_t width = screen_->width_in_pixels, height = screen_->height_in_pixels;
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        nullptr));
    if (!image || image->depth != 24) throw std::runtime_error("cannot read the root window's picture");
    // A 24-bit Xvfb screen comes as 32 bits per pixel, blue first.
    const unsigned char* pixels = xcb_get_image_data(image.get());
    // The loop below reads 4 bytes per pixel without padding between rows, so a shorter buffer is
    // refused first: 1024 × 768 needs 3145728 bytes.
    if (static_cast<std::uint64_t>(xcb_get_image_data_length(image.get())) < std::uint64_t{width} * height * 4)
        throw std::runtime_error("unexpected picture layout");
    std::vector<unsigned char> rgba(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        rgba[i * 4 + 0] = pixels[i * 4 + 2];
        rgba[i * 4 + 1] = pixels[i * 4 + 1];
        rgba[i * 4 + 2] = pixels[i * 4 + 0];
        // The fourth source byte is padding at depth 24 and carries no alpha, so each pixel is
        // made opaque.
        rgba[i * 4 + 3] = 0xff;
    }
    writePng(path, width, height, rgba);
}

}  // namespace qelvan::testing
