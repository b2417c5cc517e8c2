/*
 * Builds request bytes from an editable RequestLayout and checks what FileDialogRequest accepts,
 * what it decodes and what response bytes it writes. The table cases start from openRequest,
 * change one thing, serialise the layout and pass the bytes through parsed, which turns the
 * expected rejection into nullopt so that a test reads acceptance as yes or no. The other tests
 * cover truncation, the size limit, text conversion, the fuzz seeds and the request file names
 * that FileDialogExchange recognises.
 */
#include "host/file_dialog_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "host/file_dialog_exchange.h"
#include "support/file_dialog_request_bytes.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using testing::RequestLayout;

// An open request with two filters; each case below changes one thing in it.
RequestLayout openRequest() {
    RequestLayout request;
    request.title = u"打开";
    request.directory = u"/home/user";
    // Two filters, so that a written count of 3 or 1 disagrees with the content, and the last
    // filter can be broken while the first stays valid.
    request.filters = {{u"图片", u"*.png;*.jpg"}, {u"所有文件", u"*.*"}};
    return request;
}

// The parse of `bytes`, or nullopt when it was rejected with the one rejection error. Any
// other error fails the test.
std::optional<FileDialogRequest> parsed(const std::string& bytes) {
    try {
        return FileDialogRequest(bytes);
    } catch (const Error& error) {
        // An ASSERT cannot be used in a function that returns a value. The failure is recorded
        // here and nullopt still returned, so a test that expects a rejection cannot pass on the
        // wrong error.
        EXPECT_TRUE(error.is(domains::fileDialog, 1)) << error.debugDescription();
        return std::nullopt;
    }
}

std::u16string repeated(size_t count, char16_t unit) { return std::u16string(count, unit); }

TEST(FileDialogRequest, DecodesEveryField) {
    RequestLayout layout;
    layout.operation = 2;
    layout.flags = 15;
    layout.filterIndex = 99;  // not bounded by the number of filters
    layout.title = u"选择文件夹 😀";
    layout.directory = u"/home/用户";
    layout.name = u"报告.txt";
    layout.defaultExtension = u"txt";
    // The space after the first list's semicolon is trimmed, giving txt and md. The bare star in
    // the second stands for all files and gives an empty extension list.
    layout.filters = {{u"文本", u"*.txt; *.md"}, {u"", u"*"}};

    FileDialogRequest expected;
    expected.operation = FileDialogRequest::Operation::folder;
    expected.flags = 15;
    expected.filterIndex = 99;
    expected.title = "选择文件夹 😀";
    expected.directory = "/home/用户";
    expected.name = "报告.txt";
    expected.defaultExtension = "txt";
    expected.filters = {{"文本", {"txt", "md"}}, {"", {}}};

    auto request = parsed(layout.bytes());
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, expected);
}

struct LayoutCase {
    const char* name;
    std::function<void(RequestLayout&)> change;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failing row is printed as raw bytes.
void PrintTo(const LayoutCase& row, std::ostream* out) { *out << row.name; }

class FileDialogRequestLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FileDialogRequestLayout, AcceptsOrRejects) {
    RequestLayout layout = openRequest();
    GetParam().change(layout);
    EXPECT_EQ(parsed(layout.bytes()).has_value(), GetParam().accepted);
}

