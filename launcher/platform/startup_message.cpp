/*
 * Builds the remove message in one look over the id; an empty id has nothing to quote and yields
 * "remove: ID=" alone.
 */
#include "platform/startup_notification.h"

namespace qelvan {

std::string startupRemoveMessage(std::string_view id) {
    std::string message = "remove: ID=";
    if (id.find_first_of(" \"\\") == std::string_view::npos) return message.append(id);
    message += '"';
    for (char c : id) {
        if (c == '"' || c == '\\') message += '\\';
        message += c;
    }
    return message += '"';
}

}  // namespace qelvan
