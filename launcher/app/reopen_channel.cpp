#include "app/reopen_channel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/sha256.h"

namespace qelvan {

namespace {

constexpr int kConnectLimitMs = 1000;
// "reopen\n" and nothing more: a peer that sends more is not one of ours.
constexpr qint64 kMessageLimit = 64;
const QByteArray kReopen = "reopen\n";

}  // namespace

QString ReopenChannel::socketPath(const std::filesystem::path& temporaryDirectory,
                                  const std::filesystem::path& supportDirectory) {
    std::string name = "qelvanstudio-" + sha256Text(supportDirectory.string()).substr(0, 32) + ".sock";
    return QString::fromStdString((temporaryDirectory / name).string());
}

bool ReopenChannel::handOver(const QString& socket) {
    QLocalSocket peer;
    peer.connectToServer(socket, QIODevice::WriteOnly);
    if (!peer.waitForConnected(kConnectLimitMs)) return false;
    peer.write(kReopen);
    bool written = peer.waitForBytesWritten(kConnectLimitMs) || peer.bytesToWrite() == 0;
    peer.disconnectFromServer();
    if (peer.state() != QLocalSocket::UnconnectedState) peer.waitForDisconnected(kConnectLimitMs);
    return written;
}

bool ReopenChannel::listen(const QString& socket, std::function<void()> onReopen) {
    onReopen_ = std::move(onReopen);
    delete server_;
    server_ = new QLocalServer(this);
    // Only a socket nobody answers on is stale; replacing a live one would cut off the
    // application that owns it. (With access options Qt binds elsewhere and renames the socket
    // into place, which would replace a live one without a word, so ask first.)
    {
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(kConnectLimitMs)) return false;
    }
    QLocalServer::removeServer(socket);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket)) return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                QByteArray received = peer->peek(kMessageLimit + 1);
                if (received.size() > kMessageLimit) {
                    peer->abort();
                    return;
                }
                if (!received.contains('\n')) return;
                peer->readAll();
                bool reopen = received == kReopen;
                peer->disconnectFromServer();
                if (reopen && onReopen_) onReopen_();
            });
        }
    });
    return true;
}

void ReopenChannel::close() {
    // Closing removes the socket file, so the next start listens at once.
    if (server_ != nullptr) server_->close();
}

ReopenChannel::~ReopenChannel() { close(); }

}  // namespace qelvan
