// Owning wrappers around C handles, released on every way out of a scope.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kavel {

template <auto Free>
struct c_free {
    void operator()(auto *p) const noexcept {
        if (p) Free(p);
    }
};

using dir_stream = std::unique_ptr<DIR, c_free<closedir>>;
// A FILE that is written gets an explicit, checked fclose; this covers early returns.
using file_handle = std::unique_ptr<std::FILE, c_free<std::fclose>>;
using heap_text = std::unique_ptr<char, c_free<std::free>>;

}  // namespace kavel
