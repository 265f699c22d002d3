// How the command ends: no exception ends it unannounced, and what it
// printed must have reached standard output.
#pragma once

namespace kavel::cli {

// run_command_line, with an escaped exception said in the command's voice
// (status 1) and standard output flushed and checked (status 1, with the
// system's reason, when it could not be written).
int run_to_the_end(int argc, char **argv);

}  // namespace kavel::cli
