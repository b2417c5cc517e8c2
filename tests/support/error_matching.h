#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/error.h"

namespace qelvan::testing {

// The error `action` throws. Throwing none is a test failure, answered with an empty error.
template <typename Action>
Error errorOf(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error was thrown";
    return Error("none", 0, "");
}

// The description of the error `action` throws, or "no error" when it throws none: for tables
// in which some rows must succeed.
template <typename Action>
std::string descriptionOf(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Error& error) {
        return error.description();
    }
    return "no error";
}

}  // namespace qelvan::testing
