/*
 * Opens a shared library and looks up functions in it, turning a failure of dlopen or dlsym into
 * an error with the loader's own text.
 */
#include "platform/linux/loaded_library.h"

#include <dlfcn.h>

#include <cerrno>

#include "base/error.h"

namespace qelvan {

namespace {

Error unusable(const std::string& soname) {
    // dlerror clears the text it returns, so it is asked once and kept.
    const char* detail = ::dlerror();
    return posixError(ELIBACC, "无法加载系统库 " + soname + (detail ? std::string("：") + detail : std::string()));
}

}  // namespace

LoadedLibrary::LoadedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)), soname_(soname) {
    if (handle_ == nullptr) throw unusable(soname_);
}

void* LoadedLibrary::address(const char* name) const {
    ::dlerror();
    void* found = ::dlsym(handle_, name);
    if (found == nullptr) throw unusable(soname_);
    return found;
}

}  // namespace qelvan
