#pragma once

#include <string>

#include "platform/child_process.h"

namespace qelvan::HostEnvironment {

// Wine's processes pass their whole Unix environment to the host programs they start: Wine
// copies it from process to process whatever the Windows side changes, and winebrowser execs
// the host's opener with it. A file manager started that way would keep the forced locale,
// LOCPATH, the preloaded dock bridge, WINEPREFIX (the idle guard would count it as a process of
// the prefix, and a wine started from it would use the launcher's prefix) and the rest for
// life. So the Wine environment carries the user's own environment in this variable, and the
// bundle's opener in front of xdg-open (host-opener/) puts it back before the real one runs.
inline constexpr const char* kVariable = "QELVANSTUDIO_HOST_ENVIRONMENT";

// The record of `user`, the launcher's own environment: "NAME=VALUE" entries joined by ",",
// each byte outside A-Z a-z 0-9 and "-._~/:=@+" written as "%" and two upper-case hexadecimal
// digits (so the record is ASCII and survives Wine's conversions). Left out: the launcher's
// own QELVANSTUDIO_ settings; DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN, which belong to the
// launcher's own start; and PWD, which names the launcher's directory, not the new program's.
std::string record(const Environment& user);

}  // namespace qelvan::HostEnvironment