// Limits are tested on both sides. Text limits count UTF-16 units, not bytes: 32768 units of 题
// pass although they take 98304 bytes in UTF-8. Leading characters count too, so a slash with
// 32767 letters is exactly at the limit, as is *. with 32766. Flags may use the low four bits, so
// 15 passes and 16 does not; 0x80000001 shows that a permitted low bit does not excuse a high one.
const LayoutCase layoutCases[] = {
    {"unchanged", [](RequestLayout&) {}, true},
    {"magic_other", [](RequestLayout& r) { r.magic = 0x51464432; }, false},
    {"magic_big_endian", [](RequestLayout& r) { r.magic = 0x31444651; }, false},
    {"version_0", [](RequestLayout& r) { r.version = 0; }, false},
    {"version_2", [](RequestLayout& r) { r.version = 2; }, false},
    {"operation_save", [](RequestLayout& r) { r.operation = 1; }, true},
    {"operation_folder", [](RequestLayout& r) { r.operation = 2; }, true},
    {"operation_3", [](RequestLayout& r) { r.operation = 3; }, false},
    {"operation_max", [](RequestLayout& r) { r.operation = 0xFFFFFFFF; }, false},
    {"flags_15", [](RequestLayout& r) { r.flags = 15; }, true},
    {"flags_16", [](RequestLayout& r) { r.flags = 16; }, false},
    {"flags_high_bit", [](RequestLayout& r) { r.flags = 0x80000001; }, false},
    {"filter_index_max", [](RequestLayout& r) { r.filterIndex = 0xFFFFFFFF; }, true},

    {"title_32768_units", [](RequestLayout& r) { r.title = repeated(32768, u'题'); }, true},
    {"title_32769_units", [](RequestLayout& r) { r.title = repeated(32769, u'题'); }, false},
    {"directory_32768_units",
     [](RequestLayout& r) { r.directory = u"/" + repeated(32767, u'd'); }, true},
    {"directory_32769_units",
     [](RequestLayout& r) { r.directory = u"/" + repeated(32768, u'd'); }, false},
    {"name_32768_units", [](RequestLayout& r) { r.name = repeated(32768, u'n'); }, true},
    {"name_32769_units", [](RequestLayout& r) { r.name = repeated(32769, u'n'); }, false},
    {"default_extension_32768_units",
     [](RequestLayout& r) { r.defaultExtension = repeated(32768, u'e'); }, true},
    {"default_extension_32769_units",
     [](RequestLayout& r) { r.defaultExtension = repeated(32769, u'e'); }, false},
    {"label_32768_units",
     [](RequestLayout& r) { r.filters[0].first = repeated(32768, u'l'); }, true},
    {"label_32769_units",
     [](RequestLayout& r) { r.filters[0].first = repeated(32769, u'l'); }, false},
    {"pattern_list_32768_units",
     [](RequestLayout& r) { r.filters[0].second = u"*." + repeated(32766, u'p'); }, true},
    {"pattern_list_32769_units",
     [](RequestLayout& r) { r.filters[0].second = u"*." + repeated(32767, u'p'); }, false},

    {"nul_in_title", [](RequestLayout& r) { r.title = std::u16string(u"a\0b", 3); }, false},
    {"nul_in_directory",
     [](RequestLayout& r) { r.directory = std::u16string(u"/a\0b", 4); }, false},
    {"nul_in_name", [](RequestLayout& r) { r.name = std::u16string(u"\0", 1); }, false},
    {"nul_in_default_extension",
     [](RequestLayout& r) { r.defaultExtension = std::u16string(u"tx\0", 3); }, false},
    // Labels are only shown, never used as a path or a type.
    {"nul_in_label",
     [](RequestLayout& r) { r.filters[0].first = std::u16string(u"a\0", 2); }, true},

    {"directory_empty", [](RequestLayout& r) { r.directory.clear(); }, true},
    {"directory_root", [](RequestLayout& r) { r.directory = u"/"; }, true},
    {"directory_windows_path",
     [](RequestLayout& r) { r.directory = u"C:\\users\\user\\Documents"; }, false},
    {"directory_unc_path", [](RequestLayout& r) { r.directory = u"\\\\server\\share"; }, false},
    {"directory_relative", [](RequestLayout& r) { r.directory = u"home/user"; }, false},
    {"directory_leading_space", [](RequestLayout& r) { r.directory = u" /home"; }, false},
    {"name_with_slash", [](RequestLayout& r) { r.name = u"a/b.txt"; }, false},
    {"name_with_backslash", [](RequestLayout& r) { r.name = u"a\\b.txt"; }, false},
    {"name_with_dots_and_spaces", [](RequestLayout& r) { r.name = u" a..b. "; }, true},

    {"no_filters", [](RequestLayout& r) { r.filters.clear(); }, true},
    {"64_filters",
     [](RequestLayout& r) { r.filters.assign(64, {u"文本", u"*.txt"}); }, true},
    {"65_filters",
     [](RequestLayout& r) { r.filters.assign(65, {u"文本", u"*.txt"}); }, false},
    {"filter_count_above_filters", [](RequestLayout& r) { r.filterCount = 3; }, false},
    {"filter_count_below_filters", [](RequestLayout& r) { r.filterCount = 1; }, false},
    {"filter_count_max_without_filters",
     [](RequestLayout& r) {
         r.filters.clear();
         r.filterCount = 0xFFFFFFFF;
     },
     false},
    {"bad_pattern_in_last_filter", [](RequestLayout& r) { r.filters[1].second = u"txt"; }, false},

    {"one_trailing_byte", [](RequestLayout& r) { r.trailing = std::string(1, '\0'); }, false},
    {"trailing_word", [](RequestLayout& r) { r.trailing = std::string(4, '\0'); }, false},
};

