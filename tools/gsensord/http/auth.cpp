// Authentication: password checks with lockout, sessions, the Basic cache.
#include "http/auth.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace gsensord {
namespace {

// Two lowercase digits per byte, high half first: 0x2a gives "2a". The result is twice as long as
// the input.
std::string hex(const unsigned char *data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// Gives the 64-digit key under which sessions_ holds a session, so the map does not contain the
// token itself.
std::string sha256Hex(const std::string &text) {
    unsigned char digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), digest);
    return hex(digest, sizeof digest);
}

// Folds time, inode and size into one number that is only compared for equality. saveAccounts()
// makes the new file while the old one still exists, so the inode differs even if the time does
// not. A missing file gives 0, so its removal also counts as a change.
long long modificationStamp(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec +
           static_cast<long long>(st.st_ino) * 7 + static_cast<long long>(st.st_size) * 13;
}

}  // namespace

// The result has twice `bytes` digits: 8 bytes give 16. getrandom() may deliver fewer than asked
// for, hence the loop; if it fails this throws, so no caller goes on with a guessable value.
std::string randomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = getrandom(&raw[done], bytes - done, 0);
        if (n <= 0)
            throw std::runtime_error("no random bytes from the kernel");
        done += static_cast<size_t>(n);
    }
    return hex(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
}

Authenticator::Authenticator(AuthOptions options, Clock clock)
    : options_(options), clock_(std::move(clock)), macKey_(randomHex(32)) {}

// Every time in this class comes from here, so a clock passed to the constructor governs sessions,
// lockouts and cache alike. The default is the steady clock, which setting the system time does
// not move.
std::chrono::steady_clock::time_point Authenticator::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Replaces the list and brings everything derived from it into line under one lock. Takes mutex_
// itself, so the caller must not hold it.
void Authenticator::setAccounts(std::vector<Account> accounts) {
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_ = std::move(accounts);
    // The passwords may have changed, so each user has to pass a full hash again.
    basicCache_.clear();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        auto account = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account &a) {
            return a.name == it->second.session.user;
        });
        // Sessions of a removed account end at once; the others take the role from the new list
        // without a new login.
        if (account == accounts_.end()) {
            it = sessions_.erase(it);
        } else {
            it->second.session.role = account->role;
            ++it;
        }
    }
    for (auto it = failures_.begin(); it != failures_.end();) {
        const std::string &user = it->first;
        const bool known = std::any_of(accounts_.begin(), accounts_.end(),
                                       [&](const Account &a) { return a.name == user; });
        // Counters of accounts that remain are kept, so rereading the file does not lift a
        // lockout.
        it = known ? std::next(it) : failures_.erase(it);
    }
}

bool Authenticator::useAccountsFile(const std::string &path, std::string *error) {
    std::vector<Account> accounts;
    // Taken before the file is read: if the file changes in between, the remembered stamp is the
    // older one and the next reloadIfChanged() reads again. Taken afterwards, it could hide that
    // change.
    const long long stamp = modificationStamp(path);
    if (!loadAccounts(path, &accounts, error))
        return false;
    setAccounts(std::move(accounts));
    // Locked only now because setAccounts() takes the same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    accountsPath_ = path;
    accountsStamp_ = stamp;
    return true;
}

// Called before password checks and account listings, so a change made by the command line tool
// takes effect without a restart. A file that has disappeared loads as an empty list, which drops
// all accounts and their sessions.
void Authenticator::reloadIfChanged() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (accountsPath_.empty() || modificationStamp(accountsPath_) == accountsStamp_)
            return;
        // The path is copied so that the lock can be released before useAccountsFile(), which
        // takes it again.
        path = accountsPath_;
    }
    std::string error;
    if (!useAccountsFile(path, &error)) {
        // Keep what was read before; say why once per change.
        std::fprintf(stderr, "gsensord: accounts not reread: %s\n", error.c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        accountsStamp_ = modificationStamp(path);
    }
}

