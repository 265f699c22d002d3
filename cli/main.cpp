// The kavel command.
#include "command_line.h"

int main(int argc, char **argv) {
    return kavel::cli::run_command_line(argc, argv);
}
