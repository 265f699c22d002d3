// The kavel command: the table of commands is command_line/command_table.cpp.
#include "command_line/command_end.h"

int main(int argc, char **argv) {
    return kavel::cli::run_to_the_end(argc, argv);
}
