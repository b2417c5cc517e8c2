// Where the build put what the tests use. The paths come in as definitions of this file alone:
// they name the checkout's build directory, and any file compiled with them is a different
// compile in every checkout, which the compiler cache could then never reuse.
#include "support/test_support.h"

namespace qelvan::testing {

fs::path sourceDir() { return QELVAN_SOURCE_DIR; }
fs::path binaryDir() { return QELVAN_BINARY_DIR; }
fs::path testFontconfigFile() { return QELVAN_TEST_FONTCONFIG_FILE; }
fs::path notoFontconfigFile() { return QELVAN_TEST_NOTO_FONTCONFIG_FILE; }
fs::path testEngine() { return QELVAN_TEST_ENGINE; }
fs::path launcherExecutable() { return QELVAN_LAUNCHER_EXE; }
fs::path runtimeCheckExecutable() { return QELVAN_RUNTIME_CHECK_EXE; }
fs::path wineLocaleDirectory() { return QELVAN_WINE_LOCALE_DIR; }
fs::path hostOpenerExecutable() { return QELVAN_HOST_OPENER_EXE; }
fs::path localeCheckExecutable() { return QELVAN_LOCALE_CHECK_EXE; }

}  // namespace qelvan::testing
