/*
 * Builds the launcher's error values and their log form. An error may hold another one through a
 * shared pointer to const, so copies of it share the same cause.
 */
#include "base/error.h"

#include <cstring>

namespace qelvan {

Error::Error(std::string domain, int code, std::string description,
             std::shared_ptr<const Error> underlying)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      underlying_(std::move(underlying)) {}

std::string Error::debugDescription() const {
    std::string text = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
                       description_ + "\"";
    // Recursion prints the whole chain, nested to the right: a cause B inside A reads Error
    // Domain=A ... UserInfo={NSUnderlyingError=Error Domain=B ...}.
    if (underlying_) text += " UserInfo={NSUnderlyingError=" + underlying_->debugDescription() + "}";
    return text;
}

Error posixError(int errnoValue, const std::string& what) {
    // The number stays available as the code for Error::is(), while the system's wording goes into
    // the text in brackets.
    return Error(domains::posix, errnoValue, what + "（" + std::strerror(errnoValue) + "）");
}

}  // namespace qelvan
