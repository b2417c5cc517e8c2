/*
 * Starts a private X desktop for a test and answers questions about what is on it. Each query
 * opens its own connection to the display, reads properties or pixels and closes it again, so
 * nothing is cached between calls. The waiting methods repeat such queries until a title matches
 * or the deadline passes. The window list and the focus come from root window properties that a
 * window manager maintains, so without one they normally read as empty. openbox and xdotool run as
 * child processes that find the server through DISPLAY.
 */
#include "support/desktop_session.h"

#include <png.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

// After everything else: Xlib's macros (None, Bool, Window, ...) collide with other names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qelvan::testing {

namespace {

// One connection for one query; closed on every path.
class Connection {
public:
    // When this throws, the destructor does not run, so XCloseDisplay never receives a null
    // display.
    explicit Connection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (display_ == nullptr) throw std::runtime_error("cannot open display " + name);
    }
    ~Connection() { XCloseDisplay(display_); }
    // A copy would close the same display a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ::Display* get() const { return display_; }
    ::Window root() const { return DefaultRootWindow(display_); }
    // False lets the server create a missing atom, so a name that no client has used yet reads as
    // an absent property.
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // The items of a 32-bit property (XLib hands them over as longs).
    std::vector<unsigned long> longs(::Window window, const char* name, Atom type) const {
        Atom actualType;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::vector<unsigned long> items;
        // The length counts 32-bit units, so at most 4096 items are read; whatever `after` reports
        // as left over is not fetched.
        if (XGetWindowProperty(display_, window, atom(name), 0, 4096, False, type, &actualType, &format, &count,
                               &after, &data) == Success &&
            data != nullptr && format == 32) {
            // Xlib stores format 32 items in an array of long, 8 bytes each on 64-bit Linux, so
            // reading them as 32-bit integers would split every value in two.
            auto* values = reinterpret_cast<unsigned long*>(data);
            items.assign(values, values + count);
        }
        // Xlib can hand over a buffer even when the type or format did not match, so freeing it
        // depends on the pointer alone.
        if (data != nullptr) XFree(data);
        return items;
    }

    std::string text(::Window window, const char* name, Atom type) const {
        Atom actualType;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string value;
        // The same length means 4096 * 4 = 16384 bytes here; a longer title is cut there. `count`
        // is in bytes for format 8.
        if (XGetWindowProperty(display_, window, atom(name), 0, 4096, False, type, &actualType, &format, &count,
                               &after, &data) == Success &&
            data != nullptr && format == 8)
            value.assign(reinterpret_cast<char*>(data), count);
        if (data != nullptr) XFree(data);
        return value;
    }

    // A window that vanishes before or during these reads comes back with its id and whatever was
    // still readable, at worst an empty title and pid 0.
    DesktopSession::Window describe(::Window window) const {
        DesktopSession::Window described;
        described.id = window;
        described.title = text(window, "_NET_WM_NAME", atom("UTF8_STRING"));
        if (described.title.empty()) described.title = text(window, "WM_NAME", XA_STRING);
        auto pid = longs(window, "_NET_WM_PID", XA_CARDINAL);
        if (!pid.empty()) described.pid = static_cast<pid_t>(pid.front());
        return described;
    }

private:
    ::Display* display_;
};

// A window that is gone by the time it is asked about is no reason to end the test process.
int ignoreErrors(::Display*, XErrorEvent*) { return 0; }

}  // namespace

