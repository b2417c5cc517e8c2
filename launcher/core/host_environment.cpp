/*
 * Serialises an environment into one line of ASCII text, dropping the variables that belong to the
 * launcher's own start and percent-encoding the rest.
 */
#include "core/host_environment.h"

#include <cstring>

namespace qelvan::HostEnvironment {

namespace {

bool left(const std::string& name) {
    return name.rfind("QELVANSTUDIO_", 0) == 0 || name == "DESKTOP_STARTUP_ID" || name == "XDG_ACTIVATION_TOKEN" ||
           name == "PWD";
}

void append(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     (c != 0 && std::strchr("-._~/:=@+", c) != nullptr);
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            // High digit first: a comma, byte 0x2C, becomes "%2C" and cannot be mistaken for the
            // separator.
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
}

}  // namespace

std::string record(const Environment& user) {
    std::string out;
    for (const auto& [name, value] : user) {
        if (left(name)) continue;
        if (!out.empty()) out += ',';
        append(out, name + "=" + value);
    }
    return out;
}

}  // namespace qelvan::HostEnvironment
