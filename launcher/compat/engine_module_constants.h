#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace qelvan {

// What the launcher knows about the one Wine engine build its shipped modules were made for:
// the digests of the engine modules it patches or wraps, and where the WMI module keeps its
// BIOS serial. The values are fixed when the launcher is built (cmake/engine_constants.cmake);
// the modules take them as a parameter so that tests can run them on small synthetic engines.
struct EngineModuleConstants {
    // Module base name ("comdlg32", "shell32") to the digest text of the engine's module.
    std::map<std::string, std::string> fileDialogOriginals;
    // Digest text of the engine's wininet.dll.
    std::string wininetSHA256;
    // Digest text of the supported wbemprox.dll; empty when no build is supported, which makes
    // every engine WMI module unsupported.
    std::string wbemproxSHA256;
    // Where the 28-byte serial field starts in the supported wbemprox.dll.
    std::size_t biosSerialOffset = 0;
    // The smallest supported wbemprox.dll; never less than the end of the serial field.
    std::size_t biosMinimumSize = 0;

    // The values this launcher was built with.
    static const EngineModuleConstants& compiled();
};

}  // namespace qelvan