DesktopSession::DesktopSession(const fs::path& home, bool windowManager) : home_(home) {
    // The handler is process-wide, not per connection, and is needed without a manager too, so it
    // is installed before the early return.
    XSetErrorHandler(ignoreErrors);
    if (!windowManager) return;
    ChildProcessOptions options;
    // The display number keeps sessions that share a home apart: display 5 waits for
    // openbox5.ready.
    const fs::path ready = home_ / ("openbox" + std::to_string(server_.number()) + ".ready");
    // A file left over from an earlier session would end the wait below before this openbox is
    // ready.
    fs::remove(ready);
    options.executable = "/usr/bin/openbox";
    options.arguments = {"--sm-disable", "--startup", "/usr/bin/touch " + ready.string()};
    options.environment = isolatedEnvironment(home_);
    // Set after the isolated environment is assigned, which would otherwise replace it.
    options.environment["DISPLAY"] = name();
    options.nullOutput = true;
    manager_ = std::make_unique<TestChild>(options);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(ready)) {
        // Checked on each round, so a manager that dies early is reported at once rather than
        // after the 20 seconds.
        if (!manager_->isRunning()) throw std::runtime_error("openbox ended at start");
        if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("openbox did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fs::remove(ready);
}

// The manager is gone before the members are destroyed, so openbox is asked to end while its
// server is still there. The outcome of the 5 second wait is not used.
DesktopSession::~DesktopSession() {
    if (!manager_) return;
    manager_->terminate();
    manager_->exitsWithin(std::chrono::seconds(5));
    manager_.reset();
}

std::vector<DesktopSession::Window> DesktopSession::managedWindows() const {
    Connection connection(name());
    std::vector<Window> windows;
    for (unsigned long id : connection.longs(connection.root(), "_NET_CLIENT_LIST", XA_WINDOW))
        windows.push_back(connection.describe(id));
    return windows;
}

// The title must match exactly, and the first match in list order wins. The windows are looked at
// before the clock, so a limit of zero still looks once. With 250 ms the looks come at about 0,
// 100, 200 and 300 ms, so the call can overrun the limit by about one pause.
std::optional<DesktopSession::Window> DesktopSession::waitForWindow(const std::string& title,
                                                                    std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const Window& window : managedWindows())
            if (window.title == title) return window;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool DesktopSession::waitUntilNoWindow(const std::string& title, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto windows = managedWindows();
        // none_of is true for an empty list, so a root without _NET_CLIENT_LIST counts as having
        // no such window.
        if (std::none_of(windows.begin(), windows.end(), [&](const Window& w) { return w.title == title; }))
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::optional<DesktopSession::Window> DesktopSession::activeWindow() const {
    Connection connection(name());
    auto active = connection.longs(connection.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A manager may report "nothing focused" as window 0 instead of removing the property; both
    // mean no active window.
    if (active.empty() || active.front() == 0) return std::nullopt;
    return connection.describe(active.front());
}

std::optional<DesktopSession::Window> DesktopSession::waitForActiveWindow(const std::string& title,
                                                                          std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto active = activeWindow();
        if (active && active->title == title) return active;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Counts raw pixel values, so no colour masks are needed. The window must be viewable and the
// rectangle must lie inside it; otherwise the server refuses the request, the handler swallows the
// error and the null image becomes the exception here.
std::size_t DesktopSession::coloursIn(unsigned long window, int x, int y, unsigned width, unsigned height) const {
    Connection connection(name());
    XImage* image = XGetImage(connection.get(), window, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("cannot read a window of " + name());
    std::set<unsigned long> colours;
    for (unsigned row = 0; row < height; ++row)
        for (unsigned column = 0; column < width; ++column)
            colours.insert(XGetPixel(image, static_cast<int>(column), static_cast<int>(row)));
    XDestroyImage(image);
    return colours.size();
}

void DesktopSession::saveScreenshot(const fs::path& file) const {
    Connection connection(name());
    XWindowAttributes attributes;
    XGetWindowAttributes(connection.get(), connection.root(), &attributes);
    XImage* image = XGetImage(connection.get(), connection.root(), 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("cannot read the screen of " + name());
    // The shifts of the visual's colour masks (the server's 24-bit TrueColor).
    auto shift = [](unsigned long mask) {
        int bits = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++bits;
        }
        return bits;
    };
    const int red = shift(image->red_mask), green = shift(image->green_mask), blue = shift(image->blue_mask);
    std::vector<unsigned char> rows(static_cast<size_t>(attributes.width) * attributes.height * 3);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            // Three bytes per pixel without row padding: in a screen 1280 wide, x 5 in row 2
            // starts at (2 * 1280 + 5) * 3 = 7695. The cast makes the product size_t rather than
            // int.
            unsigned char* out = &rows[(static_cast<size_t>(y) * attributes.width + x) * 3];
            // With the usual masks, pixel 0x336699 becomes the bytes 0x33, 0x66, 0x99. The masks
            // belong to the image, so it is destroyed only after the loop.
            out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> red);
            out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> green);
            out[2] = static_cast<unsigned char>((pixel & image->blue_mask) >> blue);
        }
    XDestroyImage(image);

    fs::create_directories(file.parent_path());
    // libpng's simplified API requires the structure to be zeroed and the version set before use.
    png_image picture{};
    picture.version = PNG_IMAGE_VERSION;
    picture.width = static_cast<png_uint_32>(attributes.width);
    picture.height = static_cast<png_uint_32>(attributes.height);
    picture.format = PNG_FORMAT_RGB;
    // The row stride of 0 tells libpng that rows are tightly packed, which matches how `rows` was
    // filled.
    if (!png_image_write_to_file(&picture, file.c_str(), 0, rows.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + file.string() + ": " + picture.message);
}

// Blocks while xdotool runs, waiting up to 20 seconds. Its output is discarded, so the returned
// status is all a caller learns; a command that prints its answer is of no use here.
int DesktopSession::xdotool(const std::vector<std::string>& arguments) const {
    ChildProcessOptions options;
    options.executable = "/usr/bin/xdotool";
    options.arguments = arguments;
    options.environment = isolatedEnvironment(home_);
    options.environment["DISPLAY"] = name();
    options.nullOutput = true;
    return TestChild(options).waitUntilExit(std::chrono::seconds(20));
}

}  // namespace qelvan::testing
