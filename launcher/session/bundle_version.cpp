/*
 * Checks dotted decimal versions, orders two of them and picks the bundle's own from its
 * information dictionary. Ordering splits both strings into text parts and walks them side by side
 * without converting to integers, so a long part cannot overflow. compare does not validate: its
 * arguments must already have passed isValid.
 */
#include "session/bundle_version.h"

#include <vector>

namespace qelvan {

namespace {

// The parts without their leading zeros, so that numbers of any length compare as text.
std::vector<std::string_view> parts(std::string_view version) {
    // The views point into the caller's buffer, so the result must not outlive it.
    std::vector<std::string_view> result;
    size_t start = 0;
    for (;;) {
        size_t end = version.find('.', start);
        std::string_view part = version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
        result.push_back(part);
        if (end == std::string_view::npos) return result;
        start = end + 1;
    }
}

}  // namespace

bool BundleVersion::isValid(std::string_view version) {
    if (version.empty() || version.size() > 64) return false;
    bool digitBefore = false;
    for (char c : version) {
        if (c == '.') {
            // A dot needs a digit just before it, which rejects ".1" and "1..2"; the final return
            // rejects "1.".
            if (!digitBefore) return false;
            digitBefore = false;
        } else if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else {
            return false;
        }
    }
    return digitBefore;
}

int BundleVersion::compare(std::string_view a, std::string_view b) {
    const auto left = parts(a), right = parts(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        std::string_view x = i < left.size() ? left[i] : "0", y = i < right.size() ? right[i] : "0";
        // Without leading zeros the longer part is the larger number: in "1.10" against "1.9",
        // "10" beats "9" on length alone. Equal lengths compare as text.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

std::string BundleVersion::of(const InfoDictionary& info) {
    for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"})
        if (auto value = info.string(key); value && isValid(*value)) return *value;
    return "0";
}

}  // namespace qelvan
