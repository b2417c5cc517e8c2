#pragma once

namespace qelvan {

// The running system's major version: the distribution's release major (VERSION_ID of
// /etc/os-release, 12 on Debian 12); 0 when it cannot be read.
int systemMajorVersion();

}  // namespace qelvan
