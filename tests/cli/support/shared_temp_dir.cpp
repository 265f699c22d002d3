// The shared test helper, built into the command tests as well.
#include "support/temp_dir.cpp"
