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

}  // namespace kavel
