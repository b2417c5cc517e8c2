/*
 * Pins down the three operations on versions: ordering, validation and the choice of the bundle's
 * own version. The tables pass plain strings, and each failed expectation prints its input, so a
 * new case needs only a new entry.
 */
#include "session/bundle_version.h"

#include <gtest/gtest.h>

namespace qelvan {
namespace {

TEST(BundleVersion, ComparesNumericallyPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The order is compared exactly, so compare has to return -1, 0 or 1 and not just a value of
    // the right sign. Several pairs differ only in trailing zero parts or leading zeros and must
    // come out equal.
    const Case cases[] = {
        {"1.10", "1.9", 1},   {"1.9", "1.10", -1}, {"1.0", "1", 0},        {"1.0.0", "1", 0},
        {"1.0.1", "1", 1},    {"2", "1.99", 1},    {"1.01", "1.1", 0},      {"10", "9", 1},
        {"1.1", "1.1", 0},    {"0", "0.0.1", -1},
        // Parts longer than any integer type still compare as numbers.
        {"1.123456789012345678901234567890", "1.99999999999999999999999999999", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(BundleVersion::compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(BundleVersion, OnlyDecimalPartsJoinedByDotsAreVersions) {
    for (const char* good : {"1", "1.0", "1.10.3", "0", "2024.12.31"}) EXPECT_TRUE(BundleVersion::isValid(good)) << good;
    // The full-width digit is several bytes in UTF-8, none of them between '0' and '9', so it is
    // refused like a letter.
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "v1", "1.0-beta", "1 .0", "１.0", "-1", "1.0\n"})
        EXPECT_FALSE(BundleVersion::isValid(bad)) << bad;
}

TEST(BundleVersion, TheBundlesVersionComesFromItsInformationDictionary) {
    using Info = std::map<std::string, InfoDictionary::Value>;
    EXPECT_EQ(BundleVersion::of(InfoDictionary(Info{{"CFBundleShortVersionString", std::string("1.2")},
                                                    {"CFBundleVersion", std::string("7")}})),
              "1.2");
    EXPECT_EQ(BundleVersion::of(InfoDictionary(Info{{"CFBundleVersion", std::string("7")}})), "7");
    // An invalid short version is passed over, not trimmed to "1.2".
    EXPECT_EQ(BundleVersion::of(InfoDictionary(Info{{"CFBundleShortVersionString", std::string("1.2 beta")},
                                                    {"CFBundleVersion", std::string("7")}})),
              "7");
    // A value of another type counts as absent.
    EXPECT_EQ(BundleVersion::of(InfoDictionary(Info{{"CFBundleShortVersionString", std::int64_t(3)}})), "0");
    EXPECT_EQ(BundleVersion::of(InfoDictionary()), "0");
}

}  // namespace
}  // namespace qelvan
