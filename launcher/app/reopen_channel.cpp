#include "app/reopen_channel.h"

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/error.h"
#include "platform/instance_lock.h"
#include "platform/local_listener.h"
#include "platform/sha256.h"

namespace qelvan {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// "reopen\n" and nothing more: a peer that sends more is not one of ours.
constexpr qint64 kMessageLimit = 64;
// An answer longer than this is not ours either.
constexpr qint64 kAnswerLimit = 16;
// How often a second start looks again for a holder that is not listening yet.
constexpr auto kConnectRetry = 50ms;
// After a failed accept with no connection of ours to let go, the listener waits this long
// before it tries again (the kernel keeps the connection queued meanwhile).
constexpr int kAcceptRetryMs = 100;

int remainingMs(Clock::time_point deadline) {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

void note(const std::string& line) {
    std::fprintf(stderr, "QelvanStudio Launcher: %s\n", line.c_str());
}

}  // namespace

const QByteArray ReopenChannel::kRequest = "reopen\n";
const QByteArray ReopenChannel::kAcknowledgement = "ok\n";

QString ReopenChannel::socketPath(const std::filesystem::path& temporaryDirectory,
                                  const std::filesystem::path& supportDirectory) {
    std::string name = "qelvanstudio-" + sha256Text(supportDirectory.string()).substr(0, 32) + ".sock";
    return QString::fromStdString((temporaryDirectory / name).string());
}

QString ReopenChannel::lockPath(const QString& socket) {
    return socket + QStringLiteral(".lock");
}

ReopenChannel::Opening ReopenChannel::open(const QString& socket, std::function<void()> onReopen) {
    onReopen_ = std::move(onReopen);
    const Clock::time_point deadline = Clock::now() + kHandOverLimit;
    for (;;) {
        const Claim claimed = claim(socket);
        if (claimed == Claim::taken) return Opening::listening;
        if (claimed == Claim::failed) return Opening::alone;
        const Attempt attempt = handOverOnce(socket, deadline);
        if (attempt == Attempt::acknowledged) return Opening::handedOver;
        if (attempt == Attempt::otherUser) {
            note("the reopen socket " + socket.toStdString() + " is another user's; running on without it");
            return Opening::alone;
        }
        if (claimed == Claim::foreign) {
            // A lock file made by someone else, with nobody of ours answering behind it: no
            // launcher of this user can ever hold this name.
            note("the reopen lock " + lockPath(socket).toStdString() + " is not this user's; running on without it");
            return Opening::alone;
        }
        // The holder has not begun to listen yet, is letting go, or cut us off unanswered:
        // look again shortly (it may have let go by then).
        if (attempt == Attempt::nobodyListening && remainingMs(deadline) > 0) std::this_thread::sleep_for(kConnectRetry);
        if (remainingMs(deadline) == 0) {
            if (claim(socket) == Claim::taken) return Opening::listening;
            note("the running launcher did not answer on " + socket.toStdString());
            return Opening::unanswered;
        }
    }
}

ReopenChannel::Claim ReopenChannel::claim(const QString& socket) {
    std::unique_ptr<InstanceLock> lock;
    try {
        lock = InstanceLock::tryAcquire(lockPath(socket).toStdString());
    } catch (const Error&) {
        // Not a lock this user can hold (another user's file in a shared directory): whoever
        // made it may be listening, and the hand-over finds out who that is.
        return Claim::foreign;
    }
    if (!lock) return Claim::held;
    try {
        listener_ = LocalListener::listen(socket.toStdString());
    } catch (const Error& error) {
        note("cannot listen for reopen requests: " + error.description());
        return Claim::failed;
    }
    lock_ = std::move(lock);
    notifier_ = new QSocketNotifier(listener_->descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ReopenChannel::acceptOne);
    return Claim::taken;
}

ReopenChannel::Attempt ReopenChannel::handOverOnce(const QString& socket, Clock::time_point deadline) {
    QLocalSocket peer;
    peer.connectToServer(socket, QIODevice::ReadWrite);
    if (!peer.waitForConnected(remainingMs(deadline))) {
        // A socket this user may not open is not one of this user's launchers.
        if (peer.error() == QLocalSocket::SocketAccessError) return Attempt::otherUser;
        return peer.error() == QLocalSocket::SocketTimeoutError ? Attempt::noAnswer : Attempt::nobodyListening;
    }
    try {
        if (localPeerUser(static_cast<int>(peer.socketDescriptor())) != effectiveUser()) return Attempt::otherUser;
    } catch (const Error&) {
        return Attempt::noAnswer;
    }
    peer.write(kRequest);
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= kAnswerLimit) {
        if (peer.bytesAvailable() == 0 && !peer.waitForReadyRead(remainingMs(deadline))) break;
        answer += peer.read(kAnswerLimit + 1 - answer.size());
    }
    peer.abort();
    return answer == kAcknowledgement ? Attempt::acknowledged : Attempt::noAnswer;
}

