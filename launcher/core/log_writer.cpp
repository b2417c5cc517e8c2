/*
 * Builds the log's file name from local time and its line stamps from UTC, and appends each line
 * to the one file opened at construction.
 */
#include "core/log_writer.h"

#include "platform/clock.h"

namespace qelvan {

std::string LogWriter::fileName(std::time_t localTime, int pid) {
    return "launcher-" + formatLocalTime(localTime, "%Y%m%d-%H%M%S") + "-" + std::to_string(pid) + ".log";
}

std::string LogWriter::timestamp(std::time_t time) { return formatUniversalTime(time, "%Y-%m-%dT%H:%M:%SZ"); }

LogWriter::LogWriter(FileSystem& files, const std::filesystem::path& directory, std::time_t startTime, int pid) {
    // Has to come first, because the file is created inside this directory.
    files.createDirectories(directory);
    path_ = directory / fileName(startTime, pid);
    file_ = AppendOnlyFile::create(path_, "无法创建日志文件");
}

void LogWriter::line(const std::string& text) const {
    file_->append("[" + timestamp(currentTime()) + "] " + text + "\n");
}

}  // namespace qelvan
