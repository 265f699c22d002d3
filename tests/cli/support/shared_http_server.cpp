// The shared test helper, built into the command tests as well.
#include "support/http_server.cpp"
