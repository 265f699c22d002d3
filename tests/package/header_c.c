/* The public header stands alone as C99. */
#include "kavel.h"

static ProgressCallback header_callback_type_is_usable;
int kavel_header_compiles_as_c(void) {
    return header_callback_type_is_usable == 0;
}
