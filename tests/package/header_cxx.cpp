// The public header stands alone as C++, with every export noexcept.
#include "kavel.h"

static_assert(noexcept(kavel_init(nullptr)));
static_assert(noexcept(kavel_install(nullptr, nullptr, nullptr)));
static_assert(noexcept(kavel_list_installed_json()));
