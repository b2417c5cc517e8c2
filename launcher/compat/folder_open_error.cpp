/*
 * Builds the folder-open module's errors and recognises them again. Each builder passes its code
 * and a Chinese message through one local function, while the check compares domain and code only,
 * so the wording plays no part in it.
 */
#include "compat/folder_open_error.h"

namespace qelvan::FolderOpenError {

namespace {
// Takes the text by value so that a message built by concatenation can be moved into the Error.
Error make(Code code, std::string description) {
    return Error(domains::folderOpen, static_cast<int>(code), std::move(description));
}
}  // namespace

Error unexpectedFileType(const std::string& name) {
    return make(Code::unexpectedFileType, "目录打开配置文件类型异常，未修改：" + name);
}
Error unrecognizedState() { return make(Code::unrecognizedState, "无法识别目录打开配置记录。"); }
Error unrecognizedRegistry() {
    return make(Code::unrecognizedRegistry, "无法识别 Wine 注册表，未修改目录打开配置。");
}
Error unexpectedPath(const std::string& name) {
    return make(Code::unexpectedPath, "目录打开配置路径异常，未修改：" + name);
}
Error missingHelper() { return make(Code::missingHelper, "安装包缺少目录打开组件。"); }
Error foreignHelper() {
    return make(Code::foreignHelper, "目录打开组件已被其他程序修改，已保留原文件。");
}

bool is(const Error& error, Code code) { return error.is(domains::folderOpen, static_cast<int>(code)); }

}  // namespace qelvan::FolderOpenError
