// The help of gsensorctl: the overview of --help, one subcommand's help, and
// the manual page and bash completion generated from the same texts.
#include "help.hpp"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "ipmi/names.hpp"
#include "registry.hpp"

namespace gsensorctl {

// The help texts: 'gsensorctl --help' and the manual page (manual.cpp) both
// come from these and from the subcommands' registrations.
const char *const kDescription =
    "Queries and commands of libgsensor. Runs on the built-in virtual server unless\n"
    "--profile, --sdr-dump or --lan says otherwise. Each run starts from the profile:\n"
    "what a command changes on the virtual BMC (power limit, fan and restore policy,\n"
    "power-capping records) is gone in the next run unless --state FILE keeps it.\n";

// The manual page and the completion script parse these synopses, so their form matters: a single
// blank before a value, a comma between two spellings, and the word FILE where file names should
// be completed. Continuation lines carry 24 blanks to meet the text column of printOverview();
// joined() removes them for the manual.
const std::vector<HelpOption> kHelpOptions = {
    {"--profile FILE", "server profile for the virtual platform"},
    {"--sdr-dump FILE",
     "replay an SDR dump ('ipmitool sdr dump', 'sdr --raw') as the\n"
     "                        virtual server's repository (readings 0 until a profile sets them)"},
    {"--state FILE",
     "keep the virtual BMC's changed state in FILE between runs\n"
     "                        (read after the profile, written back private and atomically)"},
    {"--lan HOST[:PORT]", "a real BMC over IPMI LAN 2.0 (FreeIPMI), port 623 unless given"},
    {"--user NAME", "LAN user name (default: the null user)"},
    {"--privilege LEVEL",
     "user, operator or admin (default: the least the command\n"
     "                        needs: user for queries, operator for sets, admin for\n"
     "                        cold-reset)"},
    {"--cipher N",
     "cipher suite ID that FreeIPMI supports: 1-3, 6-8, 11-12,\n"
     "                        15-17 (default 3)"},
    {"--allow-unauthenticated",
     "also accept cipher suite 0: no authentication, no\n"
     "                        integrity, no encryption"},
    {"--timeout MS", "session timeout in milliseconds, 100..600000 (default 5000)"},
    {"--password-file FILE",
     "LAN password from the first line of FILE; otherwise the\n"
     "                        environment variable GSENSOR_IPMI_PASSWORD. Never on the command "
     "line."},
    {"--no-cache",
     "--lan: read the SDR repository from the BMC, keep no copy; ask the BMC\n"
     "                        again for every reading, also one it just said it lacks"},
    {"--flush-cache",
     "--lan: drop the cached SDR repository of this BMC first\n"
     "                        (cache: $XDG_CACHE_HOME/gsensor or ~/.cache/gsensor)"},
    {"--json", "one JSON document on standard output instead of text, errors included"},
    {"--csv", "tables as CSV (RFC 4180) instead of aligned columns"},
    {"--quiet, -q", "no progress line while the SDR repository is read over LAN"},
    {"--verbose, -v", "show the library's diagnostic lines on stderr; more columns"},
    {"--help, -h", "this text; 'gsensorctl COMMAND --help' for one command"},
};

// --help prints these line breaks as they stand, while the manual page joins the lines into one
// paragraph.
const char *const kExitStatus =
    "Exit status: the library's status (0 ok, 1 failed, 2 size mismatch, 3 completion\n"
    "code, 4 invalid argument, 5 invalid request, 11 out of range); 64 bad usage,\n"
    "65 no such sensor, 66 unreadable input (profile, SDR dump, state or password file),\n"
    "69 BMC unreachable or LAN support not built, 74 write error, 78 LAN user or\n"
    "password refused before any exchange (empty or longer than 20 bytes, password\n"
    "file open to others), 79 a command that no BMC answers, refused under --lan,\n"
    "76 an OEM request the BMC does not serve (psu inventory answered by no supply).\n"
    "With --json an error is a JSON object too, with \"error\" and \"status\", and the\n"
    "same exit status.\n";

// Both outputs keep the line breaks and the aligned columns; the manual page does so by switching
// filling off around this text.
const char *const kExamples =
    "Examples:\n"
    "  gsensorctl sensors --type temperature,fan         readings of some sensor types\n"
    "  gsensorctl --csv sensors --thresholds             the overview as CSV, thresholds too\n"
    "  gsensorctl sensor P1_TEMP_SENS                    one sensor in detail\n"
    "  gsensorctl --state bmc.state power limit set --limit 350\n"
    "  gsensorctl --sdr-dump customer.sdr sensors        a server replayed from its dump\n"
    "  GSENSOR_IPMI_PASSWORD=... gsensorctl --lan bmc1.example.net --user admin sensors\n";

const char *const kSeeAlso =
    "gsensor-sim-export writes an ipmi_sim set-up of a server profile, to try --lan.\n";

void printOverview() {
    std::printf("Usage: gsensorctl [OPTIONS] COMMAND [ARGS]\n\n%s\nCommands:\n", kDescription);
    // A summary that runs over one line is printed with its own breaks, so it has to bring its own
    // indentation; the manual page joins it instead.
    for (const Subcommand *c : subcommands())
        std::printf("  %-15s %s\n", c->name, c->summary);
    // main() handles the word help itself, so its row is written by hand here, as it is in
    // manualPage() and bashCompletion().
    std::printf("  %-15s %s\n\nOptions (anywhere on the line):\n", "help",
                "help [COMMAND]: show help");
    // Two blanks, 21 for the synopsis and one more put the text at column 24. A longer synopsis,
    // such as the 23 characters of --allow-unauthenticated, pushes its text to the right and is
    // not cut.
    for (const HelpOption &o : kHelpOptions)
        std::printf("  %-21s %s\n", o.synopsis, o.text);
    std::printf("\n%s\n%s\n%s", kExitStatus, kExamples, kSeeAlso);
}

void printCommandHelp(const Subcommand &c) {
    std::printf("Usage: gsensorctl [OPTIONS] %s\n\n%s\n", c.usage, c.summary);
    // The help of a subcommand must be a string, never null, because its first character is read;
    // an empty one means that usage and summary say it all.
    if (c.help[0] != '\0')
        std::printf("\n%s\n", c.help);
}

namespace {

// roff text: backslashes escaped, '-' as a minus sign, no line starting with
// a control character.
std::string roff(const std::string &text) {
    std::string out;
    // The start of the text counts as a line start, so the result can safely be placed right after
    // a newline.
    bool lineStart = true;
    for (char c : text) {
        // The zero-width \& goes in front, so that the dot or quote is printed and not read as a
        // request: "a\n.b-c" becomes "a\n\&.b\-c".
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// A help text whose continuation lines are indented to a column: one line.
std::string joined(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            // Only blanks are skipped, and the newline with all blanks after it becomes a single
            // blank: "command\n   needs" gives "command needs". A newline at the very end would
            // leave a trailing blank, so callers strip it first where the text has one.
            while (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Text up to its first line "Examples:" (or all of it), and the example lines.
std::string withoutTrailingNewline(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string optionNames(const std::string &synopsis) {
    // "--quiet, -q" -> "--quiet -q"; "--profile FILE" -> "--profile"
    std::string out, word;
    bool first = true;
    // The loop runs one step past the end and sees a blank there, which flushes the last word. In
    // "--quiet, -q" the comma ends --quiet, the blank after it finds an empty word, and the extra
    // step ends -q.
    for (size_t i = 0; i <= synopsis.size(); ++i) {
        char c = i < synopsis.size() ? synopsis[i] : ' ';
        if (c == ' ' || c == ',') {
            // Words without a leading dash are value placeholders such as FILE and are dropped.
            if (!word.empty() && word[0] == '-') {
                out += (first ? "" : " ") + word;
                first = false;
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

// Judges by form alone: a blank and no comma means a value. "--profile FILE" takes one, "--json"
// has no blank, and the blank in "--quiet, -q" only separates spellings. An option with both a
// short spelling and a value would therefore count as taking none.
bool takesValue(const std::string &synopsis) {
    const size_t blank = synopsis.find(' ');
    return blank != std::string::npos && synopsis.find(',') == std::string::npos;
}

}  // namespace

// Requests work only at the start of a line, so each piece appended here ends with a newline. Text
// from the shared help strings goes through roff(); literal text in this function has to be
// escaped by hand.
std::string manualPage() {
    std::string m;
    m += ".\\\" gsensorctl(1), generated from the help texts of gsensorctl.\n";
    m += ".TH GSENSORCTL 1 \"\" \"gsensor\" \"User Commands\"\n";
    m += ".SH NAME\ngsensorctl \\- sensors and power management of a BMC through libgsensor\n";
    m += ".SH SYNOPSIS\n.B gsensorctl\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n";
    m += ".SH DESCRIPTION\n" + roff(withoutTrailingNewline(kDescription)) + "\n";
    m += ".SH COMMANDS\n";
    for (const Subcommand *c : subcommands()) {
        // The .B request and the tag of .TP end with their line, so the usage is joined into one
        // line before it is escaped.
        m += ".TP\n.B " + roff(joined(c->usage)) + "\n" + roff(joined(c->summary)) + "\n";
        // .IP keeps the help under the indentation of its command, and .nf to .fi preserves its
        // line breaks.
        if (c->help[0] != '\0')
            m += ".IP\n.nf\n" + roff(withoutTrailingNewline(c->help)) + "\n.fi\n";
    }
    m += ".TP\n.B help [COMMAND]\nthe overview, or one command's help\n";
    m += ".SH OPTIONS\nOptions may stand anywhere on the line; a command's own options "
         "after its name.\n";
    for (const HelpOption &o : kHelpOptions)
        m += ".TP\n.B " + roff(o.synopsis) + "\n" + roff(joined(o.text)) + "\n";
    // The final newline goes first, since joined() would turn it into a trailing blank.
    m += ".SH EXIT STATUS\n" + roff(joined(withoutTrailingNewline(kExitStatus))) + "\n";
    m += ".SH ENVIRONMENT\n"
         ".TP\n.B GSENSOR_IPMI_PASSWORD\nthe LAN password when no \\-\\-password\\-file is "
         "given\n"
         ".TP\n.B GSENSOR_PROFILE_DIR\na directory whose default.profile replaces the built-in "
         "server\n";
    m += ".SH EXAMPLES\n.nf\n" + roff(withoutTrailingNewline(kExamples)) + "\n.fi\n";
    m += ".SH SEE ALSO\n" + roff(withoutTrailingNewline(kSeeAlso)) +
         "\n.PP\n.BR ipmitool (1),\n.BR ipmi_sim (1)\n";
    return m;
}

// Collects word lists and case patterns from the help texts and the registry, then writes the
// script around them. Names are inserted without shell quoting, so they must hold no characters
// special to bash.
std::string bashCompletion() {
    std::string commands, globals, valueGlobals, fileGlobals;
    for (const Subcommand *c : subcommands())
        commands += std::string(commands.empty() ? "" : " ") + c->name;
    for (const HelpOption &o : kHelpOptions) {
        const std::string names = optionNames(o.synopsis);
        globals += (globals.empty() ? "" : " ") + names;
        if (takesValue(o.synopsis)) {
            // takesValue() admits no comma, so names is one word here and fits a case pattern, as
            // in "--profile|--sdr-dump".
            valueGlobals += (valueGlobals.empty() ? "" : "|") + names;
            const std::string syn = o.synopsis;
            // The search is case-sensitive: the FILE placeholder counts, the "file" within
            // --password-file does not.
            if (syn.find("FILE") != std::string::npos)
                fileGlobals += (fileGlobals.empty() ? "" : "|") + names;
        }
    }
    std::string perCommand, valueOptions;
    // The value options of all subcommands share one pattern, because the script needs it before
    // it knows the command. A name registered by two commands appears twice, which a case pattern
    // allows.
    for (const Subcommand *c : subcommands()) {
        std::string opts;
        for (const Option &o : c->options) {
            opts += std::string(opts.empty() ? "" : " ") + "--" + o.name;
            if (o.takesValue)
                valueOptions += std::string(valueOptions.empty() ? "" : "|") + "--" + o.name;
        }
        // A command without options gets no branch; opts then stays empty in the script and only
        // the global options are offered.
        if (!opts.empty())
            perCommand += "        " + std::string(c->name) + ") opts=\"" + opts + "\" ;;\n";
    }
    // Sensor type names as --type takes them: lower case, without blanks.
    std::string types;
    // Entry 0 of the table is left out of the suggestions.
    for (size_t c = 1; c < gsensor::names::kSensorTypeNameCount; ++c) {
        std::string t;
        // Hyphens and slashes go as well as blanks, so "Slot / Connector" would become
        // slotconnector. The cast to unsigned char is needed because tolower() is undefined for
        // other negative values than EOF.
        for (const char *p = gsensor::names::kSensorTypeNames[c]; *p != '\0'; ++p)
            if (*p != ' ' && *p != '-' && *p != '/')
                t += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        types += (types.empty() ? "" : " ") + t;
    }

    std::string b;
    b += "# bash completion for gsensorctl, generated from its help texts.\n";
    b += "_gsensorctl() {\n";
    b += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
    b += "    local commands=\"" + commands + "\"\n";
    b += "    local globals=\"" + globals + "\"\n";
    b += "    COMPREPLY=()\n";
    // The first matching branch wins, so the options with suggestions of their own must precede
    // the general value pattern, which also contains --privilege and the file options.
    b += "    case $prev in\n";
    b += "        " + fileGlobals + "|--raw) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    b += "        --privilege) COMPREPLY=($(compgen -W \"user operator admin\" -- \"$cur\")); "
         "return ;;\n";
    b += "        --type) COMPREPLY=($(compgen -W \"" + types + "\" -- \"$cur\")); return ;;\n";
    // For the remaining value options the script returns with COMPREPLY empty, so that no option
    // or command is offered where a value belongs.
    b += "        " + valueGlobals + (valueOptions.empty() ? "" : "|" + valueOptions) +
         ") return ;;\n";
    b += "    esac\n";
    b += "    local cmd= i\n";
    // Finds the command among the words before the cursor. With "--lan bmc1 sensors" the first
    // word matches the value pattern and moves i past bmc1, so sensors is taken as the command and
    // not the host.
    b += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    b += "        case ${COMP_WORDS[i]} in\n";
    b += "            " + valueGlobals + (valueOptions.empty() ? "" : "|" + valueOptions) +
         ") ((i++)) ;;\n";
    b += "            -*) ;;\n";
    b += "            *) cmd=${COMP_WORDS[i]}; break ;;\n";
    b += "        esac\n";
    b += "    done\n";
    b += "    local opts=\n";
    b += "    case $cmd in\n";
    // No command yet: a dash asks for global options, anything else for a command.
    b += "        '') if [[ $cur == -* ]]; then\n";
    b += "                COMPREPLY=($(compgen -W \"$globals\" -- \"$cur\"))\n";
    b += "            else\n";
    b += "                COMPREPLY=($(compgen -W \"$commands help\" -- \"$cur\"))\n";
    b += "            fi\n";
    b += "            return ;;\n";
    b += "        help) COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")); return ;;\n";
    // These branches only set opts and do not return, so control reaches the last line of the
    // function, which offers them together with the global options.
    b += perCommand;
    b += "    esac\n";
    b += "    [[ $cur == -* ]] && COMPREPLY=($(compgen -W \"$globals $opts\" -- \"$cur\"))\n";
    b += "}\n";
    b += "complete -F _gsensorctl gsensorctl\n";
    return b;
}

}  // namespace gsensorctl
