// Multi-target mode's configuration and worker processes (targets.hpp).
#include "metrics/targets.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tool_common.hpp"

namespace gsensord::metrics {
namespace {

// Parses a private settings file into modules, then answers scrapes through child processes kept
// one per module and target. A scrape finds or spawns its worker, writes a collect request and
// waits; a reader thread per worker stores the answer and wakes the waiters. A separate reaper
// thread ends idle workers, joins readers and collects exit statuses. The worker table, the
// retired list, the counters and each worker's changing state are shared under one mutex, which
// waiting scrapes release so that readers can get in.
template <typename... Parts>
[[noreturn]] void refuse(const std::string &where, const Parts &...parts) {
    std::string message = where;
    (message.append(parts), ...);
    throw std::runtime_error(message);
}

// 8 MiB (8388608 bytes): bounds the buffer that readAnswers allocates from the length a worker
// announces.
constexpr size_t kMaxAnswerBytes = size_t{8} << 20;
// The reaper's longest sleep, so idleness is noticed about a second late at most while it has
// nothing to join.
constexpr auto kReapInterval = std::chrono::seconds(1);

// Decimal only, both limits included; throws with the file and line in `where`. errno is cleared
// first because strtoul reports overflow only through it, and the end pointer rejects trailing
// text such as "10s".
unsigned numberIn(const std::string &text, unsigned low, unsigned high, const std::string &where) {
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high)
        throw std::runtime_error(where + ": a number " + std::to_string(low) + ".." +
                                 std::to_string(high) + " expected, not \"" + text + "\"");
    return static_cast<unsigned>(v);
}

// send may take only part of the data, so the loop resumes at `put`. MSG_NOSIGNAL turns a worker's
// closed end into a false return; without it SIGPIPE could end the whole daemon.
bool writeAll(int fd, const std::string &data) {
    size_t put = 0;
    while (put < data.size()) {
        const ssize_t n = send(fd, data.data() + put, data.size() - put, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

// False also when the stream ends partway, leaving `out` partly filled.
bool readExactly(int fd, char *out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Reads byte by byte so that nothing of the body after the newline is consumed. The longest line
// accepted has 63 characters; at 64 without a newline it gives up.
bool readLine(int fd, std::string *line) {
    line->clear();
    char c = 0;
    while (line->size() < 64) {
        if (!readExactly(fd, &c, 1))
            return false;
        if (c == '\n')
            return true;
        *line += c;
    }
    return false;
}

std::string programDirectory() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    // readlink adds no terminator, so the length comes from its return value. "/usr/sbin/gsensord"
    // gives "/usr/sbin".
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

// --- configuration ------------------------------------------------------------

bool validTarget(const std::string &target) {
    // The characters allowed below include no newline, which matters because spawn puts the target
    // on one line of its greeting to the worker.
    if (target.empty() || target.size() > 255)
        return false;
    std::string host = target, port;
    if (target[0] == '[') {
        const size_t close = target.find(']');
        if (close == std::string::npos)
            return false;
        // "[fe80::1]:623" has its bracket at index 8: the host is the 7 characters from index 1,
        // the port starts at index 10. Without anything after the bracket the port stays empty,
        // which is accepted.
        host = target.substr(1, close - 1);
        if (close + 1 < target.size()) {
            if (target[close + 1] != ':')
                return false;
            port = target.substr(close + 2);
            if (port.empty())
                return false;
        }
    } else if (const size_t colon = target.find(':'); colon != std::string::npos) {
        if (target.find(':', colon + 1) != std::string::npos)
            return false;  // a bare IPv6 address: brackets needed
        host = target.substr(0, colon);
        port = target.substr(colon + 1);
        if (port.empty())
            return false;
    }
    if (host.empty())
        return false;
    for (char c : host)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-' && c != ':')
            return false;
    if (!port.empty()) {
        // Five digits at most keep strtoul from overflowing; the range check then rejects values
        // such as 0 and 99999.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long p = std::strtoul(port.c_str(), nullptr, 10);
        if (p == 0 || p > 65535)
            return false;
    }
    return true;
}

TargetsConfig loadTargetsConfig(const std::string &path) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO before the file type is checked.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    struct stat st {};
    const bool statOk = fstat(fd, &st) == 0;
    close(fd);
    if (!statOk || !S_ISREG(st.st_mode))
        throw std::runtime_error(path + ": not a regular file");
    // Any group or other bit refuses the file: 0640 leaves 040 after the mask, 0600 leaves 0.
    if ((st.st_mode & 077) != 0)
        throw std::runtime_error(path + ": its group or others may read or write it; chmod 600 it");
    std::ifstream in(path);
    TargetsConfig config;
    // The module that later lines fill in. Map nodes do not move, so the pointer stays valid as
    // more modules are inserted.
    Module *module = nullptr;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number);
        // The cut is made wherever the # stands, so a value cannot contain one.
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string key, value, extra;
        if (!(words >> key))
            continue;
        if (!(words >> value) || (words >> extra))
            refuse(where, ": \"", key, "\" takes one value");
        // Pool-wide settings are matched before the check for an open module, so they may stand
        // anywhere, even among a module's lines. A repeated setting overwrites the earlier one.
        if (key == "workers") {
            config.maxWorkers = numberIn(value, 1, 4096, where);
        } else if (key == "idle-timeout") {
            config.idleTimeoutS = numberIn(value, 1, 86400, where);
        } else if (key == "reuse-window") {
            config.reuseWindowMs = numberIn(value, 0, 60000, where);
        } else if (key == "own-sensors") {
            if (value != "yes" && value != "no")
                refuse(where, ": own-sensors yes or no");
            config.ownSensors = value == "yes";
        } else if (key == "worker-program") {
            config.workerProgram = value;
        } else if (key == "sdr-cache-directory") {
            config.sdrCacheDirectory = value;
        } else if (key == "module") {
            // With no slash in module names, the "module/target" keys built by scrape cannot
            // collide.
            for (char c : value)
                if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-')
                    refuse(where, ": a module name of letters, digits, _ -");
            // Checked before operator[], which would create the entry and hide the duplicate.
            if (config.modules.count(value) != 0)
                refuse(where, ": module \"", value, "\" given twice");
            module = &config.modules[value];
            module->name = value;
        } else if (module == nullptr) {
            // Everything below needs a module, so the null pointer is never dereferenced; an
            // unknown word before the first module also ends here.
            refuse(where, ": \"", key, "\" outside a module");
        } else if (key == "user") {
            module->user = value;
        } else if (key == "privilege") {
            if (value != "user" && value != "operator" && value != "admin")
                refuse(where, ": privilege user, operator or admin");
            module->privilege = value;
        } else if (key == "cipher") {
            module->cipher = numberIn(value, 0, 17, where);
            if (!gsensor::tools::cipherSuiteSupported(module->cipher))
                refuse(where, ": cipher suite ", value, " is not one that FreeIPMI supports");
        } else if (key == "password-file") {
            module->passwordFile = value;
        } else if (key == "threshold-interval") {
            module->thresholdIntervalS = numberIn(value, 0, 86400, where);
        } else if (key == "session-timeout") {
            module->sessionTimeoutMs = numberIn(value, 100, 600000, where);
        } else {
            refuse(where, ": unknown setting \"", key, "\"");
        }
    }
    if (config.modules.empty())
        throw std::runtime_error(path + ": no module");
    return config;
}

// --- workers ------------------------------------------------------------------

struct WorkerPool::Worker {
    // Same key as in the pool's table, so that the reader thread can find its own entry when the
    // worker ends.
    std::string key;
    pid_t pid = -1;
    // The pool's end of the socket pair, used by both scrape and the reader; reap closes it once
    // the reader has been joined.
    int fd = -1;
    std::thread reader;
    bool alive = true;
    bool stopped = false;  // by the pool, not a crash
    // True from a sent collect request until its answer or the worker's end; later scrapes then
    // wait instead of sending another.
    bool inFlight = false;
    // `requested` counts collect requests; an answer copies it to `answered`, so equal values mean
    // nothing is outstanding.
    uint64_t requested = 0, answered = 0;
    bool lastUp = false;
    std::string lastBody;
    // `lastUsed` moves with each scrape that finds or starts the worker and decides both idling
    // and eviction; `answeredAt` dates `lastBody` for the reuse window.
    std::chrono::steady_clock::time_point lastUsed, answeredAt;
};

WorkerPool::WorkerPool(TargetsConfig config) : config_(std::move(config)) {
    if (config_.workerProgram.empty())
        config_.workerProgram = programDirectory() + "/gsensord-metrics-worker";
    // Started last, when the configuration and all members the thread uses are ready.
    reaper_ = std::thread([this] { reap(); });
}

WorkerPool::~WorkerPool() {
    {
        // The lock is dropped before the join, since the reaper needs it to finish. Retiring
        // copies the shared pointers, so clearing the table does not destroy workers whose readers
        // still run.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto &[key, w] : workers_)
            retire(w);
        workers_.clear();
    }
    reaperWake_.notify_all();
    reaper_.join();
}

size_t WorkerPool::workers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Retired workers still being waited for are not counted.
    return workers_.size();
}
uint64_t WorkerPool::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}
size_t WorkerPool::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}
uint64_t WorkerPool::crashes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return crashes_;
}

