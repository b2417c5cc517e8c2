/*
 * Checks LoadedLibrary against the C library and against names that do not exist.
 */
#include "platform/linux/loaded_library.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "base/error.h"
#include "support/error_matching.h"

namespace qelvan {
namespace {

TEST(LoadedLibrary, FunctionsComeFromTheNamedLibrary) {
    const LoadedLibrary library("libc.so.6");
    auto length = library.function<std::size_t (*)(const char*)>("strlen");
    EXPECT_EQ(length("four"), 4u);
}

TEST(LoadedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingTheLibrary) {
    // The first pair fails in the constructor, so its function name is never looked up; the second
    // opens and fails in the lookup.
    for (const auto& [soname, function] : {std::pair{"libqelvan-absent.so.1", ""}, std::pair{"libc.so.6", "qelvan_absent"}}) {
        SCOPED_TRACE(soname);
        const Error error = testing::errorOf([&] { LoadedLibrary(soname).function<void (*)()>(function); });
        EXPECT_TRUE(error.is("NSPOSIXErrorDomain", ELIBACC));
        // rfind from position 0 can match at the very start alone, which makes this a prefix
        // check.
        EXPECT_EQ(error.description().rfind(std::string("无法加载系统库 ") + soname, 0), 0u) << error.description();
    }
}

}  // namespace
}  // namespace qelvan
