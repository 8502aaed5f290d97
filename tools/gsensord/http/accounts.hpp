// The accounts of the agent: a private file (mode 0600) of lines
// "NAME:ROLE:HASH", HASH a crypt(3) yescrypt hash. Managed with
// `gsensord account ...`; read by the server at start and again whenever the
// file changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/routes.hpp"

namespace gsensord {

struct Account {
    std::string name;
    Role role = Role::ReadOnly;
    std::string hash;
};

// 1..32 of [A-Za-z0-9._-], not starting with '-' or '.'.
bool validAccountName(std::string_view name);

// Reads the accounts file. A file that is missing gives no accounts (true);
// one that group or others may read or write, or that is not a regular file,
// or has a line that is not an account, is refused with a reason in *error.
bool loadAccounts(const std::string &path, std::vector<Account> *accounts, std::string *error);
// Writes the file in one step (a temporary file of mode 0600, renamed).
bool saveAccounts(const std::string &path, const std::vector<Account> &accounts,
                  std::string *error);

// yescrypt with a fresh salt, at a cost that keeps a check to 4 MiB of memory;
// "" when the system cannot hash.
std::string hashPassword(const std::string &password);
// Whether `password` gives `hash`, compared in constant time.
bool verifyPassword(const std::string &password, const std::string &hash);

// Equal contents, in a time that depends on the lengths only.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace gsensord
