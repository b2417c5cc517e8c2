/*
 * Runs a small TLS server on a port the kernel picks, with one thread accepting and a further
 * thread for each connection. The constructor prepares the certificate, TLS context, listening
 * socket and wake pipe before it starts the acceptor, since a client may connect at once. A
 * connection thread reads one GET, copies the matching response under the mutex and sends it
 * without the lock. Shutdown sets a flag, wakes the waiting threads, and joins the acceptor before
 * the connections.
 */
#include "support/loopback_https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>

namespace qelvan::testing {

namespace {

namespace fs = std::filesystem;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("loopback https server: ") + what);
}

// Parses `value` in OpenSSL's configuration syntax. The certificate stands as both issuer and
// subject in the context because it signs itself. X509_add_ext stores a copy, so the extension
// made here is freed here; -1 appends it after those already present.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A self-signed certificate for the loopback address, its own trust anchor.
std::pair<EVP_PKEY*, X509*> makeCertificate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    require(key != nullptr, "key");
    X509* certificate = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(::getpid()) ^ std::rand());
    // Valid from an hour ago until a day ahead, which leaves room for a clock that is slightly
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-issued, so a client that loads it
    // as a root needs no further chain.
    X509_set_issuer_name(certificate, name);
    addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Signing comes last because the signature covers every field and extension set above.
    require(X509_sign(certificate, key, EVP_sha256()) > 0, "signature");
    // Both objects pass to the caller, which has to free them.
    return {key, certificate};
}

std::string statusLine(int status) {
    const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer() {
    // A client that hangs up mid-write must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/qelvan-https-XXXXXX";
    require(::mkdtemp(pattern) != nullptr, "directory");
    directory_ = pattern;
    certificate_ = directory_ / "certificate.pem";

    auto [key, certificate] = makeCertificate();
    FILE* file = std::fopen(certificate_.c_str(), "w");
    require(file != nullptr, "certificate file");
    PEM_write_X509(file, certificate);
    std::fclose(file);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    require(context != nullptr, "context");
    require(SSL_CTX_use_certificate(context, certificate) == 1, "certificate");
    require(SSL_CTX_use_PrivateKey(context, key) == 1, "private key");
    // The context holds its own references to the certificate and key, so the local ones can go.
    X509_free(certificate);
    EVP_PKEY_free(key);
    context_ = context;

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(listener_ >= 0, "socket");
    // The port stays zero, which asks the kernel for a free one; getsockname then overwrites
    // `address` with the port really bound, and url() builds on that. Servers in parallel test
    // processes therefore do not compete for a fixed number.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    require(::listen(listener_, 16) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    require(::pipe2(wake_, O_CLOEXEC) == 0, "pipe");
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    {
        // Set under the mutex so that a `silent` connection cannot test the flag, find it false
        // and then miss the notification before it starts to wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    // Once the acceptor has ended nothing appends to `connections_`, so the list can be walked
    // without the lock. Holding the lock here would deadlock with connection threads that still
    // need it.
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

std::string LoopbackHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces an earlier response for the same path. Connections that have already taken their copy
// go on with the old one.
void LoopbackHttpsServer::serve(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    responses_[path] = std::move(response);
}

int LoopbackHttpsServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

void LoopbackHttpsServer::acceptLoop() {
    for (;;) {
        // The wait has no timeout, so the byte the destructor writes to the pipe is what ends this
        // loop. The pipe is checked before the listener, so a connection pending at shutdown is
        // not accepted.
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Finished threads stay in the list until the destructor joins them.
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { handle(fd); });
    }
}

void LoopbackHttpsServer::handle(int fd) {
    // A client that goes quiet does not hold the server's end past this.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(static_cast<SSL_CTX*>(context_)), SSL_free);
    // SSL_set_fd leaves the descriptor with the caller, so each way out of this function closes
    // `fd` itself.
    SSL_set_fd(ssl.get(), fd);
    std::string request;
    if (SSL_accept(ssl.get()) == 1) {
        char buffer[4096];
        // Reads until the blank line that ends the headers. The size is tested before each read,
        // so a request can pass 65536 by less than one buffer. A failed read only ends the loop:
        // if the request line is already complete, it is still answered.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
    }
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from index
    // 4. After a failed handshake the request is empty: `space` is npos, `space + 1` wraps to 0,
    // the second search finds nothing either, and the connection is dropped without being counted.
    const size_t space = request.find(' '), second = request.find(' ', space + 1);
    if (request.rfind("GET ", 0) != 0 || second == std::string::npos) {
        ::close(fd);
        ERR_clear_error();
        return;
    }
    const std::string path = request.substr(space + 1, second - space - 1);
    Response response;
    {
        // One lock covers the count and the lookup, and the response is copied out so that a slow
        // or silent client does not block serve() or requests(). Unknown paths are counted too.
        std::lock_guard lock(mutex_);
        ++requests_[path];
        auto it = responses_.find(path);
        if (it != responses_.end())
            response = it->second;
        else
            response = Response{404, "not found\n"};
    }
    std::string head = statusLine(response.status) + "Connection: close\r\nContent-Type: application/octet-stream\r\n";
    if (response.behaviour != Behaviour::unending) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";
    auto send = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            // Pieces of at most 16384 bytes, the most one TLS record carries, which also keeps the
            // size within SSL_write's int.
            int n = SSL_write(ssl.get(), bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 16384)));
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    };
    bool sent = send(head);
    const std::string_view body = response.body;
    switch (response.behaviour) {
    case Behaviour::whole:
        if (sent) send(body);
        SSL_shutdown(ssl.get());
        break;
    case Behaviour::unending:
        // substr clamps the length, so `bytes` beyond the end of the body sends all of it.
        // SSL_shutdown then sends the TLS closing alert, by which a client can tell this intended
        // end from a dropped connection.
        if (sent) send(body.substr(0, response.bytes));
        SSL_shutdown(ssl.get());
        break;
    case Behaviour::cutShort:
        // Gone without TLS's closing word: the connection simply drops.
        if (sent) send(body.substr(0, response.bytes));
        break;
    case Behaviour::silent: {
        if (sent) send(body.substr(0, response.bytes));
        std::unique_lock lock(mutex_);
        // The wait releases the mutex, so other requests are still served while this one hangs.
        stopped_.wait(lock, [this] { return stopping_; });
        break;
    }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    ERR_clear_error();
}

}  // namespace qelvan::testing
