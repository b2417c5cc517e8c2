// The shipped WinInet wrapper (build/URLCompatibility, as scripts/make-bundle ships it) on the
// real engine: installed by URLCompatibility::apply into a copy of a real prefix, a Windows
// program fetches URLs with Chinese text from a loopback HTTP server run here, and the server
// sees exactly the percent-encoded UTF-8 request lines. Switched off, the same requests carry
// Wine's own bytes again.
#include "compat/url_compatibility.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;
using Clock = std::chrono::steady_clock;

// An HTTP server on 127.0.0.1 at an ephemeral port: it records the head of every request
// (request line and headers) and answers each with "200 OK", the body "answer N" and
// "Connection: close". It serves one connection at a time, stops on destruction and never
// waits more than a few seconds on a client.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }

    // The heads received so far, and forgets them.
    std::vector<std::string> takeRequests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(requests_, {});
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            answer(client);
            ::close(client);
        }
    }

    void answer(int client) {
        std::string head;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop_ &&
               Clock::now() < deadline) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            head.append(buffer, static_cast<size_t>(got));
        }
        std::string body;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(head);
            body = "answer " + std::to_string(++answered_);
        }
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    int answered_ = 0;
    std::thread thread_;
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Bytes for failure messages: printable ASCII as it is, everything else as \xHH.
std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

std::string firstLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// The value of `name`'s header in a request head, or "" when it has none.
std::string header(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return "";
    const auto begin = at + key.size();
    return head.substr(begin, head.find("\r\n", begin) - begin);
}

// Code page 936 (GBK) bytes of the Chinese words the requests use, written out so that the test
// does not depend on a converter: what an A function receives from a program in that code page.
const std::string kZhongwenGbk = "\xd6\xd0\xce\xc4";  // 中文
const std::string kBaogaoGbk = "\xb1\xa8\xb8\xe6";    // 报告
const std::string kCeshiGbk = "\xb2\xe2\xca\xd4";     // 测试
const std::string kLujingGbk = "\xc2\xb7\xbe\xb6";    // 路径
const std::string kPianduanGbk = "\xc6\xac\xb6\xce";  // 片段

// One request of the table: url_fetch's mode and texts (the port and proxy filled in later),
// the request line the server must see with the wrapper, and with Wine's own module.
struct Fetch {
    std::string name;
    std::string mode;                           // url-w, url-a, open-w, open-a
    std::function<std::vector<std::string>(int port)> arguments;  // after the mode, hex where text
    std::string wrapped;                        // the request line with the wrapper; PORT = port
    std::string original;                       // the request line with Wine's own module
    std::string host;                           // the Host header with the wrapper, when checked
};

std::string withPort(std::string text, int port) {
    for (auto at = text.find("PORT"); at != std::string::npos; at = text.find("PORT"))
        text.replace(at, 4, std::to_string(port));
    return text;
}

