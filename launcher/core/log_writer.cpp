#include "core/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/error.h"
#include "platform/file_system.h"

namespace qelvan {

std::string LogWriter::fileName(std::time_t localTime, int pid) {
    std::tm parts{};
    ::localtime_r(&localTime, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    return std::string("launcher-") + stamp + "-" + std::to_string(pid) + ".log";
}

std::string LogWriter::timestamp(std::time_t time) {
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return stamp;
}

LogWriter::LogWriter(const std::filesystem::path& directory) {
    files::createDirectories(directory);
    url_ = directory / fileName(std::time(nullptr), ::getpid());
    // O_APPEND keeps lines whole next to the children that write through the same file.
    handle_ = ::open(url_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (handle_ < 0) throw posixError(errno, "无法创建日志文件：" + url_.string());
}

LogWriter::~LogWriter() {
    if (handle_ >= 0) ::close(handle_);
}

void LogWriter::line(const std::string& text) const {
    std::string entry = "[" + timestamp(std::time(nullptr)) + "] " + text + "\n";
    ssize_t ignored = ::write(handle_, entry.data(), entry.size());
    (void)ignored;
}

}  // namespace qelvan
