/*
 * Formats process ids for the log; std::set supplies the ascending order and drops duplicates.
 */
#include "base/pid_list.h"

namespace qelvan {

std::string pidList(const std::set<std::int32_t>& pids) {
    std::string text = "[";
    for (auto pid : pids) {
        // A length above 1 means an id already follows the bracket; an empty set gives "[]".
        if (text.size() > 1) text += ", ";
        text += std::to_string(pid);
    }
    return text + "]";
}

}  // namespace qelvan
