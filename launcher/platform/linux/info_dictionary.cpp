/*
 * Turns the bytes of a property list into a map of typed values and answers lookups by key. parse
 * lets libplist build a node tree, copies the top dictionary's entries through valueOf and frees
 * the tree, so the finished object holds nothing of the library's. string and isTrue then read
 * that map, and treat a value of another type like a missing key.
 */
#include "platform/info_dictionary.h"

#include <plist/plist.h>

#include <memory>

#include "base/launcher_error.h"
#include "platform/linux/binary_plist_keys.h"

namespace qelvan {

namespace {

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

InfoDictionary::Value valueOf(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value != 0;
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            // The text belongs to the node, so it is copied; passing the length keeps a zero byte
            // inside from cutting it short.
            return std::string(text ? text : "", text ? length : 0);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return static_cast<std::int64_t>(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return value;
        }
        default:
            return InfoDictionary::Other{};
    }
}

}  // namespace

InfoDictionary InfoDictionary::parse(std::string_view bytes) {
    // The library takes a 32-bit length: 4294967297 bytes would be cast to 1 and parsed as a
    // single byte.
    if (bytes.size() > UINT32_MAX || binaryPlistHasKeyWithZero(bytes))
        throw LauncherError::invalidConfiguration("Info.plist");
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // Owns the tree before the type check, so the throw below frees it too.
    std::unique_ptr<void, PlistDeleter> owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
        throw LauncherError::invalidConfiguration("Info.plist");

    std::map<std::string, Value> values;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iter, &key, &value);
        if (key == nullptr) break;
        std::string name(key);
        free(key);
        // Assigned, not inserted: if a key comes twice, the later value stays.
        if (value) values[name] = valueOf(value);
    }
    free(iter);
    return InfoDictionary(std::move(values));
}

std::optional<std::string> InfoDictionary::string(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    return std::nullopt;
}

bool InfoDictionary::isTrue(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    // Only a real boolean counts; an integer 1 is not true here.
    const auto* flag = std::get_if<bool>(&it->second);
    return flag && *flag;
}

}  // namespace qelvan
