/*
 * Replaces world_ around each test function; init() sets up the release index before the body can
 * open a window.
 */
#include "fixture_per_function.h"

namespace kavel::test {

void fixture_per_function::init() {
    world_ = std::make_unique<gui_fixture>();
    if (at_start_ == served::release_index) world_->serve_release_index();
}

void fixture_per_function::cleanup() {
    world_.reset();
}

}  // namespace kavel::test