// The row name replaces GoogleTest's running index, so a failure reads
// Rules/FileDialogRequestLayout.AcceptsOrRejects/title_32769_units. Names must therefore be unique
// in the table and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, FileDialogRequestLayout, ::testing::ValuesIn(layoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Cuts a valid request at every length from zero to one byte short of whole. A parser that took a
// missing tail for empty fields would fail here.
TEST(FileDialogRequest, RejectsEveryTruncation) {
    std::string bytes = openRequest().bytes();
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(parsed(bytes.substr(0, size)));
    }
}

// A count that promises more code units than the file holds, by one byte (half a unit) or by
// far: the reader must check before it decodes.
TEST(FileDialogRequest, RejectsCountsBeyondTheEnd) {
    // Keeps the five 32-bit words that come before the first text's unit count, so the word
    // appended below is read as that count.
    std::string header = openRequest().bytes().substr(0, 20);
    for (std::uint32_t count : {1u, 2u, 32768u}) {
        SCOPED_TRACE(count);
        std::string bytes = header;
        testing::appendWord(bytes, count);
        // One byte short of what the count needs: 1 byte for one unit, 3 for two, 65535 for 32768.
        // That last count is within the text limit, so the missing byte is what must get it
        // refused.
        bytes.append(2 * count - 1, 'a');
        EXPECT_FALSE(parsed(bytes));
    }
}

TEST(FileDialogRequest, SizeLimitIsExact) {
    RequestLayout layout = testing::maximalRequest();
    std::string bytes = layout.bytes();
    ASSERT_EQ(bytes.size(), FileDialogRequest::maximumSize);
    auto request = parsed(bytes);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->filters.size(), 64u);

    // One byte over the limit, but also trailing data, so this case alone does not prove the size
    // check; the next one has no trailing byte.
    layout.trailing = "x";
    EXPECT_FALSE(parsed(layout.bytes()));

    // The same request with one more unit in its title would be valid but for its size.
    layout.trailing.clear();
    layout.title += u'题';
    EXPECT_FALSE(parsed(layout.bytes()));
}

struct PatternCase {
    const char* name;
    // Carries its own length, because one row holds a NUL that would end a plain literal early.
    std::u16string patterns;
    // nullopt: the request is rejected.
    std::optional<std::vector<std::string>> extensions;
};

void PrintTo(const PatternCase& row, std::ostream* out) { *out << row.name; }

class FileDialogRequestPatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FileDialogRequestPatterns, GiveTheExtensionList) {
    RequestLayout layout = openRequest();
    layout.filters = {{u"类型", GetParam().patterns}};
    auto request = parsed(layout.bytes());
    // An absent list and an empty one differ: absent means the request is rejected, empty means it
    // is accepted with a star pattern.
    if (!GetParam().extensions) {
        EXPECT_FALSE(request);
        return;
    }
    ASSERT_TRUE(request);
    ASSERT_EQ(request->filters.size(), 1u);
    EXPECT_EQ(request->filters[0].label, "类型");
    EXPECT_EQ(request->filters[0].extensions, *GetParam().extensions);
}

using Extensions = std::vector<std::string>;

