// The outcome of a library operation that returns 0 or -1, made on the
// library thread and carried back to the window.
#pragma once

#include "failure_text.h"

namespace kavel::gui {

struct operation_outcome {
    bool ok = false;
    library_failure failure;  // when not ok
};

// Runs call on the calling thread (the library thread) and reads its failure.
template <typename Call>
operation_outcome run_operation(Call &call) {
    if (call() == 0) return {true, {}};
    return {false, last_library_failure()};
}

}  // namespace kavel::gui
