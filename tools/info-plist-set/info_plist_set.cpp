// Sets keys of a bundle's information dictionary (Info.plist, XML or binary; the format is
// kept), for scripts/make-bundle:
//
//   info-plist-set PLIST [--string] KEY=VALUE...
//
// VALUE "true" or "false" is a boolean, anything else a string; after --string the next
// assignment is a string whatever it says. Values are set through libplist as values, never
// spliced into the file's text, so no value can add or change another key. Keys and values must
// be UTF-8 without control characters. The file is replaced atomically; on any error nothing
// changes and the tool exits 1 with one line on standard error.
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Assignment {
    std::string key;
    std::string value;
    bool literalString = false;
};

// UTF-8 text without control characters other than tab and line breaks.
bool acceptableText(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
            ++i;
            continue;
        }
        int length = 0;
        if (c >= 0xC2 && c < 0xE0)
            length = 2;
        else if (c >= 0xE0 && c < 0xF0)
            length = 3;
        else if (c >= 0xF0 && c < 0xF5)
            length = 4;
        if (!length || i + length > text.size()) return false;
        for (int k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void replaceFile(const std::string& path, const char* bytes, std::size_t size) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw std::runtime_error("cannot write beside " + path);
    bool written = true;
    for (std::size_t done = 0; written && done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    written = ::fchmod(fd, 0644) == 0 && written;
    written = ::fsync(fd) == 0 && written;
    if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

void run(int argc, char** argv) {
    if (argc < 3) throw std::runtime_error("usage: info-plist-set PLIST [--string] KEY=VALUE...");
    const std::string path = argv[1];
    std::vector<Assignment> assignments;
    bool literal = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--string") {
            literal = true;
            continue;
        }
        const auto equals = argument.find('=');
        if (equals == std::string::npos || equals == 0)
            throw std::runtime_error("not a KEY=VALUE assignment: " + argument);
        Assignment assignment{argument.substr(0, equals), argument.substr(equals + 1), literal};
        literal = false;
        if (!acceptableText(assignment.key)) throw std::runtime_error("a key must be UTF-8 text without control characters");
        if (!acceptableText(assignment.value))
            throw std::runtime_error("the value of " + assignment.key + " must be UTF-8 text without control characters");
        assignments.push_back(assignment);
    }
    if (literal) throw std::runtime_error("--string must be followed by an assignment");

    const std::string bytes = readFile(path);
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT) throw std::runtime_error(path + " holds no dictionary");
    for (const Assignment& a : assignments) {
        const bool boolean = !a.literalString && (a.value == "true" || a.value == "false");
        plist_dict_set_item(root, a.key.c_str(),
                            boolean ? plist_new_bool(a.value == "true") : plist_new_string(a.value.c_str()));
    }

    char* out = nullptr;
    uint32_t length = 0;
    const bool binary = plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (binary)
        plist_to_bin(root, &out, &length);
    else
        plist_to_xml(root, &out, &length);
    if (!out) throw std::runtime_error("cannot encode " + path);
    try {
        replaceFile(path, out, length);
    } catch (...) {
        binary ? plist_to_bin_free(out) : plist_to_xml_free(out);
        throw;
    }
    binary ? plist_to_bin_free(out) : plist_to_xml_free(out);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        run(argc, argv);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "info-plist-set: %s\n", e.what());
        return 1;
    }
}