std::vector<Fetch> fetches() {
    auto url = [](std::string text) {
        return [text](int port) { return std::vector<std::string>{hex(withPort(text, port))}; };
    };
    auto proxied = [](std::string text) {
        return [text](int port) {
            return std::vector<std::string>{hex(text), "127.0.0.1:" + std::to_string(port)};
        };
    };
    auto open = [](std::string host, std::string object) {
        return [host, object](int port) {
            return std::vector<std::string>{hex(host), std::to_string(port), hex(object)};
        };
    };
    auto openProxied = [](std::string host, std::string object) {
        return [host, object](int port) {
            return std::vector<std::string>{hex(host), "8080", hex(object),
                                            "127.0.0.1:" + std::to_string(port)};
        };
    };
    return {
        {"Chinese path segments", "url-w", url("http://127.0.0.1:PORT/中文/路径"),
         "GET /%E4%B8%AD%E6%96%87/%E8%B7%AF%E5%BE%84 HTTP/1.1",
         "GET /" + kZhongwenGbk + "/" + kLujingGbk + " HTTP/1.1", ""},
        {"Chinese query values", "url-w", url("http://127.0.0.1:PORT/search?q=测试&lang=中文&n=1"),
         "GET /search?q=%E6%B5%8B%E8%AF%95&lang=%E4%B8%AD%E6%96%87&n=1 HTTP/1.1",
         "GET /search?q=" + kCeshiGbk + "&lang=" + kZhongwenGbk + "&n=1 HTTP/1.1", ""},
        // Wine 8.0 sends the fragment on the wire; it is mended like the rest.
        {"a Chinese fragment", "url-w", url("http://127.0.0.1:PORT/doc#片段"),
         "GET /doc#%E7%89%87%E6%AE%B5 HTTP/1.1", "GET /doc#" + kPianduanGbk + " HTTP/1.1", ""},
        {"an escaped space beside Chinese", "url-w", url("http://127.0.0.1:PORT/a%20b/报告.txt"),
         "GET /a%20b/%E6%8A%A5%E5%91%8A.txt HTTP/1.1", "GET /a%20b/" + kBaogaoGbk + ".txt HTTP/1.1", ""},
        {"an ANSI (code page 936) URL through InternetOpenUrlA", "url-a",
         url("http://127.0.0.1:PORT/" + kZhongwenGbk + "/" + kBaogaoGbk + "?q=" + kCeshiGbk),
         "GET /%E4%B8%AD%E6%96%87/%E6%8A%A5%E5%91%8A?q=%E6%B5%8B%E8%AF%95 HTTP/1.1",
         "GET /" + kZhongwenGbk + "/" + kBaogaoGbk + "?q=" + kCeshiGbk + " HTTP/1.1", ""},
        {"an object name through HttpOpenRequestW", "open-w", open("127.0.0.1", "/中文/报告?q=测试#片段"),
         "GET /%E4%B8%AD%E6%96%87/%E6%8A%A5%E5%91%8A?q=%E6%B5%8B%E8%AF%95#%E7%89%87%E6%AE%B5 HTTP/1.1",
         "GET /" + kZhongwenGbk + "/" + kBaogaoGbk + "?q=" + kCeshiGbk + "#" + kPianduanGbk + " HTTP/1.1", ""},
        {"an ANSI object name through HttpOpenRequestA", "open-a",
         open("127.0.0.1", "/" + kZhongwenGbk + "?q=" + kCeshiGbk),
         "GET /%E4%B8%AD%E6%96%87?q=%E6%B5%8B%E8%AF%95 HTTP/1.1",
         "GET /" + kZhongwenGbk + "?q=" + kCeshiGbk + " HTTP/1.1", ""},
        // Through a proxy nothing is resolved, so the server sees the host as Wine sends it.
        {"a Chinese host through InternetOpenUrlW", "url-w", proxied("http://中文.test:8080/路径"),
         "GET http://xn--fiq228c.test:8080/%E8%B7%AF%E5%BE%84 HTTP/1.1",
         "GET http://" + kZhongwenGbk + ".test:8080/" + kLujingGbk + " HTTP/1.1", "xn--fiq228c.test:8080"},
        {"an ANSI host through InternetConnectA", "open-a",
         openProxied(kZhongwenGbk + ".test", "/" + kLujingGbk),
         "GET http://xn--fiq228c.test:8080/%E8%B7%AF%E5%BE%84 HTTP/1.1",
         "GET http://" + kZhongwenGbk + ".test:8080/" + kLujingGbk + " HTTP/1.1", "xn--fiq228c.test:8080"},
    };
}

const std::vector<std::string> kAnswered = {"InternetOpenUrlW", "InternetOpenUrlA", "HttpOpenRequestW",
                                            "HttpOpenRequestA", "InternetConnectW", "InternetConnectA"};

class URLWrapperWine : public ::testing::Test {
protected:
    void SetUp() override {
        copyPrefix(templatePrefix(), prefix);
        hooks.duringPrepare = [this] { stopWineServer(prefix); };
    }
    void TearDown() override { stopWineServer(prefix); }

    bool apply(bool enabled) {
        return URLCompatibility::apply(hostFiles(), resources, testEngine(), prefix, enabled, hooks.prepare(), hooks.note());
    }

