/*
 * Reads the Xft.dpi resource of the X server named by DISPLAY and returns it paired with 96. No
 * DISPLAY, an unreachable server, or a missing or non-positive value gives no result.
 */
#include "platform/main_display.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cstdlib>
#include <string>

namespace qelvan {

std::optional<DisplayModeSize> mainDisplayMode(const Environment& environment) {
    auto it = environment.find("DISPLAY");
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    Display* display = XOpenDisplay(it->second.c_str());
    if (display == nullptr) return std::nullopt;
    std::optional<DisplayModeSize> result;
    XrmInitialize();
    if (const char* resources = XResourceManagerString(display)) {
        XrmDatabase database = XrmGetStringDatabase(resources);
        char* type = nullptr;
        XrmValue value{};
        if (database && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
            // The value points into the database, so it is parsed before XrmDestroyDatabase. "144"
            // gives {96, 144}; text that is no number parses as 0 and leaves the result absent.
            double dpi = std::strtod(value.addr, nullptr);
            if (dpi > 0) result = DisplayModeSize{96.0, dpi};
        }
        if (database) XrmDestroyDatabase(database);
    }
    XCloseDisplay(display);
    return result;
}

}  // namespace qelvan
