// Keeps C++ exceptions from crossing the C boundary.
#pragma once

#include <exception>
#include <utility>

#include "core/state.h"

namespace kavel {

// Runs body; any escaped exception (std::bad_alloc, a JSON error) becomes the
// operation's failure value with a message in the last error.
template <class Result, class Body>
Result guarded(Result failure, Body &&body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception &e) {
        set_error(error_category::internal, "Internal error: %s", e.what());
    } catch (...) {
        set_error(error_category::internal, "Internal error");
    }
    return failure;
}

}  // namespace kavel