const PatternCase patternCases[] = {
    {"one", u"*.png", Extensions{"png"}},
    {"two_with_space", u"*.png; *.jpg", Extensions{"png", "jpg"}},
    {"order_and_duplicates_kept", u"*.b;*.a;*.b", Extensions{"b", "a", "b"}},
    {"trailing_semicolon", u"*.png;*.jpg;", std::nullopt},
    {"empty", u"", std::nullopt},
    {"only_semicolon", u";", std::nullopt},
    {"empty_middle_piece", u"*.png;;*.jpg", std::nullopt},
    {"only_white_space", u" \t ", std::nullopt},
    {"star", u"*", Extensions{}},
    {"star_dot_star", u"*.*", Extensions{}},
    {"star_last_drops_earlier", u"*.png;*.jpg;*", Extensions{}},
    {"star_dot_star_with_spaces", u" *.* ", Extensions{}},
    {"star_first_then_invalid", u"*;png;*.?;", Extensions{}},
    {"invalid_first_then_star", u"png;*", std::nullopt},
    {"bare_extension", u"png", std::nullopt},
    {"star_dot_alone", u"*.", std::nullopt},
    {"star_dot_space", u"*. ", std::nullopt},
    {"dot_without_star", u".png", std::nullopt},
    {"question_mark", u"*.p?g", std::nullopt},
    {"star_in_extension", u"*.*.txt", std::nullopt},
    {"slash_in_extension", u"*.a/b", std::nullopt},
    {"backslash_in_extension", u"*.a\\b", std::nullopt},
    {"nul_in_extension", std::u16string(u"*.a\0", 4), std::nullopt},
    {"dot_in_extension", u"*.tar.gz", Extensions{"tar.gz"}},
    {"space_inside_extension", u"*.a b", Extensions{"a b"}},
    {"non_ascii_extension", u"*.文档", Extensions{"文档"}},
    {"tab_and_unicode_spaces_trimmed", u"\t\u00A0*.png\u3000;\u2009*.jpg\u202F\u205F\u1680",
     Extensions{"png", "jpg"}},
    // Only the tab and the space separators are white space here.
    {"line_feed_not_trimmed", u"\n*.png", std::nullopt},
    {"zero_width_space_not_trimmed", u"\u200B*.png", std::nullopt},
    {"unpaired_surrogate_in_extension", u"*.\xD800", Extensions{"\xEF\xBF\xBD"}},
};

