// The accounts file and the password hashes (libxcrypt).
#include "http/accounts.hpp"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace gsensord {
namespace {

// yescrypt cost 3: N = 4096 (4 MiB), a few milliseconds on a host.
constexpr unsigned long kYescryptCost = 3;

// One check at a time: each takes its memory, and a burst of guesses is
// slowed down rather than multiplied.
std::mutex gHashMutex;

}  // namespace

// Also keeps the accounts file readable: ':' and newline, which separate fields and lines, and
// '#', which starts a comment line, are all outside the set. The ranges are spelled out so that
// the result does not depend on the locale, as isalnum() would.
bool validAccountName(std::string_view name) {
    if (name.empty() || name.size() > 32 || name[0] == '-' || name[0] == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR and the loop runs to the end, so the time does not show
    // where the first difference is. 'a' against 'c' gives 0x61 ^ 0x63 = 0x02, and no later byte
    // can clear that bit. volatile keeps the compiler from cutting the loop short.
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff = static_cast<unsigned char>(
            diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return diff == 0;
}

std::string hashPassword(const std::string &password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Without random bytes from the caller, libxcrypt takes them from the system, so the same
    // password gets a different hash each time.
    if (crypt_gensalt_rn("$y$", kYescryptCost, nullptr, 0, salt, sizeof salt) == nullptr)
        return "";
    // crypt_data is tens of kilobytes, hence on the heap and not on the stack.
    auto data = std::make_unique<crypt_data>();
    std::lock_guard<std::mutex> lock(gHashMutex);
    const char *hash = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
    // crypt reports failure by a null pointer or by a string that starts with '*'; both become "".
    // The text is copied because it lies in *data, which is cleared next.
    std::string out = hash != nullptr && hash[0] != '*' ? hash : "";
    // A plain memset just before the memory is freed could be optimized away; explicit_bzero is
    // not.
    explicit_bzero(data.get(), sizeof *data);
    return out;
}

// The stored hash is also the setting for crypt: method, cost and salt are read from it, and the
// result must equal the whole string. Hashes made at another cost therefore still verify after
// kYescryptCost changes.
bool verifyPassword(const std::string &password, const std::string &hash) {
    // An entry that starts with '*' or '!' matches no password and is turned down without the cost
    // of a hash.
    if (hash.empty() || hash[0] == '*' || hash[0] == '!')
        return false;
    auto data = std::make_unique<crypt_data>();
    std::lock_guard<std::mutex> lock(gHashMutex);
    const char *computed = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    const bool ok = computed != nullptr && computed[0] != '*' && constantTimeEqual(computed, hash);
    explicit_bzero(data.get(), sizeof *data);
    return ok;
}

// All or nothing: one bad line empties the list again, so a caller never works with a part of the
// file.
bool loadAccounts(const std::string &path, std::vector<Account> *accounts, std::string *error) {
    accounts->clear();
    // O_NOFOLLOW makes open() fail when the path itself is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = path + ": not a regular file";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        close(fd);
        *error = path + ": group or others may read it; make it private (chmod 600)";
        return false;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Skipped lines still count in `number`, so messages give the true line. They do not enter
        // the list, so a later saveAccounts() writes none of them.
        if (line.empty() || line[0] == '#')
            continue;
        const size_t c1 = line.find(':');
        // Without a first colon the search is not tried, since npos + 1 would wrap to 0. For
        // "bob:Operator:H", c1 is 3 and c2 is 12: the role is the 8 characters from 4, and the
        // hash is everything from 13.
        const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        Account a;
        if (c2 == std::string::npos || !validAccountName(line.substr(0, c1)) ||
            !parseRole(line.substr(c1 + 1, c2 - c1 - 1), &a.role) || c2 + 1 >= line.size()) {
            *error = path + ":" + std::to_string(number) + ": not an account line (NAME:ROLE:HASH)";
            accounts->clear();
            return false;
        }
        a.name = line.substr(0, c1);
        a.hash = line.substr(c2 + 1);
        // Duplicates are refused so that a name stands for one role and one hash wherever the list
        // is searched.
        for (const Account &other : *accounts) {
            if (other.name == a.name) {
                *error = path + ":" + std::to_string(number) + ": account " + a.name + " again";
                accounts->clear();
                return false;
            }
        }
        accounts->push_back(std::move(a));
    }
    return true;
}

bool saveAccounts(const std::string &path, const std::vector<Account> &accounts,
                  std::string *error) {
    std::string text;
    for (const Account &a : accounts)
        text += a.name + ":" + roleName(a.role) + ":" + a.hash + "\n";
    // In the same directory as the target, so that rename() stays within one file system and a
    // reader finds either the old file or the new one. The name is fixed, so two writers have to
    // be kept apart by the caller's lock.
    const std::string temporary = path + ".new";
    // Clears what an interrupted run may have left, on which O_EXCL would fail. Usually there is
    // nothing, so the result is ignored.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = temporary + ": " + std::strerror(errno);
        return false;
    }
    // The umask can take bits away from the mode given to open(); this sets exactly 0600.
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    // write() may take only a part, so it goes on from `done`. An empty list skips the loop and
    // leaves an empty file, which loads as no accounts.
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The call stands before "&& ok" so that it runs after an earlier failure too; for close()
    // below that avoids a leaked descriptor. Syncing before the rename keeps a crash from leaving
    // the final name on unwritten data.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace gsensord
