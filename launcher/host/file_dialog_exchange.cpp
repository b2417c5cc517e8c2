/*
 * Classifies exchange file names by text alone, without looking at the disk; the marker check
 * strips its suffix and passes what is left to the request check.
 */
#include "host/file_dialog_exchange.h"

namespace qelvan::FileDialogExchange {

bool isRequestFileName(std::string_view name) {
    if (!name.starts_with(requestNamePrefix)) return false;
    std::string_view rest = name.substr(requestNamePrefix.size());
    // The size test comes first so the index cannot wrap: "fd-request" is refused, while
    // "fd-.request" passes with nothing before the dot.
    return rest.size() > requestExtension.size() && rest.ends_with(requestExtension) &&
           rest[rest.size() - requestExtension.size() - 1] == '.';
}

std::string_view requestOfActiveMarker(std::string_view name) {
    const std::size_t suffix = activeExtension.size() + 1;
    if (name.size() <= suffix || !name.ends_with(activeExtension) || name[name.size() - suffix] != '.') return {};
    const std::string_view request = name.substr(0, name.size() - suffix);
    return isRequestFileName(request) ? request : std::string_view{};
}

}  // namespace qelvan::FileDialogExchange
