#pragma once

namespace qelvan {

// The launcher as a desktop application: the Qt application, the shell, the delegate and its
// services, the reopen channel, the pre-launch loop and the event loop. Returns the exit status.
class DockApplication {
public:
    static int run(int argc, char** argv);
};

}  // namespace qelvan