    // Runs url_fetch for `fetch` against the server; returns its exit status and output.
    std::pair<int, std::string> run(const Fetch& fetch, const Environment& extra) {
        std::vector<std::string> arguments = {windowsProgram("url_fetch").string(), fetch.mode};
        for (auto& argument : fetch.arguments(server.port())) arguments.push_back(argument);
        const fs::path log = dir / "url_fetch.log";
        fs::remove(log);
        const int status = runWine(prefix, arguments, extra, log);
        return {status, readText(log)};
    }

    TempDir dir;
    fs::path prefix = dir / "prefix";
    fs::path resources = binaryDir() / "URLCompatibility";
    Hooks hooks;
    LoopbackServer server;
    // What the bootstrap adds to WINEDLLOVERRIDES when the module is on.
    const Environment overrides = {{"WINEDLLOVERRIDES", "wininet,qelvanstudio_wininet=n"}};
};

TEST_F(URLWrapperWine, RequestsCarryPercentEncodedUtf8AndWineModuleSendsItsOwnBytesAgain) {
    ASSERT_TRUE(apply(true));
    EXPECT_EQ(hooks.notes.back(), "Chinese URL compatibility enabled; WinInet forwarding verified");

    const auto table = fetches();
    for (const auto& fetch : table) {
        const auto [status, output] = run(fetch, overrides);
        const auto requests = server.takeRequests();
        ASSERT_EQ(status, 0) << fetch.name << ": " << output;
        ASSERT_EQ(requests.size(), 1u) << fetch.name;
        EXPECT_EQ(shown(firstLine(requests[0])), shown(withPort(fetch.wrapped, server.port()))) << fetch.name;
        if (!fetch.host.empty()) {
            EXPECT_EQ(header(requests[0], "Host"), fetch.host) << fetch.name;
        }
        EXPECT_NE(output.find("answer "), std::string::npos) << fetch.name << ": the program read " << output;
    }
    stopWineServer(prefix);

    EXPECT_FALSE(apply(false));
    EXPECT_EQ(hooks.notes.back(), "Chinese URL compatibility disabled; original Wine module restored");
    for (const auto& fetch : table) {
        const auto [status, output] = run(fetch, {});
        const auto requests = server.takeRequests();
        ASSERT_EQ(status, 0) << fetch.name << ": " << output;
        ASSERT_EQ(requests.size(), 1u) << fetch.name;
        EXPECT_EQ(shown(firstLine(requests[0])), shown(withPort(fetch.original, server.port())))
            << fetch.name << " with Wine's own module";
    }
}

TEST_F(URLWrapperWine, EveryWineExportIsForwardedByNameAndOrdinal) {
    ASSERT_TRUE(apply(true));
    const fs::path log = dir / "exports.log";
    std::vector<std::string> arguments = {windowsProgram("wininet_exports").string()};
    arguments.insert(arguments.end(), kAnswered.begin(), kAnswered.end());
    EXPECT_EQ(runWine(prefix, arguments, overrides, log), 0) << readText(log);
    EXPECT_NE(readText(log).find(" 0 problems"), std::string::npos) << readText(log);

    // The check that the stand-in forwarder passes: the shipped wrapper answers it too.
    EXPECT_EQ(runWine(prefix, {windowsProgram("wininet_probe").string()}, overrides), 0);
}

TEST_F(URLWrapperWine, AsciiUrlsGoOutAsGiven) {
    ASSERT_TRUE(apply(true));
    const Fetch fetch{"ASCII", "url-w",
                      [](int port) {
                          return std::vector<std::string>{
                              hex("http://127.0.0.1:" + std::to_string(port) + "/a%2Fb/c;p=1?x=%E4%B8%AD&y=a+b#f")};
                      },
                      "", "", ""};
    const auto [status, output] = run(fetch, overrides);
    const auto requests = server.takeRequests();
    ASSERT_EQ(status, 0) << output;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(firstLine(requests[0]), "GET /a%2Fb/c;p=1?x=%E4%B8%AD&y=a+b#f HTTP/1.1");
}

}  // namespace
}  // namespace qelvan
