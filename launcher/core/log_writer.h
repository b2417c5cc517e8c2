#pragma once

#include <filesystem>
#include <string>

namespace qelvan {

// The launch log: one file per launcher process, one timestamped line per event. Child
// processes get the same descriptor for their output.
class LogWriter {
public:
    // Creates the directory (with parents) and "launcher-<local yyyyMMdd-HHmmss>-<pid>.log" in
    // it, empty, and opens it. Fails with the POSIX error of the directory or the file.
    explicit LogWriter(const std::filesystem::path& directory);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    const std::filesystem::path& url() const { return url_; }
    // The open descriptor, handed to children as standard output and error.
    int handle() const { return handle_; }

    // "[" + UTC time (yyyy-MM-ddTHH:mm:ssZ) + "] " + text + "\n", in one write. A failed
    // write is dropped: the log must never stop the launcher.
    void line(const std::string& text) const;

    static std::string fileName(std::time_t localTime, int pid);
    static std::string timestamp(std::time_t time);

private:
    std::filesystem::path url_;
    int handle_;
};

}  // namespace qelvan