// Runs with mutex_ held by scrape, so the new reader cannot record an answer or an end before the
// worker is in the table. Returns null with *error filled in; an unreadable password file fails
// before any process is started.
std::shared_ptr<WorkerPool::Worker> WorkerPool::spawn(const std::string &key,
                                                      const std::string &target,
                                                      const Module &module, std::string *error) {
    std::string password;
    if (!module.passwordFile.empty() &&
        gsensor::tools::readPassword(module.passwordFile, &password, error) != 0)
        return nullptr;
    int pair[2];
    // Close-on-exec keeps these descriptors out of other workers, where a stray copy would hold
    // the connection open. The dup2 copies on standard input and output do not inherit the flag
    // and survive the exec.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("socketpair: ") + std::strerror(errno);
        gsensor::tools::wipe(&password);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    std::string program = config_.workerProgram;
    char *argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the worker's end, or reading from pair[0] would never
    // report end of file when the worker dies.
    close(pair[1]);
    if (rc != 0) {
        *error = "cannot start " + program + ": " + std::strerror(rc);
        close(pair[0]);
        gsensor::tools::wipe(&password);
        return nullptr;
    }
    // One setting per line, closed by an empty line. The password travels here rather than in the
    // arguments, which other processes could list.
    std::string hello = "target " + target + "\nuser " + module.user + "\nprivilege " +
                        module.privilege + "\ncipher " + std::to_string(module.cipher) +
                        "\nsession-timeout " + std::to_string(module.sessionTimeoutMs) +
                        "\nthreshold-interval " + std::to_string(module.thresholdIntervalS) +
                        "\nsdr-cache-directory " + config_.sdrCacheDirectory + "\npassword " +
                        password + "\n\n";
    const bool sent = writeAll(pair[0], hello);
    gsensor::tools::wipe(&hello);
    gsensor::tools::wipe(&password);
    auto w = std::make_shared<Worker>();
    w->key = key;
    w->pid = pid;
    w->fd = pair[0];
    w->alive = sent;
    ++started_;
    // The lambda holds its own shared pointer, so the Worker outlives its removal from the table
    // while the thread runs.
    w->reader = std::thread([this, w] { readAnswers(w); });
    return w;
}