INSTANTIATE_TEST_SUITE_P(Rules, FileDialogRequestPatterns, ::testing::ValuesIn(patternCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileDialogRequest, ChecksEachFiltersPatternsWhateverItsPosition) {
    RequestLayout layout = openRequest();
    layout.filters.assign(64, {u"文本", u"*.txt"});
    // First, middle and last of the longest permitted list, to catch a check that stops early or
    // skips an end.
    for (size_t bad : {size_t{0}, size_t{31}, size_t{63}}) {
        SCOPED_TRACE(bad);
        RequestLayout changed = layout;
        changed.filters[bad].second = u"*.t?t";
        EXPECT_FALSE(parsed(changed.bytes()));
    }
}

TEST(FileDialogRequest, ReplacesUnpairedSurrogates) {
    // A surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8, and the units
    // around it are kept. In two_highs_then_low the first D83D is followed by another high one, so
    // it is replaced alone; the second pairs with DE00 and gives 😀.
    const struct {
        const char* name;
        std::u16string units;
        std::string text;
    } cases[] = {
        {"high_alone", u"\xD83D", "\xEF\xBF\xBD"},
        {"high_at_end", u"a\xD83D", "a\xEF\xBF\xBD"},
        {"low_alone_at_start", u"\xDE00z", "\xEF\xBF\xBDz"},
        {"reversed_pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two_highs_then_low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD😀"},
        {"pair", u"\xD83D\xDE00", "😀"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RequestLayout layout = openRequest();
        layout.title = row.units;
        // A directory must start with a slash and a pattern with *. so both get a valid beginning
        // before the units under test.
        layout.directory = u"/" + row.units;
        layout.name = row.units;
        layout.defaultExtension = row.units;
        layout.filters = {{row.units, u"*." + row.units}};
        auto request = parsed(layout.bytes());
        ASSERT_TRUE(request);
        EXPECT_EQ(request->title, row.text);
        EXPECT_EQ(request->directory, "/" + row.text);
        EXPECT_EQ(request->name, row.text);
        EXPECT_EQ(request->defaultExtension, row.text);
        EXPECT_EQ(request->filters[0].label, row.text);
        EXPECT_EQ(request->filters[0].extensions, Extensions{row.text});
    }
}

std::string words(std::initializer_list<std::uint32_t> values) {
    std::string out;
    for (std::uint32_t value : values) testing::appendWord(out, value);
    return out;
}

TEST(FileDialogRequest, ResponseBytes) {
    // The length is given because the literal holds zeros: without it the string would stop after
    // five bytes instead of eight.
    const std::string header("\x31\x44\x46\x51\x01\x00\x00\x00", 8);
    // After the header come the status, the index and the number of paths, then for each path its
    // UTF-16 unit count and its units, low byte first. In accepted_two_paths the words 1, 2, 2, 2
    // are accepted, index 2, two paths, and two units for /a; the second path counts 5 units, as 😀
    // takes two, and fills ten bytes. An empty path still writes its count of 0, which sets it
    // apart from no path.
    const struct {
        const char* name;
        std::uint32_t status;
        std::uint32_t index;
        std::vector<std::string> paths;
        std::string bytes;
    } cases[] = {
        {"cancelled", FileDialogRequest::Status::cancelled, 3, {}, header + words({0, 3, 0})},
        {"rejected", FileDialogRequest::Status::rejected, 0, {}, header + words({2, 0, 0})},
        {"accepted_without_paths", FileDialogRequest::Status::accepted, 1, {},
         header + words({1, 1, 0})},
        {"accepted_two_paths", FileDialogRequest::Status::accepted, 2, {"/a", "/文/😀"},
         header + words({1, 2, 2, 2}) + std::string("/\0a\0", 4) + words({5}) +
             std::string("/\0\x87\x65/\0\x3D\xD8\x00\xDE", 10)},
        {"accepted_empty_path", FileDialogRequest::Status::accepted, 7, {""},
         header + words({1, 7, 1, 0})},
        {"ill_formed_utf8_path", FileDialogRequest::Status::accepted, 1, {"/\xFF"},
         header + words({1, 1, 1, 2}) + std::string("/\0\xFD\xFF", 4)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FileDialogRequest::response(row.status, row.index, row.paths), row.bytes);
    }
    // Eight header bytes and three words, since the path count is written even when it is 0.
    EXPECT_EQ(FileDialogRequest::response(0, 3, {}).size(), 20u);
}

TEST(FileDialogRequest, RejectionIsTheFileDialogErrorOne) {
    Error error = FileDialogRequest::rejection();
    // The helper parsed compares with domains::fileDialog and would follow a change of that
    // constant; the literal text here would not.
    EXPECT_EQ(error.domain(), "QelvanStudio.FileDialog");
    EXPECT_EQ(error.code(), 1);
}

TEST(FileDialogRequest, FuzzSeedsAreValidRequests) {
    auto corpus = testing::sourceDir() / "tests/fuzz/file_dialog_request_fuzz_corpus";
    // Counted because an empty directory would skip the loop and pass without checking anything.
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_TRUE(parsed(testing::readText(entry.path())));
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

TEST(FileDialogExchange, RecognisesRequestFileNames) {
    // A name must begin with fd- and end with .request, in that exact case; what lies between may
    // be empty or hold dots. A further suffix such as .lease or .response makes it a different
    // file, so it is not taken for a request.
    const struct {
        const char* name;
        bool request;
    } cases[] = {
        {"fd-42.request", true},
        {"fd-.request", true},
        {"fd-a.b.request", true},
        {"activate-42.request", false},
        {"fd-42.request.lease", false},
        {"fd-42.request.active", false},
        {"fd-42.request.response", false},
        {"fd-42request", false},
        {"fd-42.requests", false},
        {"fd-42.REQUEST", false},
        {"xfd-42.request", false},
        {"fd-", false},
        {"file-dialog.ready", false},
        {"1234.json", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FileDialogExchange::isRequestFileName(row.name), row.request);
    }
}

}  // namespace
}  // namespace qelvan
