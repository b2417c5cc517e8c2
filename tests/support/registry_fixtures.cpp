/*
 * Builds the text of two Wine registry files from fixed sections, with the window font face as the
 * one varying part, and writes them into a prefix directory. The font records are assembled as
 * bytes first and then printed as wrapped hex lists. Backslashes are doubled twice over in the
 * literals, once for C++ and once for the registry format, so a key separator reaches the file as
 * two backslashes.
 */
#include "support/registry_fixtures.h"

#include "support/test_support.h"

namespace qelvan::testing {

std::string fixtureWindowFontEntry(const std::string& name, const std::u16string& face, size_t size) {
    std::string bytes(size, '\0');
    const unsigned char head[] = {0xf4, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0,    0,    0x90, 0x01, 0, 0, 0, 0, 0, 0x86, 0, 0, 0, 0x22};
    // Both copies stop at `size`, so a test can ask for a record that is too short without a write
    // past the end.
    for (size_t i = 0; i < sizeof head && i < size; ++i) bytes[i] = static_cast<char>(head[i]);
    // The face starts at byte 28 as UTF-16, low byte first: 'M' (0x4D) becomes 4d 00. At 92 bytes
    // there is room for 32 units (28 + 2 * 32 = 92); longer faces are cut, and one of 32 units has
    // no zero after it.
    for (size_t i = 0; i < face.size() && 29 + 2 * i < size; ++i) {
        bytes[28 + 2 * i] = static_cast<char>(face[i] & 0xff);
        bytes[29 + 2 * i] = static_cast<char>(face[i] >> 8);
    }
    // Wine breaks hex lists near column 80: the first line after the name, then 25 per line.
    static const char digits[] = "0123456789abcdef";
    std::string text = "\"" + name + "\"=hex:";
    size_t column = text.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) {
            text.push_back(',');
            ++column;
            // The break falls after a comma, so a continued line ends in a comma and a backslash.
            // "CaptionFont"=hex: takes 18 columns and each byte with its comma 3, so the column
            // reaches 78 after 20 bytes. A continuation starts at 2 and reaches 77 after 25. The
            // 92 bytes thus split into 20, 25, 25 and 22.
            if (column > 76) {
                text += "\\\n  ";
                column = 2;
            }
        }
        text.push_back(digits[static_cast<unsigned char>(bytes[i]) >> 4]);
        text.push_back(digits[static_cast<unsigned char>(bytes[i]) & 15]);
        column += 2;
    }
    return text;
}

std::string fixtureUserReg(const std::u16string& windowFace) {
    std::string text =
        "WINE REGISTRY Version 2\n"
        ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
        "\n"
        "#arch=win64\n"
        "\n"
        "[Control Panel\\\\Desktop] 1797407054\n"
        "#time=1dd8d313f84d550\n"
        "\"ActiveWndTrackTimeout\"=dword:00000000\n"
        "\"LogPixels\"=dword:00000060\n"
        "\"WheelScrollLines\"=\"3\"\n"
        "\n"
        "[Control Panel\\\\Desktop\\\\WindowMetrics] 1797407054\n"
        "#time=1dd8d313f84d140\n"
        "\"BorderWidth\"=\"1\"\n";
    // These entries have to come before the next section header, since a value belongs to the last
    // header above it; ScrollWidth below still falls in WindowMetrics.
    for (const char* name : {"CaptionFont", "IconFont", "MenuFont", "MessageFont", "SmCaptionFont", "StatusFont"})
        text += fixtureWindowFontEntry(name, windowFace) + "\n";
    text +=
        "\"ScrollWidth\"=\"17\"\n"
        "\n"
        "[Software\\\\Wine\\\\Fonts] 1797407045\n"
        "#time=1dd8d313a22a240\n"
        "\"Codepages\"=\"936,936\"\n"
        "\"LogPixels\"=dword:00000060\n"
        "\n"
        "[Software\\\\Wine\\\\Fonts\\\\External Fonts] 1797407045\n"
        "#time=1dd8d313a24ce4e\n"
        "\"@\\x6587\\x6cc9 (TrueType)\"=\"Z:\\\\usr\\\\share\\\\fonts\\\\wqy-zenhei.ttc\"\n";
    return text;
}

std::string fixtureSystemReg() {
    // The \0 in the str(7) values is written to the file as a backslash and a zero, ending each
    // item of a multi-string; no real NUL enters the text. "MS Shell Dlg", the default face of the
    // user file, has a substitute here, SimSun, so the two files can be followed together.
    return "WINE REGISTRY Version 2\n"
           ";; All keys relative to \\\\Machine\n"
           "\n"
           "#arch=win64\n"
           "\n"
           "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\FontLink\\\\SystemLink] 1797407045\n"
           "#time=1dd8d313a119892\n"
           "\"Microsoft Sans Serif\"=str(7):\"SIMSUN.TTC,SimSun\\0MINGLIU.TTC,PMingLiu\\0\"\n"
           "\"Tahoma\"=str(7):\"SIMSUN.TTC,SimSun\\0MINGLIU.TTC,PMingLiu\\0MSGOTHIC.TTC,MS UI Gothic\\0\"\n"
           "\n"
           "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\FontSubstitutes] 1797407053\n"
           "#time=1dd8d313e938e34\n"
           "\"Arial Baltic,186\"=\"Arial,186\"\n"
           "\"Helv\"=\"MS Sans Serif\"\n"
           "\"MS Shell Dlg\"=\"SimSun\"\n"
           "\"MS Shell Dlg 2\"=\"Tahoma\"\n"
           "\"Tms Rmn\"=\"NSimSun\"\n"
           "\n"
           "[System\\\\ControlSet001\\\\Hardware Profiles\\\\Current\\\\Software\\\\Fonts] 1797407053\n"
           "#time=1dd8d313e938e35\n"
           "\"LogPixels\"=dword:00000060\n";
}

void writeFixturePrefix(const std::filesystem::path& prefix, const std::u16string& windowFace) {
    // The directory has to exist before the files are written; one already there is no error.
    std::filesystem::create_directories(prefix);
    writeText(prefix / "user.reg", fixtureUserReg(windowFace));
    writeText(prefix / "system.reg", fixtureSystemReg());
}


}  // namespace qelvan::testing