// The worker's answers: "up LENGTH\n" or "down LENGTH\n", then the exposition.
void WorkerPool::readAnswers(const std::shared_ptr<Worker> &w) {
    for (;;) {
        std::string head;
        if (!readLine(w->fd, &head))
            break;
        // For "up 1200" the space is at index 2: the first two characters give the state and the
        // number after it the body's length.
        const size_t space = head.find(' ');
        if (space == std::string::npos)
            break;
        const unsigned long length = std::strtoul(head.c_str() + space + 1, nullptr, 10);
        if (length > kMaxAnswerBytes)
            break;
        std::string body(length, '\0');
        if (!readExactly(w->fd, body.data(), body.size()))
            break;
        // Taken only after the whole body has arrived, so a slow worker does not block the pool.
        std::lock_guard<std::mutex> lock(mutex_);
        w->lastUp = head.compare(0, space, "up") == 0;
        w->lastBody = std::move(body);
        w->answered = w->requested;
        w->answeredAt = std::chrono::steady_clock::now();
        w->inFlight = false;
        answered_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // retire sets `stopped` under the same mutex before it signals the worker, so a deliberate
    // stop is not counted as a crash.
    if (!w->stopped)
        ++crashes_;
    w->alive = false;
    w->inFlight = false;
    answered_.notify_all();
    // A crashed worker leaves the table; the next scrape starts a new one.
    auto it = workers_.find(w->key);
    // A retired worker has already left the table and a successor may hold its key; comparing
    // pointers spares the successor and avoids retiring this one twice.
    if (it != workers_.end() && it->second == w) {
        workers_.erase(it);
        // A thread cannot join itself, so the join is left to the reaper.
        retired_.push_back(w);
        reaperWake_.notify_all();
    }
}

// The caller removes the table entry. Passing by value keeps the worker alive through that
// removal.
void WorkerPool::retire(std::shared_ptr<Worker> w) {
    w->stopped = true;
    if (w->alive && w->pid > 0)
        kill(w->pid, SIGTERM);
    // Wakes the reader from a blocking read with end of file, so that the reaper's join can
    // return. The descriptor itself stays open, and its number cannot be reused under the reader.
    shutdown(w->fd, SHUT_RDWR);
    retired_.push_back(std::move(w));
}

// Stops idle workers; joins and waits for the retired ones.
void WorkerPool::reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (now - it->second->lastUsed > std::chrono::seconds(config_.idleTimeoutS)) {
                retire(it->second);
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<std::shared_ptr<Worker>> done;
        done.swap(retired_);
        // Joining under the lock would deadlock: a reader takes mutex_ on its way out.
        lock.unlock();
        for (auto &w : done) {
            if (w->reader.joinable() && w->reader.get_id() != std::this_thread::get_id())
                w->reader.join();
            // Closed after the join, when no thread reads from it any more.
            close(w->fd);
            int status = 0;
            if (w->pid > 0 && waitpid(w->pid, &status, 0) < 0 && errno == EINTR)
                waitpid(w->pid, &status, 0);
        }
        lock.lock();
        // Workers retired while the lock was dropped need another pass, so stopping waits for an
        // empty list; otherwise their reader threads would remain unjoined.
        if (stopping_ && retired_.empty())
            return;
        // The timeout both paces the idle check and covers a notification sent while this thread
        // was busy joining.
        reaperWake_.wait_for(lock, kReapInterval);
    }
}

