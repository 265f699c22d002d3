/*
 * Holds the fixed help texts and renders the parser's own help, for the screen and as roff for
 * help2man. manual_sections takes its order from the command table, finds the parser's subcommand
 * of the same name, renders it with help_text and escapes the result with roff_text before
 * wrapping it in a no-fill block.
 */
#include "shell/help_text.h"

#include <CLI/CLI.hpp>

#include "command_line/command_table.h"

namespace kavel::cli {
namespace {

// Text for a no-fill block of a manual page: backslashes and the control
// characters at the start of a line escaped.
std::string roff_text(const std::string &text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        // roff takes a dot or a quote in the first column as the start of a request, even in a
        // no-fill block. The zero-width \& in front turns it into text: ".nf" at the start of a
        // line becomes "\&.nf", while the dot in "a.b" is left alone.
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        // A backslash would start a roff escape; \e prints one instead.
        if (c == '\\')
            out += "\\e";
        else
            out += c;
        // Only a line feed sets this, so a dot after indentation is not escaped; roff does not
        // read it as a request there.
        line_start = c == '\n';
    }
    return out;
}

}  // namespace

const char *help_footer() {
    // help2man makes the ENVIRONMENT section of the manual page from this.
    return "Run 'kavel help COMMAND' for the options of one command.\n"
           "\n"
           "Environment:\n"
           "  KAVEL_ROOT            The storage root when --root is not given; a leading ~/ is\n"
           "                        the home directory, a relative path is taken from here\n"
           "  KAVEL_PYTHON_MIRROR   An origin (http://host:port/prefix) to list releases and\n"
           "                        download archives and digests from, instead of\n"
           "                        https://www.python.org; see the README for what it serves\n"
           "  KAVEL_HTTP_TIMEOUT    Seconds a connection may take to open, and a transfer may go\n"
           "                        without a byte, before it fails (default 30)\n"
           "  KAVEL_REQUIRE_DIGEST  1: refuse an archive that no published SHA-256 vouches for\n"
           "  KAVEL_REQUIRE_SIGNATURE\n"
           "                        1: refuse an archive without a valid Sigstore signature\n"
           "  KAVEL_SIGSTORE_TRUST_ROOT\n"
           "                        A Sigstore trusted_root.json to check signatures against\n"
           "                        instead of the public one built in\n"
           "  SSL_CERT_FILE, SSL_CERT_DIR\n"
           "                        The certificates HTTPS servers are checked against\n"
           "  http_proxy, https_proxy, HTTPS_PROXY, no_proxy, NO_PROXY\n"
           "                        Proxies, as libcurl reads them\n"
           "  NO_COLOR              When set, whatever its value: no colours\n"
           "  TERM                  dumb: no escape sequences; a redrawn line is blanked\n"
           "  COLUMNS               The width of the progress line when the terminal tells none\n"
           "  HOME                  Where the default storage root ~/.quendrel-kavel is";
}

const char *install_help_footer() {
    return "What is installed is python.org's Windows x86-64 embeddable package of the\n"
           "version: python.exe, its DLLs and a zipped standard library. It\n"
           "does not run natively on Linux: it serves to prepare Windows bundles and\n"
           "installers, or to run under Wine. Archives stay in the storage root's downloads\n"
           "directory, so a reinstall needs no network; kavel clean removes them.";
}

// Asked of the formatter, since the parent's help() would describe the
// selected subcommand, which is "help" itself.
std::string help_text(const CLI::App &app, const CLI::App *subcommand) {
    // Null asks for the help of the whole command.
    if (!subcommand)
        return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    // The parent's name goes in front so that the usage line reads as the user types it, "kavel
    // install" and not "install".
    return subcommand->get_formatter()->make_help(
        subcommand, app.get_name() + " " + subcommand->get_name(), CLI::AppFormatMode::Normal);
}

std::string manual_sections(const CLI::App &app) {
    // help2man takes a name in brackets as the section that the text after it belongs to.
    std::string out = "[COMMANDS]\n";
    for (const command &entry : command_table()) {
        // The empty filter makes CLI11 return every defined subcommand, where the call without an
        // argument returns the parsed ones. A table entry with no subcommand of its name adds
        // nothing. The closing .fi must begin a line to count as a request, so the help text has
        // to end in a line feed.
        for (const CLI::App *described : app.get_subcommands({}))
            if (described->get_name() == entry.name)
                out += ".SS \"kavel " + described->get_name() + "\"\n.nf\n" +
                       roff_text(help_text(app, described)) + ".fi\n";
    }
    return out;
}

}  // namespace kavel::cli
