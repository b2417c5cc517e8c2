/*
 * Builds the update errors by pairing a numeric code with a finished Chinese sentence for the
 * user. The factories all go through make(), which sets the domain, so UpdateError::is()
 * recognises a result by domain and code, not by its text. Factories that take a cause quote its
 * description in their sentence and also pass the cause on.
 */
#include "session/update_error.h"

#include <memory>

namespace qelvan {

namespace {

Error make(UpdateError::Code code, std::string text, const Error* cause = nullptr) {
    // The cause is copied to the heap, so the new error does not depend on the caller's reference
    // staying alive; without a cause the pointer is null.
    return Error(domains::update, static_cast<int>(code), std::move(text), cause ? std::make_shared<const Error>(*cause) : nullptr);
}

}  // namespace

Error UpdateError::feedUnreadable() {
    return make(Code::feedUnreadable, "无法读取更新信息：服务器返回的内容不是有效的更新信息。");
}

Error UpdateError::feedEmpty() { return make(Code::feedEmpty, "更新信息中没有任何版本。"); }

Error UpdateError::feedMalformed(const std::string& member) {
    return make(Code::feedMalformed, "更新信息中的版本条目不完整或格式不正确（" + member + "）。");
}

Error UpdateError::checkFailed(const Error& cause) {
    return make(Code::checkFailed, "无法检查更新：" + cause.description(), &cause);
}

Error UpdateError::downloadFailed(const Error& cause) {
    return make(Code::downloadFailed, "无法下载更新：" + cause.description(), &cause);
}

// The text says the download was deleted, but nothing here deletes it; that is up to the caller.
Error UpdateError::wrongLength(std::uint64_t expected, std::uint64_t received) {
    return make(Code::wrongLength, "下载的更新大小不对（应为 " + std::to_string(expected) + " 字节，实际为 " +
                                 std::to_string(received) + " 字节），已将其删除。");
}

// Shares its code with wrongLength(), so is() cannot tell them apart.
Error UpdateError::wrongLengthLonger(std::uint64_t expected) {
    return make(Code::wrongLength, "下载的更新大小不对（超过了应有的 " + std::to_string(expected) + " 字节），已将其删除。");
}

Error UpdateError::badSignature() {
    return make(Code::badSignature, "下载的更新签名无效，可能已被篡改，已将其删除。");
}

Error UpdateError::bundleNotWritable(const std::string& displayName, const std::string& directory) {
    return make(Code::bundleNotWritable, "无法安装更新：你没有写入“" + directory + "”的权限。请把 " + displayName +
                                       " 移到你有写入权限的文件夹后再更新，或请管理员安装新版本。");
}

Error UpdateError::stagingFailed(const Error& cause) {
    return make(Code::stagingFailed, "无法在应用程序旁准备更新：" + cause.description(), &cause);
}

Error UpdateError::unpackFailed(const Error& cause) {
    return make(Code::unpackFailed, "无法解压更新：" + cause.description(), &cause);
}

Error UpdateError::wrongBundle(const std::string& what) {
    return make(Code::wrongBundle, "更新包中的应用程序不可用（" + what + "），已将其删除。");
}

Error UpdateError::installFailed(const Error& cause) {
    return make(Code::installFailed, "无法安装更新：" + cause.description(), &cause);
}

}  // namespace qelvan