ScrapeResult WorkerPool::scrape(const std::string &target, const Module &module,
                                std::chrono::steady_clock::time_point deadline) {
    const std::string key = module.name + "/" + target;
    std::unique_lock<std::mutex> lock(mutex_);
    ScrapeResult result;
    std::shared_ptr<Worker> w;
    if (auto it = workers_.find(key); it != workers_.end())
        w = it->second;
    if (!w) {
        if (workers_.size() >= config_.maxWorkers) {
            // The least recently scraped worker with no collection under way makes room.
            auto victim = workers_.end();
            for (auto it = workers_.begin(); it != workers_.end(); ++it)
                if (!it->second->inFlight &&
                    (victim == workers_.end() || it->second->lastUsed < victim->second->lastUsed))
                    victim = it;
            // Every worker is collecting. The new target is turned away rather than cutting off a
            // collection others may be waiting for.
            if (victim == workers_.end()) {
                result.reason = "worker limit reached";
                return result;
            }
            retire(victim->second);
            workers_.erase(victim);
            reaperWake_.notify_all();
        }
        std::string error;
        w = spawn(key, target, module, &error);
        if (!w) {
            result.reason = error;
            return result;
        }
        workers_[key] = w;
    }
    w->lastUsed = std::chrono::steady_clock::now();
    // A collection that ended a moment ago answers scrapes that come together.
    if (!w->inFlight && w->answered > 0 && w->lastUp &&
        w->lastUsed - w->answeredAt < std::chrono::milliseconds(config_.reuseWindowMs)) {
        // With a window of 1000 ms, an answer 400 ms old is returned at once, one exactly 1000 ms
        // old is not. A window of 0 never matches.
        result.up = true;
        result.body = w->lastBody;
        return result;
    }
    if (!w->inFlight && w->alive) {
        if (!writeAll(w->fd, "collect\n")) {
            result.reason = "worker stopped";
            return result;
        }
        // Set only after the request has gone out, so a failed write leaves no one waiting for an
        // answer that cannot come.
        w->inFlight = true;
        ++w->requested;
    }
    // If the first scrape raises `requested` to 1, a second one arriving meanwhile also wants 1,
    // and a single answer releases both.
    const uint64_t wanted = w->requested;
    ++waiting_;
    // Waiting releases mutex_, which lets the reader store the answer and other targets be
    // scraped. The `alive` test ends the wait early when the worker dies or is stopped.
    answered_.wait_until(lock, deadline, [&] { return w->answered >= wanted || !w->alive; });
    --waiting_;
    // Tested before `alive`, so an answer that arrived just before the worker died is still
    // delivered.
    if (w->answered >= wanted) {
        result.up = w->lastUp;
        result.body = w->lastBody;
        if (!result.up)
            result.reason = "the BMC did not answer";
    } else {
        // A timeout leaves `inFlight` set, so the next scrape joins the same collection.
        result.reason = w->alive ? "timeout" : "worker stopped";
    }
    return result;
}

}  // namespace gsensord::metrics
