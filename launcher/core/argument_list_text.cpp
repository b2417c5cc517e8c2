/*
 * Builds text for the launch log: one function renders an argument list with its special
 * characters escaped, the other masks the home path in a finished string.
 */
#include "core/argument_list_text.h"

#include <cstdio>

namespace qelvan {

std::string argumentListText(const std::vector<std::string>& arguments) {
    std::string text = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) text += ", ";
        text += '"';
        // Unsigned, so UTF-8 bytes from 0x80 up are not negative, miss the `< 0x20` test and pass
        // through unchanged.
        for (unsigned char c : arguments[i]) {
            switch (c) {
                case '\\': text += "\\\\"; break;
                case '"': text += "\\\""; break;
                case '\n': text += "\\n"; break;
                case '\r': text += "\\r"; break;
                case '\t': text += "\\t"; break;
                case '\0': text += "\\0"; break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        char escaped[16];
                        std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
                        text += escaped;
                    } else {
                        text += static_cast<char>(c);
                    }
            }
        }
        text += '"';
    }
    return text + "]";
}

std::string hidingHome(std::string text, const std::string& home) {
    if (home.empty()) return text;
    // The search resumes six characters on, past the inserted "<HOME>", so replaced text is never
    // scanned again.
    for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 6))
        text.replace(at, home.size(), "<HOME>");
    return text;
}

}  // namespace qelvan
