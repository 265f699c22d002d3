// Functions of a library loaded at run time.
#pragma once

#include <dlfcn.h>

namespace kavel {

// Looks name up in library into out; false when it is missing.
template <class Function>
bool resolve_symbol(void *library, const char *name, Function &out) noexcept {
    out = reinterpret_cast<Function>(dlsym(library, name));
    return out != nullptr;
}

// Opens library (RTLD_NOW | RTLD_LOCAL) and hands it to resolve, which fills
// a table from it and says whether every function was found. true when it
// was: the library then stays loaded for the life of the process, since a
// table, a handle or another library may still refer to it. false when it
// cannot be opened (dlerror() says why) or resolve fails; it is closed again.
template <class Resolve>
bool load_library(const char *library, Resolve &&resolve) {
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    if (resolve(handle)) return true;
    dlclose(handle);
    return false;
}

}  // namespace kavel
