// A start of the launcher reduced to its reopen channel, for the tests that need it in a
// process of its own (two starts at once, a descriptor limit of its own):
//
//   reopen_channel_host SOCKET OUTPUT [SPARE_DESCRIPTORS]
//
// Opens the channel on SOCKET and writes how that went to the file OUTPUT ("listening",
// "handed over", "alone" or "unanswered"). Listening, it adds a line "reopen" for each request
// it takes and runs until SIGTERM or 60 seconds. With SPARE_DESCRIPTORS, its descriptor limit is
// first lowered to leave just that many free.

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/resource.h>
#include <sys/signalfd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/reopen_channel.h"

namespace {

constexpr int kLifetimeMs = 60'000;

void leaveSpare(int spare) {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Descriptors count from 0; the directory iterator's own is closed again by now.
    limit.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

const char* name(qelvan::ReopenChannel::Opening opening) {
    using Opening = qelvan::ReopenChannel::Opening;
    switch (opening) {
    case Opening::handedOver:
        return "handed over";
    case Opening::listening:
        return "listening";
    case Opening::alone:
        return "alone";
    case Opening::unanswered:
        return "unanswered";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: reopen_channel_host SOCKET OUTPUT [SPARE_DESCRIPTORS]\n", stderr);
        return 64;
    }
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &terminate, nullptr);
    const int signalDescriptor = ::signalfd(-1, &terminate, SFD_CLOEXEC | SFD_NONBLOCK);

    QCoreApplication application(argc, argv);
    std::FILE* output = std::fopen(argv[2], "w");
    if (!output) {
        std::perror(argv[2]);
        return 1;
    }
    if (argc == 4) leaveSpare(std::atoi(argv[3]));

    qelvan::ReopenChannel channel;
    const auto opening = channel.open(QString::fromLocal8Bit(argv[1]), [output] {
        std::fputs("reopen\n", output);
        std::fflush(output);
    });
    std::fprintf(output, "%s\n", name(opening));
    std::fflush(output);
    if (opening != qelvan::ReopenChannel::Opening::listening) return 0;

    QSocketNotifier ended(signalDescriptor, QSocketNotifier::Read);
    QObject::connect(&ended, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
    QTimer::singleShot(kLifetimeMs, &application, &QCoreApplication::quit);
    return application.exec();
}
