/*
 * Checks that a set of host services is fully wired before use, stopping at the first gap.
 */
#include "core/host_services.h"

#include <stdexcept>

namespace qelvan {

void HostServices::requireComplete() const {
    // The chain follows the order of the fields, so with both fonts and control unset the
    // exception names "HostServices.fonts". A new field needs its own branch here.
    const char* missing = nullptr;
    if (!files) missing = "files";
    else if (!fonts) missing = "fonts";
    else if (!mainDisplayMode) missing = "mainDisplayMode";
    else if (!processes) missing = "processes";
    else if (!control) missing = "control";
    else if (!applications) missing = "applications";
    else if (!systemMajorVersion) missing = "systemMajorVersion";
    else if (!engineConstants) missing = "engineConstants";
    else if (!platformSerial) missing = "platformSerial";
    else if (!localeProbe) missing = "localeProbe";
    if (missing) throw std::invalid_argument(std::string("HostServices.") + missing + " is not set");
}

}  // namespace qelvan
