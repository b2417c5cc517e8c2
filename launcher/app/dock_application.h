#pragma once

#include "app/platform_services.h"

namespace qelvan {

// The launcher as a desktop application: the Qt application, the shell, the main thread, the
// delegate over the process's platform services, the reopen channel, the pre-launch loop and
// the event loop. Returns the exit status.
class DockApplication {
public:
    static int run(int argc, char** argv, PlatformServices& services);
};

}  // namespace qelvan