void ReopenChannel::acceptOne() {
    // One connection per notification, so that those already taken are read in between and a
    // stream of new ones cannot push a waiting request out before it is read.
    std::optional<LocalListener::Connection> connection;
    try {
        connection = listener_->accept();
    } catch (const Error&) {
        // Out of descriptors, most likely. Letting go of the connection that waited longest
        // makes room at once; with none of ours open, the rest of the process holds them, so
        // wait a little rather than spin on a connection that cannot be taken yet.
        if (!waiting_.empty()) {
            drop(waiting_.front());
            return;
        }
        notifier_->setEnabled(false);
        QTimer::singleShot(kAcceptRetryMs, this, [this] {
            if (notifier_) notifier_->setEnabled(true);
        });
        return;
    }
    if (!connection) return;
    auto* peer = new QLocalSocket(this);
    if (!peer->setSocketDescriptor(connection->descriptor())) {
        delete peer;
        return;
    }
    connection->release();
    if (connection->user() != effectiveUser()) {
        // Only where the socket's directory is shared can another user reach it at all.
        peer->abort();
        peer->deleteLater();
        return;
    }
    take(peer);
}

void ReopenChannel::take(QLocalSocket* peer) {
    if (waiting_.size() >= static_cast<std::size_t>(kConnectionCap)) drop(waiting_.front());
    waiting_.push_back(peer);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { received(peer); });
    connect(peer, &QLocalSocket::disconnected, this, [this, peer] { drop(peer); });
    QTimer::singleShot(kConnectionLimit, peer, [this, peer] { drop(peer); });
}

void ReopenChannel::received(QLocalSocket* peer) {
    const QByteArray text = peer->peek(kMessageLimit + 1);
    if (text.size() > kMessageLimit) {
        drop(peer);
        return;
    }
    if (!text.contains('\n')) return;
    if (text != kRequest) {
        drop(peer);
        return;
    }
    peer->readAll();
    // Answered now; the peer goes once the answer is out (or its time is up, see take).
    if (auto found = std::find(waiting_.begin(), waiting_.end(), peer); found != waiting_.end()) waiting_.erase(found);
    peer->disconnect(this);
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    peer->write(kAcknowledgement);
    peer->flush();
    peer->disconnectFromServer();
    if (onReopen_) onReopen_();
}

void ReopenChannel::drop(QLocalSocket* peer) {
    auto found = std::find(waiting_.begin(), waiting_.end(), peer);
    if (found != waiting_.end()) waiting_.erase(found);
    peer->disconnect(this);
    peer->abort();
    peer->deleteLater();
}

void ReopenChannel::close() {
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    // The socket before the name: a start that then finds the name free finds no socket left
    // that could still answer.
    listener_.reset();
    while (!waiting_.empty()) drop(waiting_.front());
    lock_.reset();
}

ReopenChannel::~ReopenChannel() { close(); }

}  // namespace qelvan
