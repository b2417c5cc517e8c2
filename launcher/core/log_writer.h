#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/append_only_file.h"
#include "platform/file_system.h"

namespace qelvan {

// The launch log: one file per launcher process, one timestamped line per event. Child
// processes get the same descriptor for their output.
class LogWriter {
public:
    // Creates the directory (with parents) and "launcher-<local yyyyMMdd-HHmmss>-<pid>.log" in
    // it, named after `startTime` and `pid`, empty, and opens it. Fails with the POSIX error of
    // the directory or the file.
    LogWriter(FileSystem& files, const std::filesystem::path& directory, std::time_t startTime, int pid);

    const std::filesystem::path& path() const { return path_; }
    // The open descriptor, handed to children as standard output and error.
    int handle() const { return file_->descriptor(); }

    // "[" + UTC time (yyyy-MM-ddTHH:mm:ssZ) + "] " + text + "\n", in one write. A failed
    // write is dropped: the log must never stop the launcher.
    void line(const std::string& text) const;

    static std::string fileName(std::time_t localTime, int pid);
    static std::string timestamp(std::time_t time);

private:
    std::filesystem::path path_;
    std::unique_ptr<AppendOnlyFile> file_;
};

}  // namespace qelvan
