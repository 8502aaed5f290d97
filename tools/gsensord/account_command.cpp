// gsensord account: the accounts file managed from the BMC's shell.
#include <fcntl.h>
#include <getopt.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "http/accounts.hpp"
#include "options.hpp"
#include "tool_common.hpp"

namespace gsensord {
namespace {

using gsensor::tools::complain;
using gsensor::tools::kExitNoInput;
using gsensor::tools::kExitUsage;
using gsensor::tools::usageError;

// Both bounds are inclusive and compared with std::string::size(), so they count bytes: a letter
// that UTF-8 writes in two bytes counts twice.
constexpr size_t kMinPassword = 8;
constexpr size_t kMaxPassword = 128;
// Exit status for whatever cannot be made or written: the state directory, the lock, a hash or the
// new accounts file.
constexpr int kAccountExitCantCreate = 73;

const char kUsage[] =
    "usage: gsensord account add NAME [--role ROLE] [--password-file FILE]\n"
    "       gsensord account passwd NAME [--password-file FILE]\n"
    "       gsensord account remove NAME\n"
    "       gsensord account list\n"
    "  ROLE: ReadOnly (default), Operator or Administrator\n"
    "  common options: --accounts FILE (default STATE-DIR/accounts), --state-dir DIR\n"
    "  The password is the first line of --password-file (a file only its owner may\n"
    "  read), or of standard input; on a terminal it is asked twice without echo.\n";

// Reads one byte at a time so that nothing after the newline is taken from the descriptor; with a
// larger read the first of two calls on standard input could swallow the second line. End of input
// ends the line as a newline does, so an empty input gives an empty line and true; false means
// that read() failed.
bool readLine(int fd, std::string *line) {
    line->clear();
    char c;
    ssize_t n;
    while ((n = read(fd, &c, 1)) == 1 && c != '\n')
        line->push_back(c);
    // A file written with CR LF line ends would otherwise give a password ending in an invisible
    // CR. One CR is dropped, no more.
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return n >= 0;
}

// Asks on stderr, which keeps standard output free for results, and reads the answer from standard
// input with echo off.
std::string prompt(const char *text) {
    std::fputs(text, stderr);
    termios old{};
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away input typed before the prompt appeared, so stray keys do not
        // become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    readLine(STDIN_FILENO, &line);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        // With echo off the user's Enter did not move the cursor, so the line is ended here.
        std::fputs("\n", stderr);
    }
    return line;
}

// Takes the password from the file if one is named, else from the terminal, else from the first
// line of standard input. Returns 0 or an exit status. After a failure *password has been wiped or
// was never filled, so the caller has to wipe it only after a 0.
int readNewPassword(const std::string &file, std::string *password) {
    if (!file.empty()) {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // The checks use the open descriptor, not the path, so they apply to the very file that is
        // read below.
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                close(fd);
            complain("cannot read the password file " + file);
            return kExitNoInput;
        }
        // 077 covers the read, write and execute bits of group and others: mode 0640 leaves 040
        // and is refused, 0600 leaves 0 and passes.
        if ((st.st_mode & 077) != 0) {
            close(fd);
            complain(file + ": group or others may read it; chmod 600 it");
            return kExitNoInput;
        }
        readLine(fd, password);
        close(fd);
    } else if (isatty(STDIN_FILENO) == 1) {
        *password = prompt("New password: ");
        std::string again = prompt("Again: ");
        const bool same = again == *password;
        // The second copy is wiped whether or not it matched, which is why the comparison is
        // stored first.
        gsensor::tools::wipe(&again);
        if (!same) {
            gsensor::tools::wipe(password);
            complain("the passwords differ");
            return kExitUsage;
        }
    } else {
        readLine(STDIN_FILENO, password);
    }
    // The length is checked here for all three sources. A 7-byte password is wiped and refused
    // with the usage status; one of 8 bytes passes.
    if (password->size() < kMinPassword || password->size() > kMaxPassword) {
        gsensor::tools::wipe(password);
        complain("a password has 8 to 128 characters");
        return kExitUsage;
    }
    return 0;
}

}  // namespace

