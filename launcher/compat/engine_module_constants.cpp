#include "compat/engine_module_constants.h"

#if !defined(QELVAN_COMDLG32_SHA256) || !defined(QELVAN_SHELL32_SHA256) || \
    !defined(QELVAN_WININET_SHA256) || !defined(QELVAN_WBEMPROX_SHA256) ||  \
    !defined(QELVAN_BIOS_SERIAL_OFFSET) || !defined(QELVAN_BIOS_MINIMUM_SIZE)
#error "the engine module constants come from cmake/engine_constants.cmake"
#endif

namespace qelvan {

const EngineModuleConstants& EngineModuleConstants::compiled() {
    static const EngineModuleConstants constants{
        {{"comdlg32", QELVAN_COMDLG32_SHA256}, {"shell32", QELVAN_SHELL32_SHA256}},
        QELVAN_WININET_SHA256,
        QELVAN_WBEMPROX_SHA256,
        QELVAN_BIOS_SERIAL_OFFSET,
        QELVAN_BIOS_MINIMUM_SIZE,
    };
    return constants;
}

}  // namespace qelvan
