/*
 * Creates the launcher's own errors, each with a fixed sentence completed by the caller's detail.
 * The factories go through make(), and is() tests the same pair of domain and code, so callers can
 * recognise a case without comparing texts.
 */
#include "base/launcher_error.h"

namespace qelvan::LauncherError {

namespace {
// The enum value becomes the code, so renumbering a Case changes what is() matches and what the
// log shows.
Error make(Case which, std::string description) {
    return Error(domains::launcher, static_cast<int>(which), std::move(description));
}
}  // namespace

Error missingResource(const std::string& what) {
    return make(Case::missingResource, "应用资源缺失：" + what);
}
Error engineExecutableMissing(const std::string& names) {
    return make(Case::engineExecutableMissing, "Wine Engine 中找不到可执行文件：" + names);
}
// With command "x" and status 3 the text is "命令失败（3）：x"; the error's code is still 2, the case,
// not the status.
Error commandFailed(const std::string& command, std::int32_t status) {
    return make(Case::commandFailed, "命令失败（" + std::to_string(status) + "）：" + command);
}
Error updaterMissing(const std::string& path) {
    return make(Case::updaterMissing, "autoupdate.exe 不存在：" + path);
}
Error invalidConfiguration(const std::string& key) {
    return make(Case::invalidConfiguration, "应用配置无效：" + key);
}
Error initializationBusy() {
    return make(Case::initializationBusy, "另一个 QelvanStudio 初始化进程正在运行，请稍后重试。");
}

bool is(const Error& error, Case which) {
    return error.is(domains::launcher, static_cast<int>(which));
}

}  // namespace qelvan::LauncherError
