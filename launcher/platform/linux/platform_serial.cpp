#include "platform/platform_serial.h"

#include "platform/linux/posix_files.h"

namespace qelvan::platformSerial {

std::filesystem::path defaultSource() { return "/sys/class/dmi/id/product_serial"; }

std::optional<std::string> read(const std::filesystem::path& source) {
    std::string text;
    try {
        text = files::readFile(source);
    } catch (const Error&) {
        // Unreadable (no DMI table, or not permitted): the machine has no serial to offer.
        return std::nullopt;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace qelvan::platformSerial
