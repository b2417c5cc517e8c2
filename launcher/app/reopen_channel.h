#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/instance_lock.h"
#include "platform/local_listener.h"

class QLocalSocket;
class QSocketNotifier;

namespace qelvan {

// One running application per support directory: a second start hands "reopen\n" to the first
// over a local socket, waits for its "ok\n" and ends. The socket lives in the user's temporary
// directory (private under XDG_RUNTIME_DIR), named after a digest of the support directory's
// path; a lock file beside it ("<socket>.lock") is held by the listening application for as
// long as it listens, so deciding who runs and starting to listen are one step.
class ReopenChannel final : public QObject {
    Q_OBJECT
public:
    // The text a peer sends, and the running application's answer once it has taken it.
    static const QByteArray kRequest;
    static const QByteArray kAcknowledgement;
    // A second start that gets no answer within this gives up and runs on its own.
    static constexpr std::chrono::milliseconds kHandOverLimit{3000};
    // A peer that has not sent its request within this is let go.
    static constexpr std::chrono::milliseconds kConnectionLimit{2000};
    // The most connections held at once; a new one pushes out the one that waited longest.
    static constexpr int kConnectionCap = 16;

    // The socket for `supportDirectory`, in `temporaryDirectory`.
    static QString socketPath(const std::filesystem::path& temporaryDirectory,
                              const std::filesystem::path& supportDirectory);
    static QString lockPath(const QString& socket);

    enum class Opening {
        // The running application took "reopen": this start ends.
        handedOver,
        // This start is the running application now and listens.
        listening,
        // Neither, and nothing of this user's holds the name: the name is another user's, or
        // this start could not listen. It runs on without the channel.
        alone,
        // A launcher of this user holds the name but did not take "reopen" within the limit
        // (stopped, or stuck). Running as a second application beside it would start a second
        // client on the same prefix, so this start ends without opening anything.
        unanswered,
    };
    // Either hands "reopen" to the application that holds `socket`, or becomes it and calls
    // `onReopen` (on this thread, from its event loop) for each "reopen" received. Blocks for
    // at most kHandOverLimit, connecting again while the holder is not listening yet and taking
    // the name when the holder lets go meanwhile.
    Opening open(const QString& socket, std::function<void()> onReopen);

    // Stops listening and lets go of the name at once (connections not answered yet are cut
    // off, unanswered), so that the next start runs as the application. Nothing when not
    // listening.
    void close();

    bool listening() const { return listener_ != nullptr; }
    // Connections waiting for their request.
    int waitingConnections() const { return static_cast<int>(waiting_.size()); }

    ~ReopenChannel() override;

private:
    enum class Claim { taken, held, foreign, failed };
    enum class Attempt { acknowledged, nobodyListening, noAnswer, otherUser };
    Claim claim(const QString& socket);
    static Attempt handOverOnce(const QString& socket, std::chrono::steady_clock::time_point deadline);
    void acceptOne();
    void take(QLocalSocket* peer);
    void received(QLocalSocket* peer);
    void drop(QLocalSocket* peer);

    std::unique_ptr<InstanceLock> lock_;
    std::unique_ptr<LocalListener> listener_;
    QSocketNotifier* notifier_ = nullptr;
    std::deque<QLocalSocket*> waiting_;
    std::function<void()> onReopen_;
};

}  // namespace qelvan
