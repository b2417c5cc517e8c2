/*
 * Builds the UI-domain errors, each pairing a fixed code with its Chinese message.
 */
#include "compat/ui_error.h"

namespace qelvan::UIError {

Error unrecognizedRegistry() {
    return Error(domains::ui, 1, "无法识别 Wine 注册表格式，未修改配置。");
}

Error unrecognizedWindowFont() {
    return Error(domains::ui, 3, "系统字体记录格式无法识别，未应用显示配置。");
}

}  // namespace qelvan::UIError