// The caller holds mutex_. A threshold of 0 turns lockouts off. The count alone does not lock:
// once lockedUntil has passed, the user may try again although the count still stands.
bool Authenticator::lockedLocked(const std::string &user, std::chrono::steady_clock::time_point t) {
    auto it = failures_.find(user);
    return it != failures_.end() && options_.lockoutThreshold != 0 &&
           it->second.count >= options_.lockoutThreshold && t < it->second.lockedUntil;
}

bool Authenticator::locked(const std::string &user) {
    std::lock_guard<std::mutex> lock(mutex_);
    return lockedLocked(user, now());
}

std::string Authenticator::passwordMac(const std::string &user, const std::string &password) const {
    unsigned char mac[32];
    // The NUL keeps the two parts apart: without it, user "ab" with password "c" and user "a" with
    // "bc" would give the same message.
    const std::string message = user + '\0' + password;
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, macKey_.data(), macKey_.size(), message.data(),
                     message.size(), mac);
    return hex(mac, sizeof mac);
}

// Takes mutex_ twice, to look up the account and to record the outcome, and leaves it free during
// the slow hash so that other requests go on. The caller must not hold it. *role is set only when
// the result is true.
bool Authenticator::checkPasswordUnlocked(const std::string &user, const std::string &password,
                                          Role *role) {
    reloadIfChanged();
    // One time serves the whole check, so lockout and cache lifetime count from its start and not
    // from the end of the hash.
    const auto t = now();
    Account account;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Account &a : accounts_) {
            if (a.name == user) {
                // A copy, because accounts_ may be replaced while the hash is computed without the
                // lock.
                account = a;
                known = true;
            }
        }
        // Comes before the cache and the hash: during a lockout even the right password is
        // refused, and the attempt is not counted.
        if (known && lockedLocked(user, t))
            return false;
        if (known) {
            // A recent success with the same password spares the yescrypt hash, which matters for
            // Basic, where each request carries the password. A hit does not extend the entry; it
            // ends at the time set by the last full check.
            auto cached = basicCache_.find(user);
            if (cached != basicCache_.end() && t < cached->second.expires &&
                constantTimeEqual(cached->second.mac, passwordMac(user, password))) {
                failures_.erase(user);
                *role = account.role;
                return true;
            }
        }
    }
    // An unknown name costs the same hash as a known one.
    static const std::string kDummyHash =
        "$y$j7T$QHpPKk3lj5hHgPR9AO/l90$aQyTJRdJM1t5ijXWbuL/wRz/FDvtxNWO7zyVFKIFBw1";
    const bool ok = verifyPassword(password, known ? account.hash : kDummyHash) && known;
    std::lock_guard<std::mutex> lock(mutex_);
    // Failures of unknown names are not recorded, so made-up names cannot fill failures_.
    if (!known)
        return false;
    if (ok) {
        failures_.erase(user);
        basicCache_[user] = {passwordMac(user, password), t + options_.basicCacheLifetime};
        *role = account.role;
        return true;
    }
    Failures &f = failures_[user];
    // Only failures that follow each other closely add up. With a reset time of 60 s, failures at
    // 0, 10 and 80 s count 1, 2 and again 1, since 80 - 10 is at least 60.
    if (f.count > 0 && t - f.last >= options_.lockoutCounterResetAfter)
        f.count = 0;
    ++f.count;
    f.last = t;
    // The count is not cleared when a lockout ends. With a threshold of 3, a failure soon after
    // that makes it 4 and locks again at once; a success or the reset time above starts it afresh.
    if (options_.lockoutThreshold != 0 && f.count >= options_.lockoutThreshold) {
        f.lockedUntil = t + options_.lockoutDuration;
        basicCache_.erase(user);
        std::fprintf(stderr, "gsensord: account %s locked for %lld s after %u failed logins\n",
                     user.c_str(), static_cast<long long>(options_.lockoutDuration.count()),
                     f.count);
    }
    return false;
}

