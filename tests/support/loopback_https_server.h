#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qelvan::testing {

// An https server on 127.0.0.1 for the self-update tests, with a certificate of its own (for
// "127.0.0.1" and "localhost") that clients trust through its file. Each path answers with a
// body and a way of failing: the whole body, a body cut short after some bytes (the announced
// length still the whole one) with the connection closed, or some bytes and then silence until
// the server is destroyed. One connection per request; the destructor ends every connection
// and joins every thread.
class LoopbackHttpsServer {
public:
    enum class Behaviour {
        whole,      // the body, with its length announced
        cutShort,   // the length of the whole body announced, `bytes` of it sent, then closed
        unending,   // no length announced, `bytes` sent, then closed (the end of the body is the close)
        silent,     // the headers and `bytes` of the body, then nothing at all
    };
    struct Response {
        int status = 200;
        std::string body;
        Behaviour behaviour = Behaviour::whole;
        std::size_t bytes = 0;
    };

    LoopbackHttpsServer();
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    // "https://127.0.0.1:PORT" + path.
    std::string url(const std::string& path) const;
    // The certificate in PEM, for SSL_CERT_FILE.
    const std::filesystem::path& certificateFile() const { return certificate_; }
    // Answers GET `path` with `response` from now on; a path never set answers 404.
    void serve(const std::string& path, Response response);
    // How many requests for `path` arrived.
    int requests(const std::string& path) const;

private:
    void acceptLoop();
    void handle(int fd);

    std::filesystem::path directory_;
    std::filesystem::path certificate_;
    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, Response> responses_;
    std::map<std::string, int> requests_;
    std::list<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace qelvan::testing
