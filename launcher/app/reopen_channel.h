#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>

class QLocalServer;

namespace qelvan {

// One running application per support directory: a second start hands "reopen" to the first
// over a local socket and ends. The socket lives in the user's temporary directory (private
// under XDG_RUNTIME_DIR), named after a digest of the support directory's path.
class ReopenChannel final : public QObject {
    Q_OBJECT
public:
    // The socket for `supportDirectory`, in `temporaryDirectory`.
    static QString socketPath(const std::filesystem::path& temporaryDirectory,
                              const std::filesystem::path& supportDirectory);

    // Hands "reopen" to the application listening on `socket`; false when none answers.
    static bool handOver(const QString& socket);

    // Listens on `socket` and calls `onReopen` (on the main thread) for each "reopen" received.
    // A socket file left by an application that is gone is replaced; one that answers is not.
    // False when it could not listen (the application runs on without the channel).
    bool listen(const QString& socket, std::function<void()> onReopen);
    // Stops listening and removes the socket file, so that the next start runs as the
    // application. Nothing when not listening.
    void close();
    ~ReopenChannel() override;

private:
    QLocalServer* server_ = nullptr;
    std::function<void()> onReopen_;
};

}  // namespace qelvan
