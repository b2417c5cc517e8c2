// build/info-plist-set, which scripts/make-bundle runs for --set: the keys it sets are what the
// launcher's own reader finds, in XML and binary files alike; a value is only ever a value.
#include <plist/plist.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/info_dictionary.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

// The boolean starts as false so that setting it to true shows a change, while CFBundleName is
// never assigned and shows that other keys survive.
const std::string kPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>CFBundleName</key><string>QelvanStudio</string>"
    "<key>QelvanStudioNativeFileDialogs</key><false/></dict></plist>\n";

// Parses the XML into a node tree and writes that out as binary. The library allocates the output,
// so it is copied by length, since binary data may hold zero bytes, and then released with the
// library's own function.
std::string binaryOf(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_memory(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    std::string bytes(out, length);
    plist_to_bin_free(out);
    plist_free(root);
    return bytes;
}

// The parameter is true for a binary file and false for XML, so each test runs once per format.
class InfoPlistSet : public ::testing::TestWithParam<bool> {
protected:
    // Runs the built tool on the fixture's file, with the path ahead of the assignments, and
    // returns its exit status.
    int run(const std::vector<std::string>& assignments) {
        std::vector<std::string> arguments = {(binaryDir() / "info-plist-set").string(), plist.string()};
        arguments.insert(arguments.end(), assignments.begin(), assignments.end());
        ChildProcessOptions options;
        options.executable = arguments[0];
        options.arguments.assign(arguments.begin() + 1, arguments.end());
        options.environment = isolatedEnvironment(testHome());
        options.nullOutput = true;
        return TestChild(options).waitUntilExit();
    }

    void SetUp() override { writeText(plist, GetParam() ? binaryOf(kPlist) : kPlist); }

    TempDir dir;
    // Initialised from dir, which must therefore stay declared before it.
    fs::path plist = dir / "Info.plist";
};

TEST_P(InfoPlistSet, SetsBooleansAndStringsAndKeepsTheFormat) {
    // Pasted into XML unescaped, this value would close its string element and add a second key
    // set to true.
    const std::string injection = "</string><key>QelvanStudioNativeFolderOpen</key><true/><string>";
    // Without --string the value true becomes a boolean; after it, the same word stays text. Only
    // the first equals sign separates key from value, so "版本 A=B" keeps its own.
    ASSERT_EQ(run({"QelvanStudioNativeFileDialogs=true", "QelvanStudioEditionName=版本 A=B", "--string",
                   "QelvanStudioLogSubpath=true", "QelvanStudioSupportSubpath=" + injection}),
              0);
    const std::string bytes = readText(plist);
    // Binary property lists begin with these eight bytes, so the check must hold for the binary
    // run and fail for the XML one.
    EXPECT_EQ(bytes.starts_with("bplist00"), GetParam());
    const InfoDictionary info = InfoDictionary::parse(bytes);
    EXPECT_TRUE(info.isTrue("QelvanStudioNativeFileDialogs"));
    EXPECT_EQ(info.string("QelvanStudioEditionName"), "版本 A=B");
    EXPECT_EQ(info.string("QelvanStudioLogSubpath"), "true");
    EXPECT_EQ(info.string("QelvanStudioSupportSubpath"), injection);
    EXPECT_FALSE(info.contains("QelvanStudioNativeFolderOpen")) << "a value cannot add a key";
    EXPECT_EQ(info.string("CFBundleName"), "QelvanStudio");
}

TEST_P(InfoPlistSet, RefusesBadAssignmentsAndLeavesTheFileAlone) {
    const std::string before = readText(plist);
    // The last entry puts a good assignment before a bad one: nothing may be written unless all
    // are valid. The literal after \x01 is split because the hex escape would otherwise take in
    // the b.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"NoEquals"}, {"=value"}, {"Key=a\x01" "b"}, {"Key=\xff"}, {"--string"}, {"A=true", "B"}}) {
        EXPECT_EQ(run(bad), 1) << bad[0];
        EXPECT_EQ(readText(plist), before) << bad[0];
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";
}

INSTANTIATE_TEST_SUITE_P(Formats, InfoPlistSet, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "binary" : "xml"; });

}  // namespace
}  // namespace qelvan
