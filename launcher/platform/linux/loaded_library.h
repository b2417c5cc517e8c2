#pragma once

#include <string>

namespace qelvan {

// A system library opened the first time it is needed rather than when the process starts:
// the libraries only self-update uses (and the thirty more they bring) would otherwise be
// loaded and relocated on every start. The library stays loaded until the process ends.
class LoadedLibrary {
public:
    // dlopen(3) of `soname`; fails with a POSIX-domain error (ELIBACC) naming the library.
    explicit LoadedLibrary(const char* soname);

    // The library's function `name`, as the type the library's header declares for it
    // (pass decltype(&name)); a missing one fails like the opening does.
    template <typename FunctionPointer>
    FunctionPointer function(const char* name) const {
        return reinterpret_cast<FunctionPointer>(address(name));
    }

private:
    void* address(const char* name) const;

    void* handle_;
    std::string soname_;
};

}  // namespace qelvan
