// The completion scripts written from a description of the command line.
#include "shell/completion.h"

#include <gtest/gtest.h>

namespace kavel::cli {
namespace {

// A small model that still has an option with and without a value, an option with two spellings,
// and arguments of different kinds. The apostrophe in the text for use is there on purpose: zsh
// and fish put descriptions in single quotes, so it must come out as '\''.
completion_model small_model() {
    completion_model model;
    model.global_options = {
        {{"--root"}, "Storage root", true, completes::directory},
        {{"-q", "--quiet"}, "Print errors only", false, completes::nothing},
    };
    // use has an argument but no options, list an option but no argument, and venv both, with a
    // different kind of value for each. An option's value and a command's argument therefore can't
    // be mixed up unnoticed.
    model.commands = {
        {"use", "Make it's version active", {}, completes::installed_version},
        {"list", "List", {{{"--json"}, "JSON", false, completes::nothing}}, completes::nothing},
        {"venv",
         "Create",
         {{{"--python"}, "Version", true, completes::installed_version}},
         completes::directory},
    };
    return model;
}

struct script_case {
    const char *shell;
    // Matched with their indentation, so a change of layout in the generated script means a change
    // here too.
    std::vector<const char *> lines;  // each a whole line of the script
};

// In bash, --root and --python share one skipping line because both take a value, though one is
// global and the other belongs to venv. --quiet and --json take none and so are absent from it.
TEST(completion_script, completes_commands_options_and_values_in_each_shell) {
    const script_case cases[] = {
        {"bash",
         {"complete -F _kavel kavel", "            --root|--python) ((i++)) ;;",
          "        --root) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;",
          "        --python) COMPREPLY=($(compgen -W \"$(_kavel_versions installed)\" -- "
          "\"$cur\")); return ;;",
          "        use) argument=installed ;;", "        list) options+=\" --json\"; argument= ;;",
          "        venv) options+=\" --python\"; argument=directory ;;"}},
        {"zsh",
         {"#compdef kavel", "        'use:Make it'\\''s version active'",
          "        --python) _kavel_versions installed; return ;;",
          "        use) _kavel_versions installed ;;", "            list) compadd -- --json ;;",
          "        venv) _files -/ ;;"}},
        {"fish",
         {"complete -c kavel -l root -x -a '(__fish_complete_directories)' -d 'Storage root'",
          "complete -c kavel -s q -l quiet -d 'Print errors only'",
          "complete -c kavel -n __fish_use_subcommand -a use -d 'Make it'\\''s version active'",
          "complete -c kavel -n '__fish_seen_subcommand_from use' -a '(__kavel_versions "
          "installed)'",
          "complete -c kavel -n '__fish_seen_subcommand_from venv' -l python -x -a "
          "'(__kavel_versions installed)' -d 'Version'"}},
    };
    const completion_model model = small_model();
    for (const script_case &c : cases) {
        SCOPED_TRACE(c.shell);
        // The added newline lets the script's very first line match as well, since the search
        // below wants a newline on both sides.
        const std::string script = "\n" + completion_script(c.shell, model);
        for (const char *line : c.lines)
            EXPECT_NE(script.find("\n" + std::string(line) + "\n"), std::string::npos)
                << line << "\n---\n"
                << script;
    }
}

// An unknown shell is reported by an empty script, which a caller can tell from a real one.
TEST(completion_script, is_empty_for_another_shell) {
    EXPECT_EQ(completion_script("tcsh", small_model()), "");
}

}  // namespace
}  // namespace kavel::cli
