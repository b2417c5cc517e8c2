#pragma once

#include <optional>

#include "platform/child_process.h"

namespace qelvan {

// The current mode of the main display, in points and pixels.
struct DisplayModeSize {
    double pointWidth = 0;
    double pixelWidth = 0;
};

// X11: a display of Xft.dpi dots per inch counts as Xft.dpi/96 pixels per point. Absent when
// no display can be opened or it publishes no Xft.dpi.
std::optional<DisplayModeSize> mainDisplayMode(const Environment& environment);

}  // namespace qelvan
