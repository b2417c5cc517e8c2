// The URL mending of the WinInet wrapper (windows/url-wrapper/url_encoding.c), compiled natively.
#include "url_encoding.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A text for failure messages: ASCII as it is, every other code unit as \uXXXX.
std::string shown(const std::u16string& text) {
    std::string out;
    for (char16_t u : text) {
        if (u >= 0x20 && u < 0x7F) {
            out += static_cast<char>(u);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(u));
            out += escaped;
        }
    }
    return out;
}

std::u16string escape(const std::u16string& text) {
    const size_t length = qelvan_url_escape(text.data(), text.size(), nullptr, 0);
    std::u16string out(length, u'\0');
    EXPECT_EQ(qelvan_url_escape(text.data(), text.size(), out.data(), out.size()), length);
    return out;
}

struct EscapeCase {
    const char* name;
    std::u16string text;
    std::u16string expected;
};

TEST(URLEncoding, EscapeTable) {
    const std::vector<EscapeCase> cases = {
        {"empty", u"", u""},
        {"ASCII path, query and fragment", u"/a/b.txt?q=1&r=two#frag", u"/a/b.txt?q=1&r=two#frag"},
        {"reserved characters", u":/?#[]@!$&'()*+,;=", u":/?#[]@!$&'()*+,;="},
        {"unreserved and other ASCII", u"AZaz09-._~ \"<>\\^`{|}", u"AZaz09-._~ \"<>\\^`{|}"},
        {"control characters stay ASCII", std::u16string(u"a\tb\x7F" u"c"), std::u16string(u"a\tb\x7F" u"c")},
        {"existing escapes", u"/a%20b/%E4%B8%AD%e6", u"/a%20b/%E4%B8%AD%e6"},
        {"malformed percent sequences", u"100%/%zz/%4/%", u"100%/%zz/%4/%"},
        {"NUL inside the counted text", std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3)},
        {"U+0080, first two-byte", u"\u0080", u"%C2%80"},
        {"U+00E9", u"caf\u00E9", u"caf%C3%A9"},
        {"U+07FF, last two-byte", u"\u07FF", u"%DF%BF"},
        {"U+0800, first three-byte", u"\u0800", u"%E0%A0%80"},
        {"Chinese path segments", u"/\u4E2D\u6587/\u8DEF\u5F84",
         u"/%E4%B8%AD%E6%96%87/%E8%B7%AF%E5%BE%84"},
        {"Chinese query value", u"?q=\u6D4B\u8BD5&x=1", u"?q=%E6%B5%8B%E8%AF%95&x=1"},
        {"Chinese fragment", u"#\u7247\u6BB5", u"#%E7%89%87%E6%AE%B5"},
        {"escape beside Chinese", u"/a%20b/\u62A5\u544A.txt", u"/a%20b/%E6%8A%A5%E5%91%8A.txt"},
        {"ideographic full stop", u"\u3002", u"%E3%80%82"},
        {"U+FFFD itself", u"\uFFFD", u"%EF%BF%BD"},
        {"U+FFFF, last BMP", u"\uFFFF", u"%EF%BF%BF"},
        {"surrogate pair: U+1F600", u"\U0001F600", u"%F0%9F%98%80"},
        {"surrogate pair: U+10000", u"\U00010000", u"%F0%90%80%80"},
        {"surrogate pair: U+10FFFF", u"\U0010FFFF", u"%F4%8F%BF%BF"},
        {"surrogate pair: U+20BB7 (CJK extension B)", u"/\U00020BB7/", u"/%F0%A0%AE%B7/"},
        {"high surrogate at the end", std::u16string{u'a', 0xD83D}, u"a%EF%BF%BD"},
        {"high surrogate before ASCII", std::u16string{0xD83D, u'a'}, u"%EF%BF%BDa"},
        {"low surrogate alone", std::u16string{0xDE00}, u"%EF%BF%BD"},
        {"pair in the wrong order", std::u16string{0xDE00, 0xD83D}, u"%EF%BF%BD%EF%BF%BD"},
        {"two high surrogates, then a low", std::u16string{0xD83D, 0xD83D, 0xDE00},
         u"%EF%BF%BD%F0%9F%98%80"},
        {"high surrogate before a BMP character", std::u16string{0xD83D, 0x4E2D},
         u"%EF%BF%BD%E4%B8%AD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(escape(c.text)), shown(c.expected)) << c.name << ": " << shown(c.text);
}

TEST(URLEncoding, AsciiCheck) {
    EXPECT_TRUE(qelvan_url_is_ascii(u"", 0));
    const std::u16string ascii = u"http://example.com/a%20b?q=1#x\x7F";
    EXPECT_TRUE(qelvan_url_is_ascii(ascii.data(), ascii.size()));
    for (char16_t u : {u'\u0080', u'\u00FF', u'\u4E2D', char16_t(0xD83D), u'\uFFFF'}) {
        const std::u16string text = std::u16string(u"/a/") + u + u"/b";
        EXPECT_FALSE(qelvan_url_is_ascii(text.data(), text.size())) << shown(text);
    }
}

TEST(URLEncoding, ResultLongerThanTheRoomIsCutAndMeasured) {
    const std::u16string text = u"/\u4E2D\u6587";
    EXPECT_EQ(qelvan_url_escape(text.data(), text.size(), nullptr, 0), 19u);
    std::u16string out(7, u'#');
    EXPECT_EQ(qelvan_url_escape(text.data(), text.size(), out.data(), out.size()), 19u);
    EXPECT_EQ(out, u"/%E4%B8");
}

// A host converter for the tests: a fixed table, and a record of what it was asked.
struct FakeIdna {
    std::map<std::u16string, std::u16string> table = {
        {u"\u4E2D\u6587.test", u"xn--fiq228c.test"},
        {u"\u4F8B\u5B50.\u6D4B\u8BD5", u"xn--fsqu00a.xn--0zwm56d"},
    };
    std::vector<std::u16string> asked;

    static size_t convert(const qelvan_utf16* host, size_t length, qelvan_utf16* out,
                          size_t capacity, void* context) {
        auto* self = static_cast<FakeIdna*>(context);
        const std::u16string name(host, length);
        self->asked.push_back(name);
        const auto found = self->table.find(name);
        if (found == self->table.end()) return 0;
        for (size_t i = 0; i < found->second.size() && i < capacity; ++i) out[i] = found->second[i];
        return found->second.size();
    }
};

std::u16string mend(const std::u16string& text, int flags, FakeIdna* idna) {
    qelvan_url_host_converter convert = idna ? &FakeIdna::convert : nullptr;
    const size_t length = qelvan_url_mend(text.data(), text.size(), flags, convert, idna, nullptr, 0);
    std::u16string out(length, u'\0');
    EXPECT_EQ(qelvan_url_mend(text.data(), text.size(), flags, convert, idna, out.data(), out.size()),
              length)
        << shown(text);
    return out;
}

struct MendCase {
    const char* name;
    std::u16string text;
    int flags;
    std::u16string expected;
};

TEST(URLEncoding, MendTable) {
    const std::vector<MendCase> cases = {
        {"ASCII URL as given", u"http://example.com/a%20b?q=1#x", 0, u"http://example.com/a%20b?q=1#x"},
        {"path, query and fragment", u"http://127.0.0.1:8080/\u4E2D\u6587/\u8DEF\u5F84?q=\u6D4B\u8BD5#\u7247\u6BB5", 0,
         u"http://127.0.0.1:8080/%E4%B8%AD%E6%96%87/%E8%B7%AF%E5%BE%84?q=%E6%B5%8B%E8%AF%95#%E7%89%87%E6%AE%B5"},
        {"scheme in any case", u"HTTPS://Example.COM/\u4E2D", 0, u"HTTPS://Example.COM/%E4%B8%AD"},
        {"existing escape kept beside a new one", u"http://h/a%20b/\u62A5\u544A.txt", 0,
         u"http://h/a%20b/%E6%8A%A5%E5%91%8A.txt"},
        {"host outside ASCII in IDNA form, port kept", u"http://\u4E2D\u6587.test:8080/\u8DEF\u5F84", 0,
         u"http://xn--fiq228c.test:8080/%E8%B7%AF%E5%BE%84"},
        {"host alone", u"http://\u4F8B\u5B50.\u6D4B\u8BD5", 0, u"http://xn--fsqu00a.xn--0zwm56d"},
        {"query right after the host", u"https://\u4E2D\u6587.test?q=\u4E2D", 0,
         u"https://xn--fiq228c.test?q=%E4%B8%AD"},
        {"fragment right after the host", u"http://h#\u4E2D", 0, u"http://h#%E4%B8%AD"},
        {"user information as given", u"http://\u7528\u6237:p@ss@\u4E2D\u6587.test/\u4E2D", 0,
         u"http://\u7528\u6237:p@ss@xn--fiq228c.test/%E4%B8%AD"},
        {"bracketed IPv6 host with port", u"http://[::1]:80/\u4E2D", 0, u"http://[::1]:80/%E4%B8%AD"},
        {"host the converter refuses stays as given", u"http://\u65E0\u6CD5.test/\u4E2D", 0,
         u"http://\u65E0\u6CD5.test/%E4%B8%AD"},
        {"other schemes are left alone", u"ftp://h/\u4E2D\u6587", 0, u"ftp://h/\u4E2D\u6587"},
        {"file URL left alone", u"file:///C:/\u4E2D.txt", 0, u"file:///C:/\u4E2D.txt"},
        {"relative reference left alone", u"/\u4E2D?q=\u4E2D", 0, u"/\u4E2D?q=\u4E2D"},
        {"object name: all path, query and fragment", u"/\u4E2D\u6587/\u62A5\u544A?q=\u6D4B\u8BD5#\u7247",
         QELVAN_URL_OBJECT_NAME, u"/%E4%B8%AD%E6%96%87/%E6%8A%A5%E5%91%8A?q=%E6%B5%8B%E8%AF%95#%E7%89%87"},
        {"object name given as a whole URL", u"http://\u4E2D\u6587.test/\u4E2D", QELVAN_URL_OBJECT_NAME,
         u"http://xn--fiq228c.test/%E4%B8%AD"},
        {"surrogates in the query", std::u16string(u"http://h/?e=\U0001F600&bad=") + char16_t(0xDC00), 0,
         u"http://h/?e=%F0%9F%98%80&bad=%EF%BF%BD"},
    };
    for (const auto& c : cases) {
        FakeIdna idna;
        EXPECT_EQ(shown(mend(c.text, c.flags, &idna)), shown(c.expected)) << c.name << ": " << shown(c.text);
    }
}

TEST(URLEncoding, ConverterOnlySeesHostsOutsideAscii) {
    FakeIdna idna;
    mend(u"http://user:\u5BC6@example.com:80/\u4E2D?q=\u4E2D", 0, &idna);
    EXPECT_TRUE(idna.asked.empty());
    mend(u"http://u@\u4E2D\u6587.test:80/", 0, &idna);
    ASSERT_FALSE(idna.asked.empty());
    EXPECT_EQ(shown(idna.asked.front()), shown(u"\u4E2D\u6587.test"));
}

TEST(URLEncoding, WithoutConverterTheHostStaysAsGiven) {
    EXPECT_EQ(shown(mend(u"http://\u4E2D\u6587.test/\u4E2D", 0, nullptr)),
              shown(u"http://\u4E2D\u6587.test/%E4%B8%AD"));
}

TEST(URLEncoding, MendMeasuresWhenTheRoomIsShort) {
    FakeIdna idna;
    const std::u16string text = u"http://\u4E2D\u6587.test/\u4E2D";
    const std::u16string whole = u"http://xn--fiq228c.test/%E4%B8%AD";
    for (size_t room = 0; room <= whole.size(); ++room) {
        std::u16string out(room, u'#');
        EXPECT_EQ(qelvan_url_mend(text.data(), text.size(), 0, &FakeIdna::convert, &idna,
                                  room ? out.data() : nullptr, room),
                  whole.size())
            << "room " << room;
    }
}

TEST(URLEncoding, LayoutOfHttpUrls) {
    struct Row {
        std::u16string text;
        size_t host_begin, host_end, rest_begin;
    };
    const std::vector<Row> rows = {
        {u"http://h/p", 7, 8, 8},
        {u"https://h:443/p", 8, 9, 13},
        {u"http://u:p@h:1?q", 11, 12, 14},
        {u"http://[::1]:80/p", 7, 12, 15},
        {u"http://h", 7, 8, 8},
        {u"http://", 7, 7, 7},
    };
    for (const auto& row : rows) {
        qelvan_url_layout layout{};
        ASSERT_TRUE(qelvan_url_layout_of(row.text.data(), row.text.size(), &layout)) << shown(row.text);
        EXPECT_EQ(layout.host_begin, row.host_begin) << shown(row.text);
        EXPECT_EQ(layout.host_end, row.host_end) << shown(row.text);
        EXPECT_EQ(layout.rest_begin, row.rest_begin) << shown(row.text);
    }
    for (const std::u16string text : {u"ftp://h/", u"http:/h", u"htt", u"", u"mailto:a@b", u"httpx://h"}) {
        qelvan_url_layout layout{};
        EXPECT_FALSE(qelvan_url_layout_of(text.data(), text.size(), &layout)) << shown(text);
    }
}

}  // namespace
