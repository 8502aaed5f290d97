// The help texts of gsensorctl, in one place for --help, 'help COMMAND', the
// manual page gsensorctl(1) and the bash completion.
#pragma once

#include <string>
#include <vector>

#include "registry.hpp"

namespace gsensorctl {

struct HelpOption {
    const char *synopsis;  // "--profile FILE", "--quiet, -q"
    const char *text;      // may run on over lines indented to the text column
};

extern const char *const kDescription;
extern const std::vector<HelpOption> kHelpOptions;
extern const std::vector<HelpOption> kEnvironment;
extern const std::vector<HelpOption> kFiles;
extern const char *const kExitStatus;  // without its heading
extern const char *const kExamples;
extern const char *const kSeeAlso;

void printOverview();
void printCommandHelp(const Subcommand &c);

// gsensorctl(1) in man(7) roff, and a bash completion script, from the texts
// above and the registered subcommands.
std::string manualPage();
std::string bashCompletion();

}  // namespace gsensorctl
