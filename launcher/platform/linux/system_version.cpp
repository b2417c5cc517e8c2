/*
 * Takes the system's major version from os-release, giving 0 when there is no usable VERSION_ID.
 */
#include "platform/system_version.h"

#include <fstream>
#include <string>

namespace qelvan {

int systemMajorVersion() {
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string value = line.substr(11);
        if (!value.empty() && value.front() == '"') value = value.substr(1);
        try {
            // stoi stops at the first non-digit: VERSION_ID="22.04" gives 22.
            return std::stoi(value);
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

}  // namespace qelvan
