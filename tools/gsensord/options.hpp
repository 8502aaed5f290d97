// What gsensord's command line and its account subcommand share.
#pragma once

#include <string>

namespace gsensord {

// The directory of the agent's own files (certificate, key, accounts, UUID):
// /var/lib/gsensord for root, $XDG_STATE_HOME/gsensord or
// ~/.local/state/gsensord otherwise.
std::string defaultStateDirectory();
// Creates `dir` (and its parents) with mode 0700 where missing.
bool makeStateDirectory(const std::string &dir, std::string *error);

// `gsensord account add|remove|list|passwd ...`: argv from the word "account".
int accountCommand(int argc, char **argv);

}  // namespace gsensord
