/*
 * Generates the completion scripts for bash, zsh and fish from one model of the commands and their
 * options. completion_script picks the generator, which joins fixed shell text with pieces built
 * from the model. Version numbers are not written into a script: its helper function runs kavel
 * again at completion time, with the --root found on the command line. Names from the model go
 * into the bash and zsh case patterns unquoted, so they have to be plain shell words, while
 * summaries and help texts pass through single_quoted.
 */
#include "shell/completion.h"

namespace kavel::cli {
namespace {

// Whatever is not an installed version yields "remote", so callers first make sure that the value
// is one of the two version kinds.
const char *versions_kind(completes what) {
    return what == completes::installed_version ? "installed" : "remote";
}

// The bash script's name for what an argument completes to.
std::string word_for(completes what) {
    // The bash script assigns these words to its argument variable and matches them in its last
    // case, so both places must take them from here. The empty text for nothing matches none of
    // the patterns.
    switch (what) {
        case completes::installed_version:
            return "installed";
        case completes::release:
            return "remote";
        case completes::directory:
            return "directory";
        case completes::command_name:
            return "command";
        case completes::shell_name:
            return "shell";
        case completes::nothing:
            break;
    }
    return "";
}

bool is_version(completes what) {
    return what == completes::installed_version || what == completes::release;
}

std::string joined(const std::vector<std::string> &words, const char *separator = " ") {
    std::string out;
    // The separator goes in only once there is text before it: "-h" and "--help" joined with "|"
    // give "-h|--help", which serves as a case pattern.
    for (const std::string &word : words) out += (out.empty() ? "" : separator) + word;
    return out;
}

std::vector<std::string> option_names(const std::vector<completion_option> &options) {
    std::vector<std::string> names;
    for (const completion_option &option : options)
        names.insert(names.end(), option.names.begin(), option.names.end());
    return names;
}

std::vector<std::string> command_names(const completion_model &model) {
    std::vector<std::string> names;
    for (const completion_command &command : model.commands) names.push_back(command.name);
    return names;
}

// Options of every command that take a value, with what the value is.
std::vector<completion_option> value_options(const completion_model &model) {
    // Global options come first, and an option shared by several commands appears several times.
    // In the bash and zsh scripts the first matching case branch wins, so options of the same name
    // should complete to the same kind of value.
    std::vector<completion_option> found;
    auto add = [&](const std::vector<completion_option> &options) {
        for (const completion_option &option : options)
            if (option.takes_value) found.push_back(option);
    };
    add(model.global_options);
    for (const completion_command &command : model.commands) add(command.options);
    return found;
}

// Text inside single quotes, for all three shells.
std::string single_quoted(const std::string &text) {
    // A single quote cannot be escaped within single quotes, so the text is closed, an escaped
    // quote added, and the text opened again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns a single statement without a terminator, because callers add either "; return ;;" or "
// ;;". The version list is a command substitution that the user's shell runs at each completion.
std::string bash_reply(completes what, const completion_model &model) {
    switch (what) {
        case completes::installed_version:
        case completes::release:
            return "COMPREPLY=($(compgen -W \"$(_kavel_versions " +
                   std::string(versions_kind(what)) + ")\" -- \"$cur\"))";
        case completes::directory:
            return "COMPREPLY=($(compgen -d -- \"$cur\"))";
        case completes::command_name:
            return "COMPREPLY=($(compgen -W \"" + joined(command_names(model)) + "\" -- \"$cur\"))";
        case completes::shell_name:
            return "COMPREPLY=($(compgen -W \"bash zsh fish\" -- \"$cur\"))";
        case completes::nothing:
            break;
    }
    return "COMPREPLY=()";
}

std::string bash_script(const completion_model &model) {
    const std::vector<completion_option> valued = value_options(model);
    std::vector<std::string> valued_names = option_names(valued);
    const std::string global = joined(option_names(model.global_options));

    // The helper looks for --root again, so that the versions come from the storage root the user
    // is typing about. An empty root array expands to no words at all, and errors are discarded so
    // that they do not disturb the prompt.
    std::string out =
        "# bash completion for kavel, written by `kavel completion bash`\n"
        "_kavel_versions() {\n"
        "    local root=() i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        [[ ${COMP_WORDS[i]} == --root ]] && root=(--root \"${COMP_WORDS[i + 1]}\")\n"
        "    done\n"
        "    command kavel \"${root[@]}\" completion bash --versions \"$1\" 2>/dev/null\n"
        "}\n\n"
        "_kavel() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        "    local command= i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n";
    // In "kavel --root /x use" this branch steps over /x, so that use is taken as the command. It
    // must stand before the "-*" branch, which would match --root first. With no names the pattern
    // would be empty, a syntax error in the script, hence the test.
    if (!valued_names.empty()) out += "            " + joined(valued_names, "|") + ") ((i++)) ;;\n";
    out +=
        "            -*) ;;\n"
        "            *) command=${COMP_WORDS[i]}; break ;;\n"
        "        esac\n"
        "    done\n"
        "    case $prev in\n";
    // When the word before the cursor is an option that takes a value, only that value is
    // completed, and the return skips the command's own options and argument.
    for (const completion_option &option : valued)
        out += "        " + joined(option.names, "|") + ") " + bash_reply(option.value, model) +
               "; return ;;\n";
    // Until a command has been typed, its names and the global options are offered together. The
    // options variable starts with the global ones, to which each command's branch adds its own.
    out +=
        "    esac\n"
        "    local options=\"" +
        global +
        "\" argument=\n"
        "    case $command in\n"
        "        '') COMPREPLY=($(compgen -W \"" +
        joined(command_names(model)) + " " + global + "\" -- \"$cur\")); return ;;\n";
    // A command c with the option --o and a release as argument becomes: c) options+=" --o";
    // argument=remote ;; where the space inside the quotes separates --o from the global options.
    for (const completion_command &command : model.commands) {
        out += "        " + command.name + ")";
        if (!command.options.empty())
            out += " options+=\" " + joined(option_names(command.options)) + "\";";
        out += " argument=" + word_for(command.argument) + " ;;\n";
    }
    // A word that starts with a dash is completed from the options and returns before the argument
    // is considered.
    out +=
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case $argument in\n";
    // A new kind of value has to be added to this list as well as to word_for and bash_reply, or
    // the bash script has no branch for it.
    for (completes what : {completes::installed_version, completes::release, completes::directory,
                           completes::command_name, completes::shell_name})
        out += "        " + word_for(what) + ") " + bash_reply(what, model) + " ;;\n";
    out +=
        "    esac\n"
        "}\n\n"
        "complete -F _kavel kavel\n";
    return out;
}

// Command names come from the array commands, which _kavel declares before any of these replies
// run, so no model is needed here. The ":" is the shell's command that does nothing.
std::string zsh_reply(completes what) {
    switch (what) {
        case completes::installed_version:
        case completes::release:
            return std::string("_kavel_versions ") + versions_kind(what);
        case completes::directory:
            return "_files -/";
        case completes::command_name:
            return "_describe command commands";
        case completes::shell_name:
            return "compadd bash zsh fish";
        case completes::nothing:
            break;
    }
    return ":";
}

std::string zsh_script(const completion_model &model) {
    const std::vector<completion_option> valued = value_options(model);
    // zsh counts words from 1 with kavel itself as the first, so the loops start at 2 where those
    // of bash start at 1. The (f) flag splits the helper's output at line feeds, one version per
    // line.
    std::string out =
        "#compdef kavel\n"
        "# zsh completion for kavel, written by `kavel completion zsh`\n\n"
        "_kavel_versions() {\n"
        "    local -a root versions\n"
        "    local i\n"
        "    for (( i = 2; i < CURRENT; i++ )); do\n"
        "        [[ ${words[i]} == --root ]] && root=(--root ${words[i+1]})\n"
        "    done\n"
        "    versions=(${(f)\"$(command kavel $root completion zsh --versions $1 2>/dev/null)\"})\n"
        "    compadd -a versions\n"
        "}\n\n"
        "_kavel() {\n"
        "    local -a commands\n"
        "    commands=(\n";
    // _describe splits each entry at the first colon into name and description, so a command name
    // must not contain one.
    for (const completion_command &command : model.commands)
        out += "        " + single_quoted(command.name + ":" + command.summary) + "\n";
    out +=
        "    )\n"
        "    local command= i\n"
        "    for (( i = 2; i < CURRENT; i++ )); do\n"
        "        case ${words[i]} in\n";
    // Steps over the value of an option, as in the bash script, and likewise has to come before
    // the "-*" branch.
    if (!valued.empty())
        out += "            " + joined(option_names(valued), "|") + ") (( i++ )) ;;\n";
    out +=
        "            -*) ;;\n"
        "            *) command=${words[i]}; break ;;\n"
        "        esac\n"
        "    done\n"
        "    case ${words[CURRENT-1]} in\n";
    for (const completion_option &option : valued)
        out += "        " + joined(option.names, "|") + ") " + zsh_reply(option.value) +
               "; return ;;\n";
    const std::string global = joined(option_names(model.global_options));
    // The "--" ends compadd's own options, so that names such as --root are taken as candidates.
    out +=
        "    esac\n"
        "    if [[ -z $command ]]; then\n"
        "        if [[ $PREFIX == -* ]]; then compadd -- " +
        global +
        "; else _describe command commands; fi\n"
        "        return\n"
        "    fi\n"
        "    if [[ $PREFIX == -* ]]; then\n"
        "        case $command in\n";
    // Only the options of the command itself are listed here. The compadd after the case adds the
    // global ones for every command, so a command without options needs no branch.
    for (const completion_command &command : model.commands)
        if (!command.options.empty())
            out += "            " + command.name + ") compadd -- " +
                   joined(option_names(command.options)) + " ;;\n";
    out +=
        "        esac\n"
        "        compadd -- " +
        global +
        "\n"
        "        return\n"
        "    fi\n"
        "    case $command in\n";
    for (const completion_command &command : model.commands)
        if (command.argument != completes::nothing)
            out += "        " + command.name + ") " + zsh_reply(command.argument) + " ;;\n";
    // zsh loads the file as the body of _kavel, so the first completion runs this text. Without
    // the final call it would only define the functions, and that first completion would offer
    // nothing.
    out +=
        "    esac\n"
        "}\n\n"
        "_kavel \"$@\"\n";
    return out;
}

// An empty condition makes the option available everywhere, which is how the global ones are
// written.
std::string fish_option(const completion_option &option, const std::string &condition) {
    std::string line = "complete -c kavel";
    if (!condition.empty()) line += " -n " + single_quoted(condition);
    // fish takes names without their dashes: "--root" becomes " -l root" and "-q" becomes " -s q".
    for (const std::string &name : option.names)
        line += name.starts_with("--") ? " -l " + name.substr(2) : " -s " + name.substr(1);
    if (option.takes_value) {
        // -x means that a value is required and that file names are not offered. Kinds other than
        // directories and versions get it without a list of candidates.
        if (option.value == completes::directory)
            line += " -x -a '(__fish_complete_directories)'";
        else if (is_version(option.value))
            line += std::string(" -x -a '(__kavel_versions ") + versions_kind(option.value) + ")'";
        else
            line += " -x";
    }
    return line + " -d " + single_quoted(option.help) + "\n";
}

std::string fish_script(const completion_model &model) {
    // commandline -opc gives the words before the cursor. When --root is found, root holds two
    // elements, the option and its value; otherwise it is empty and adds no argument. The last
    // line turns file names off for kavel as a whole, so directories have to be asked for
    // explicitly.
    std::string out =
        "# fish completion for kavel, written by `kavel completion fish`\n"
        "function __kavel_versions\n"
        "    set -l words (commandline -opc)\n"
        "    set -l root\n"
        "    for i in (seq (count $words))\n"
        "        if test \"$words[$i]\" = --root\n"
        "            set root --root $words[(math $i + 1)]\n"
        "        end\n"
        "    end\n"
        "    command kavel $root completion fish --versions $argv[1] 2>/dev/null\n"
        "end\n\n"
        "complete -c kavel -f\n";
    for (const completion_option &option : model.global_options) out += fish_option(option, "");
    // __fish_use_subcommand holds only while no command word has been typed, so the names are not
    // offered again after one.
    for (const completion_command &command : model.commands)
        out += "complete -c kavel -n __fish_use_subcommand -a " + command.name + " -d " +
               single_quoted(command.summary) + "\n";
    for (const completion_command &command : model.commands) {
        // Limits a command's options and argument to lines on which that command already appears.
        const std::string condition = "__fish_seen_subcommand_from " + command.name;
        for (const completion_option &option : command.options)
            out += fish_option(option, condition);
        std::string arguments;
        switch (command.argument) {
            case completes::installed_version:
            case completes::release:
                arguments =
                    std::string("(__kavel_versions ") + versions_kind(command.argument) + ")";
                break;
            case completes::directory:
                arguments = "(__fish_complete_directories)";
                break;
            case completes::command_name:
                arguments = joined(command_names(model));
                break;
            case completes::shell_name:
                arguments = "bash zsh fish";
                break;
            case completes::nothing:
                break;
        }
        // The single quotes keep a text such as (__kavel_versions remote) from running when the
        // script is loaded; fish evaluates it at each completion. A command that takes no argument
        // gets no line.
        if (!arguments.empty())
            out += "complete -c kavel -n " + single_quoted(condition) + " -a " +
                   single_quoted(arguments) + "\n";
    }
    return out;
}

}  // namespace

std::string completion_script(const std::string &shell, const completion_model &model) {
    if (shell == "bash") return bash_script(model);
    if (shell == "zsh") return zsh_script(model);
    if (shell == "fish") return fish_script(model);
    // An unknown shell name gives an empty text, which a caller can tell from a script because
    // none of the three is ever empty.
    return {};
}

}  // namespace kavel::cli
