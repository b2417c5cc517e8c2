#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace qelvan {

// The one error type of the launcher. It is shaped like a platform error: a domain, a code,
// the user-facing description and an optional underlying error. Factories build each case
// with its exact text; callers throw the value and pass it up unchanged.
class Error : public std::exception {
public:
    Error(std::string domain, int code, std::string description,
          std::shared_ptr<const Error> underlying = nullptr);

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    // The complete sentence shown to the user.
    const std::string& description() const noexcept { return description_; }
    const Error* underlying() const noexcept { return underlying_.get(); }
    const char* what() const noexcept override { return description_.c_str(); }

    bool is(const std::string& domain, int code) const noexcept {
        return domain_ == domain && code_ == code;
    }

    // Domain, code, description and the chain of underlying errors, for the launch log.
    std::string debugDescription() const;

private:
    std::string domain_;
    int code_;
    std::string description_;
    std::shared_ptr<const Error> underlying_;
};

namespace domains {
inline constexpr const char* launcher = "QelvanStudio.Launcher";
inline constexpr const char* posix = "NSPOSIXErrorDomain";
inline constexpr const char* runtime = "QelvanStudio.Runtime";
inline constexpr const char* ui = "QelvanStudio.UI";
inline constexpr const char* folderOpen = "QelvanStudio.FolderOpen";
inline constexpr const char* fileDialog = "QelvanStudio.FileDialog";
inline constexpr const char* fileDialogCompatibility = "QelvanStudio.FileDialogCompatibility";
inline constexpr const char* urlCompatibility = "QelvanStudio.URLCompatibility";
inline constexpr const char* biosSerial = "QelvanStudio.BIOSSerialBridge";
inline constexpr const char* json = "QelvanStudio.JSON";
inline constexpr const char* dock = "QelvanStudio.Dock";
}  // namespace domains

// The only place where errno becomes an Error. `what` names the operation and the path,
// e.g. "无法打开文件：/a/b".
Error posixError(int errnoValue, const std::string& what);

}  // namespace qelvan