// Checks the words and options first, then takes the lock, loads the whole list, changes it in
// memory and saves it whole. Up to the lock each error returns directly; once the list is loaded,
// a failed change sets rc, which skips the save but still reaches the close of the lock. argv[0]
// is skipped, so the verb is the first word after it.
int accountCommand(int argc, char **argv) {
    // The codes start at 256, above every character value, so that none can be taken for a short
    // option such as 'h'.
    enum { kOptRole = 256, kOptAccounts, kOptStateDir, kOptPasswordFile };
    static const option kOptions[] = {
        {"role", required_argument, nullptr, kOptRole},
        {"accounts", required_argument, nullptr, kOptAccounts},
        {"state-dir", required_argument, nullptr, kOptStateDir},
        {"password-file", required_argument, nullptr, kOptPasswordFile},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string roleText, accountsPath, stateDir, passwordFile;
    bool roleGiven = false;
    // getopt's own messages are turned off because the default case below prints one; optind is
    // set back to 1 in case an earlier scan in this process moved it.
    opterr = 0;
    optind = 1;
    int code;
    while ((code = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
        switch (code) {
            case kOptRole:
                roleText = optarg;
                roleGiven = true;
                break;
            case kOptAccounts:
                accountsPath = optarg;
                break;
            case kOptStateDir:
                stateDir = optarg;
                break;
            case kOptPasswordFile:
                passwordFile = optarg;
                break;
            case 'h':
                std::fputs(kUsage, stdout);
                return 0;
            default:
                usageError(std::string("unknown option or missing value: ") + argv[optind - 1]);
                return kExitUsage;
        }
    }
    // getopt_long moves the words behind the options, so "add bob --role Operator" leaves {"add",
    // "bob"} from optind on.
    std::vector<std::string> words(argv + optind, argv + argc);
    // Options may also follow the words.
    if (words.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string verb = words[0];
    const bool needsName = verb == "add" || verb == "remove" || verb == "passwd";
    // The three verbs that act on one account need exactly two words and list exactly one, so both
    // "remove" alone and "list bob" end in the usage text.
    if ((verb != "list" && !needsName) || words.size() != (needsName ? 2U : 1U)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string name = needsName ? words[1] : "";
    // Checked before any file is touched: a ':' or a newline in a name would break the
    // NAME:ROLE:HASH lines that saveAccounts() writes.
    if (needsName && !validAccountName(name)) {
        usageError("an account name has 1 to 32 of A-Z a-z 0-9 . _ - (not first . or -)");
        return kExitUsage;
    }
    gsensord::Role role = Role::ReadOnly;
    // The verb is tested first, so "passwd bob --role Operator" is told that the option belongs to
    // add, even though the role itself is a good one.
    if (roleGiven && (verb != "add" || !parseRole(roleText, &role))) {
        usageError(verb != "add" ? "--role is for add"
                                 : "--role takes ReadOnly, Operator or Administrator");
        return kExitUsage;
    }
    std::string error;
    // --accounts wins over --state-dir: with it, no state directory is looked up or created.
    if (accountsPath.empty()) {
        if (stateDir.empty())
            stateDir = defaultStateDirectory();
        if (!makeStateDirectory(stateDir, &error)) {
            complain(error);
            return kAccountExitCantCreate;
        }
        accountsPath = stateDir + "/accounts";
    }
    // One change at a time.
    const std::string lockPath = accountsPath + ".lock";
    // The lock has a file of its own because saveAccounts() replaces the accounts file by rename;
    // a lock on the accounts file would stay with the replaced one. It is held from the load to
    // the save, also while a password is being typed, so a second command waits and then sees the
    // first one's change.
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        complain("cannot lock " + lockPath + ": " + std::strerror(errno));
        return kAccountExitCantCreate;
    }
    std::vector<Account> accounts;
    // A missing file loads as an empty list, which is how the first add comes to create it.
    if (!loadAccounts(accountsPath, &accounts, &error)) {
        complain(error);
        close(lock);
        return kExitNoInput;
    }
    // Names are unique in a loaded list, so the first match is the only one; end() means that
    // there is no such account.
    auto it = accounts.begin();
    while (it != accounts.end() && it->name != name)
        ++it;
    int rc = 0;
    // Leaves before the checks below, where its empty name would be reported as a missing account.
    // Hashes are not printed.
    if (verb == "list") {
        for (const Account &a : accounts)
            std::printf("%s %s\n", a.name.c_str(), roleName(a.role));
        close(lock);
        return 0;
    }
    // add needs a free name, remove and passwd an existing one. This is settled before the
    // password is asked for, so nobody types one in vain.
    if (verb == "add" && it != accounts.end()) {
        complain("account " + name + " exists (change its password with passwd, or remove it)");
        rc = kExitUsage;
    } else if (verb != "add" && it == accounts.end()) {
        complain("no account " + name);
        rc = kExitUsage;
    } else if (verb == "remove") {
        accounts.erase(it);
    } else {
        std::string password;
        rc = readNewPassword(passwordFile, &password);
        if (rc == 0) {
            const std::string hash = hashPassword(password);
            // The plain password is wiped as soon as the hash exists, before the result is looked
            // at, so both outcomes are covered.
            gsensor::tools::wipe(&password);
            // An empty hash must not get into the list: loadAccounts() refuses a line without one,
            // and with it the whole file.
            if (hash.empty()) {
                complain("the system cannot make yescrypt hashes");
                rc = kAccountExitCantCreate;
            } else if (verb == "add") {
                accounts.push_back({name, role, hash});
            } else {
                // Only the hash changes; the account keeps its role and its place in the file.
                it->hash = hash;
            }
        }
    }
    if (rc == 0 && !saveAccounts(accountsPath, accounts, &error)) {
        complain(error);
        rc = kAccountExitCantCreate;
    }
    // Closing the descriptor gives up the lock. It comes after the save, so the next command loads
    // the finished file.
    close(lock);
    return rc;
}

}  // namespace gsensord
