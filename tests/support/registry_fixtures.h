#pragma once

#include <filesystem>
#include <string>

// Small registry files shaped like the ones Wine writes, for tests that need a prefix's
// registry without the engine.
namespace qelvan::testing {

// A "user.reg" with Control Panel\\Desktop, its WindowMetrics (six font records with the
// face `windowFace`, written over continuation lines as Wine does) and Software\\Wine\\Fonts;
// no Mac Driver section.
std::string fixtureUserReg(const std::u16string& windowFace = u"MS Shell Dlg");

// A "system.reg" with the FontSubstitutes and FontLink\\SystemLink sections and the
// ControlSet001 font DPI.
std::string fixtureSystemReg();

// A logical-font record of `size` bytes (92 when well formed) with the given face, as the
// "hex:" entry of `name`, wrapped the way Wine wraps it.
std::string fixtureWindowFontEntry(const std::string& name, const std::u16string& face, size_t size = 92);

// Writes both files into `prefix` (created when missing).
void writeFixturePrefix(const std::filesystem::path& prefix, const std::u16string& windowFace = u"MS Shell Dlg");

}  // namespace qelvan::testing