bool Authenticator::checkPassword(const std::string &user, const std::string &password,
                                  Role *role) {
    return checkPasswordUnlocked(user, password, role);
}

// The caller holds mutex_. Limits the idle time since lastUse, not the age of the session: with a
// timeout of 300 s, one idle for 299 s stays and one idle for 300 s goes.
void Authenticator::expireLocked(std::chrono::steady_clock::time_point t) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (t - it->second.session.lastUse >= options_.sessionTimeout)
            it = sessions_.erase(it);
        else
            ++it;
    }
}

LoginResult Authenticator::createSession(const std::string &user, const std::string &password,
                                         const std::string &client, Session *session,
                                         std::string *token) {
    Role role;
    // Before the lock below, because the check takes mutex_ itself.
    if (!checkPassword(user, password, &role))
        return LoginResult::Refused;
    const auto t = now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Idle sessions are removed first so that they do not use up places under maxSessions.
    expireLocked(t);
    if (sessions_.size() >= options_.maxSessions)
        return LoginResult::SessionLimit;
    Session s;
    // The id only names the session in listings and for removal; what a client proves itself with
    // is the separate 24-byte token.
    s.id = randomHex(8);
    s.user = user;
    s.role = role;
    s.lastUse = t;
    s.client = client;
    *token = randomHex(24);
    // The caller gets the only copy of the token; here just its hash is kept.
    sessions_[sha256Hex(*token)] = {s};
    *session = s;
    return LoginResult::Ok;
}

bool Authenticator::sessionForToken(const std::string &token, Session *session) {
    if (token.empty())
        return false;
    // Looked up by the token's hash: the time of the lookup says nothing of the token.
    const std::string key = sha256Hex(token);
    const auto t = now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end())
        return false;
    // Checks only the session found, without a sweep over all of them on each request.
    if (t - it->second.session.lastUse >= options_.sessionTimeout) {
        sessions_.erase(it);
        return false;
    }
    // Each accepted request restarts the idle time.
    it->second.session.lastUse = t;
    *session = it->second.session;
    return true;
}

// Goes through all entries because the map is keyed by token hash and not by id. lastUse stays as
// it is, so looking at a session does not keep it alive.
bool Authenticator::session(const std::string &id, Session *session) {
    std::lock_guard<std::mutex> lock(mutex_);
    expireLocked(now());
    for (const auto &entry : sessions_) {
        if (entry.second.session.id == id) {
            *session = entry.second.session;
            return true;
        }
    }
    return false;
}

// False for an unknown id and also for a session that has just run out, since those are removed
// first.
bool Authenticator::removeSession(const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    expireLocked(now());
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second.session.id == id) {
            sessions_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<Session> Authenticator::sessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    expireLocked(now());
    std::vector<Session> out;
    for (const auto &entry : sessions_)
        out.push_back(entry.second.session);
    // The map is ordered by token hash or not at all, so sorting by id gives callers a steady
    // order.
    std::sort(out.begin(), out.end(),
              [](const Session &a, const Session &b) { return a.id < b.id; });
    return out;
}

// For listings: the hashes are left empty so that they do not leave this class. The reload comes
// before the lock because it takes mutex_ itself.
std::vector<Account> Authenticator::accounts() {
    reloadIfChanged();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Account> out;
    for (const Account &a : accounts_)
        out.push_back({a.name, a.role, ""});
    return out;
}

// Returns a copy made under the lock, because setSessionTimeout() may change the options at any
// time.
AuthOptions Authenticator::options() {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

// Applies to running sessions too, since expiry is worked out from lastUse at each check: a
// shorter timeout can end one at its next use.
void Authenticator::setSessionTimeout(std::chrono::seconds timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_.sessionTimeout = timeout;
}

}  // namespace gsensord
