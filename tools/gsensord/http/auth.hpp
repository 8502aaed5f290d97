// Who is asking: HTTP Basic checked against the accounts, sessions
// (X-Auth-Token, also taken as a Bearer token) with an idle timeout, and a
// lockout of an account after repeated failures. Time comes from a clock that
// tests replace.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/accounts.hpp"
#include "http/routes.hpp"

namespace gsensord {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct AuthOptions {
    unsigned lockoutThreshold = 5;                      // failures in a row; 0: no lockout
    std::chrono::seconds lockoutDuration{60};           // how long a locked account stays locked
    std::chrono::seconds lockoutCounterResetAfter{60};  // a quiet spell that forgets failures
    std::chrono::seconds sessionTimeout{1800};          // idle time that ends a session
    size_t maxSessions = 64;
    // A Basic password once checked is remembered (as a keyed hash) this long,
    // so that a client sending Basic on every request pays for yescrypt once.
    std::chrono::seconds basicCacheLifetime{60};
};

struct Session {
    std::string id;  // public: the last segment of its URI
    std::string user;
    Role role = Role::ReadOnly;
    std::chrono::steady_clock::time_point lastUse;
    std::string client;  // address it was made from
};

enum class LoginResult { Ok, Refused, SessionLimit };

class Authenticator {
public:
    explicit Authenticator(AuthOptions options = {}, Clock clock = nullptr);

    // The accounts the agent knows; sessions of accounts that are gone end,
    // those whose role changed take the new role.
    void setAccounts(std::vector<Account> accounts);
    // Reads `path` now and again whenever its modification time changes (checked
    // before each password check). False with *error when the file is refused.
    bool useAccountsFile(const std::string &path, std::string *error);

    // A password check with the lockout: a locked account is refused whatever
    // the password, and each failure of a known account counts.
    bool checkPassword(const std::string &user, const std::string &password, Role *role);
    LoginResult createSession(const std::string &user, const std::string &password,
                              const std::string &client, Session *session, std::string *token);
    // The session of a token, its idle time restarted; false when none or expired.
    bool sessionForToken(const std::string &token, Session *session);
    bool session(const std::string &id, Session *session);
    bool removeSession(const std::string &id);
    std::vector<Session> sessions();

    bool locked(const std::string &user);
    std::vector<Account> accounts();  // names and roles; no hashes
    AuthOptions options();
    void setSessionTimeout(std::chrono::seconds timeout);

private:
    struct Failures {
        unsigned count = 0;
        std::chrono::steady_clock::time_point last;
        std::chrono::steady_clock::time_point lockedUntil;
    };
    struct StoredSession {
        Session session;
    };
    struct BasicCacheEntry {
        std::string mac;  // keyed hash of the password
        std::chrono::steady_clock::time_point expires;
    };

    std::chrono::steady_clock::time_point now() const;
    void reloadIfChanged();
    bool lockedLocked(const std::string &user, std::chrono::steady_clock::time_point t);
    void expireLocked(std::chrono::steady_clock::time_point t);
    bool checkPasswordUnlocked(const std::string &user, const std::string &password, Role *role);
    std::string passwordMac(const std::string &user, const std::string &password) const;

    AuthOptions options_;
    Clock clock_;
    std::mutex mutex_;
    std::vector<Account> accounts_;
    std::string accountsPath_;
    long long accountsStamp_ = -1;  // the file's mtime in ns when read
    std::map<std::string, Failures> failures_;
    std::unordered_map<std::string, StoredSession> sessions_;  // by the token's hash
    std::map<std::string, BasicCacheEntry> basicCache_;
    std::string macKey_;
};

// A hex string of `bytes` random bytes from the kernel.
std::string randomHex(size_t bytes);

}  // namespace gsensord
