// The adapters' side of the exchange format (windows/file-dialog-bridge/dialog_protocol.c,
// built natively here) against the launcher's own: what the adapters write, the launcher's
// parser reads back field for field; what they refuse to send is what the parser would reject;
// and they read exactly the responses the launcher writes.
#include "dialog_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/file_dialog_request.h"
#include "support/file_dialog_request_bytes.h"

namespace qelvan {
namespace {

using testing::RequestLayout;

// Borrows the string's storage instead of copying it: the result is a pointer and a count of
// UTF-16 units, so a NUL inside the text is kept, and the string must outlive every use of the
// result.
qfd_text text(const std::u16string& s) { return {reinterpret_cast<const qfd_unit*>(s.data()), s.size()}; }

// A request laid out by the adapters' encoder; empty when it refuses.
std::string encode(const RequestLayout& layout) {
    // These entries point into `layout`, and the request below points into this vector, so both
    // must stay alive and unchanged until the second encoder call.
    std::vector<qfd_filter> filters;
    for (const auto& [label, patterns] : layout.filters) filters.push_back({text(label), text(patterns)});
    qfd_request request{layout.operation, layout.flags, layout.filterIndex, text(layout.title),
                        text(layout.directory), text(layout.name), text(layout.defaultExtension),
                        filters.data(), filters.size()};
    // Encoding takes two calls: with no buffer the encoder only returns the size it needs, 0
    // meaning it refuses the request; the second call fills a buffer of exactly that size and must
    // report the same size.
    const size_t size = qfd_encode_request(&request, nullptr, 0);
    std::string bytes(size, '\0');
    if (size) {
        EXPECT_EQ(qfd_encode_request(&request, reinterpret_cast<unsigned char*>(bytes.data()), size), size);
    }
    return bytes;
}

// Only the parser's own Error counts as a rejection; another exception passes through and fails
// the test.
bool parserAccepts(const std::string& bytes) {
    try {
        // The braces matter: with parentheses this statement would declare a new variable called
        // `bytes` and parse nothing.
        FileDialogRequest{bytes};
        return true;
    } catch (const Error&) {
        return false;
    }
}

TEST(DialogProtocol, RequestsAreTheBytesTheLauncherLaysOut) {
    RequestLayout save;
    save.operation = 1;
    save.flags = 4 | 8;
    save.filterIndex = 2;
    save.title = u"另存为";
    save.directory = u"/home/用户/文档";
    save.name = u"报告.txt";
    save.defaultExtension = u"txt";
    save.filters = {{u"文本", u"*.txt"}, {u"Logs", u"*.log; *.out"}, {u"", u"*.*"}};
    RequestLayout folder;
    folder.operation = 2;
    // The three layouts cover a request with every text set, one with nearly everything left at
    // its default, and the largest one the test support builds.
    for (const RequestLayout& layout : {save, folder, testing::maximalRequest()}) {
        const std::string bytes = encode(layout);
        EXPECT_EQ(bytes, layout.bytes());
        EXPECT_TRUE(parserAccepts(bytes));
    }
    // Equal bytes alone would not show what they mean, so one request is also read back: the name
    // arrives as UTF-8, and "*.log; *.out" becomes "log" and "out", without the star, the dot or
    // the space after the semicolon.
    const FileDialogRequest parsed(encode(save));
    EXPECT_EQ(parsed.name, "报告.txt");
    EXPECT_EQ(parsed.filters[1].extensions, (std::vector<std::string>{"log", "out"}));
}

TEST(DialogProtocol, RefusesWhatTheParserWouldReject) {
    struct Case {
        const char* what;
        std::function<void(RequestLayout&)> change;
    };
    // Each change breaks one rule on an otherwise default layout. In the last, 5 labels of 30000
    // units take 300000 bytes, over the total of 262144, although each text is within 32768 units
    // and 5 filters are well below 65. The NUL title passes its length because a plain literal
    // would end at the NUL.
    const std::vector<Case> cases = {
        {"a Windows directory", [](RequestLayout& r) { r.directory = u"C:\\users"; }},
        {"a relative directory", [](RequestLayout& r) { r.directory = u"users"; }},
        {"a name with a slash", [](RequestLayout& r) { r.name = u"a/b"; }},
        {"a name with a backslash", [](RequestLayout& r) { r.name = u"a\\b"; }},
        {"a NUL in the title", [](RequestLayout& r) { r.title = std::u16string(u"a\0b", 3); }},
        {"a title of 32769 units", [](RequestLayout& r) { r.title = std::u16string(32769, u'x'); }},
        {"65 filters", [](RequestLayout& r) { r.filters.assign(65, {u"x", u"*.x"}); }},
        {"an unknown operation", [](RequestLayout& r) { r.operation = 3; }},
        {"an unknown flag", [](RequestLayout& r) { r.flags = 16; }},
        {"more than 262144 bytes",
         [](RequestLayout& r) { r.filters.assign(5, {std::u16string(30000, u'x'), u"*.x"}); }},
    };
    for (const Case& c : cases) {
        RequestLayout layout;
        c.change(layout);
        EXPECT_EQ(encode(layout), "") << c.what;
        // The parser gets the layout's own bytes, since the encoder returned none to judge.
        EXPECT_FALSE(parserAccepts(layout.bytes())) << c.what;
    }
    // The accepted side of the title limit: 32768 units pass where 32769 were refused above.
    RequestLayout longest;
    longest.title = std::u16string(32768, u'x');
    EXPECT_TRUE(parserAccepts(encode(longest)));
}

// The pattern rule on both sides agrees, row by row.
TEST(DialogProtocol, AcceptsExactlyThePatternListsTheParserAccepts) {
    const std::vector<std::u16string> lists = {
        u"*.txt", u"*.txt;*.log", u"*.txt; *.log", u"\t*.txt\u3000", u"*", u"*.*", u"*;garbage", u"garbage;*",
        u"*.tar.gz", u"", u"*.txt;", u"txt", u"*.", u"*.t?t", u"*.t*", u"a*.txt", u"*.a/b", u"*.a\\b",
        u"*.中文", std::u16string(u"*.a\0b", 5), u" ; *.txt",
    };
    // The parser's verdict is the expected value, so no row states one; a rule changed on both
    // sides alike still passes here.
    for (const auto& list : lists) {
        RequestLayout layout;
        layout.filters = {{u"label", list}};
        const bool parser = parserAccepts(layout.bytes());
        EXPECT_EQ(qfd_patterns_accepted(text(list)) != 0, parser) << std::string(list.begin(), list.end());
        // The encoder must apply the same pattern rule itself, not leave it to callers of
        // qfd_patterns_accepted.
        EXPECT_EQ(encode(layout).empty(), !parser);
    }
}

// The options file beside a request: what the adapters write, the launcher's parser reads.
TEST(DialogProtocol, OptionsAreTheBytesTheLauncherReads) {
    struct Case {
        std::uint32_t flags;
        std::uint32_t owner;
    };
    // The owners include 0 and 0xffffffff, so a value cut short or sign-extended on either side
    // would show.
    for (const Case& c : {Case{0, 0}, Case{QFD_OVERWRITE_PROMPT, 0x2a00007},
                          Case{QFD_CREATE_PROMPT | QFD_FILE_MUST_EXIST, 0xffffffff},
                          Case{QFD_OVERWRITE_PROMPT | QFD_CREATE_PROMPT | QFD_FILE_MUST_EXIST, 1}}) {
        const qfd_options options{c.flags, c.owner};
        // qfd_encode_options is given no buffer size, so the buffer must already hold
        // QFD_OPTIONS_SIZE bytes.
        std::string bytes(QFD_OPTIONS_SIZE, '\0');
        ASSERT_EQ(qfd_encode_options(&options, reinterpret_cast<unsigned char*>(bytes.data())), QFD_OPTIONS_SIZE);
        FileDialogOptions expected;
        expected.overwritePrompt = (c.flags & QFD_OVERWRITE_PROMPT) != 0;
        expected.createPrompt = (c.flags & QFD_CREATE_PROMPT) != 0;
        expected.fileMustExist = (c.flags & QFD_FILE_MUST_EXIST) != 0;
        expected.ownerWindow = c.owner;
        EXPECT_EQ(FileDialogOptions::parse(bytes), expected) << c.flags << " " << c.owner;
        // The reverse direction: the launcher's writer must yield the same bytes its parser just
        // read.
        EXPECT_EQ(bytes, expected.bytes());
    }
}

TEST(DialogProtocol, ReadsTheResponsesTheLauncherWrites) {
    const std::vector<std::string> paths = {"/tmp/报告.txt", "/a b/c"};
    const std::string accepted = FileDialogRequest::response(FileDialogRequest::Status::accepted, 2, paths);
    qfd_response response;
    ASSERT_TRUE(qfd_decode_response(reinterpret_cast<const unsigned char*>(accepted.data()), accepted.size(), &response));
    EXPECT_EQ(response.status, QFD_ACCEPTED);
    EXPECT_EQ(response.index, 2u);
    std::vector<std::u16string> read;
    // qfd_next_path keeps its place in `offset`, which must start at 0 and be left alone between
    // calls; it returns 0 after the last path.
    size_t offset = 0, length = 0;
    const unsigned char* units;
    while (qfd_next_path(&response, &offset, &units, &length)) {
        std::u16string path;
        // `length` counts UTF-16 units, not bytes: "/tmp/报告.txt" is 11 units, though 15 bytes in
        // the UTF-8 given to the launcher. The units come as a byte pointer, so each is read
        // through qfd_unit_at.
        for (size_t i = 0; i < length; ++i) path += static_cast<char16_t>(qfd_unit_at(units, i));
        read.push_back(path);
    }
    EXPECT_EQ(read, (std::vector<std::u16string>{u"/tmp/报告.txt", u"/a b/c"}));

    // A cancel carries no paths but still brings its filter index.
    const std::string cancelled = FileDialogRequest::response(FileDialogRequest::Status::cancelled, 3, {});
    ASSERT_TRUE(qfd_decode_response(reinterpret_cast<const unsigned char*>(cancelled.data()), cancelled.size(), &response));
    EXPECT_EQ(response.status, QFD_CANCELLED);
    EXPECT_EQ(response.index, 3u);

    struct Broken {
        const char* what;
        std::string bytes;
    };
    std::string wrongMagic = cancelled;
    wrongMagic[0] = 'X';
    std::string unknownStatus = cancelled;
    // Byte 8 is the low byte of the status; the other bytes stay valid, so only the status can
    // cause the refusal.
    unknownStatus[8] = 3;
    // Lengths are checked both ways: one byte missing and one too many both fail. The last case
    // keeps the first 16 bytes and writes a path count of 5 with no path after it; its explicit
    // length of 4 keeps the NULs of the literal.
    const std::vector<Broken> broken = {
        {"cut short", accepted.substr(0, accepted.size() - 1)},
        {"an extra byte", accepted + "x"},
        {"another magic", wrongMagic},
        {"an unknown status", unknownStatus},
        {"paths with a cancel", FileDialogRequest::response(FileDialogRequest::Status::cancelled, 0, paths)},
        {"a header only", cancelled.substr(0, 16)},
        {"a path count beyond the bytes",
         FileDialogRequest::response(FileDialogRequest::Status::accepted, 0, {}).substr(0, 16) + std::string("\x05\0\0\0", 4)},
    };
    // Only the return value is checked; `response` is reused and its fields are not read after a
    // refusal.
    for (const Broken& b : broken)
        EXPECT_FALSE(qfd_decode_response(reinterpret_cast<const unsigned char*>(b.bytes.data()), b.bytes.size(), &response))
            << b.what;
}

}  // namespace
}  // namespace qelvan
