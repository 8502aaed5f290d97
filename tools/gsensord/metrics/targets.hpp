// Multi-target mode: the modules of a private configuration file, and one
// long-lived worker process per (module, target), bounded in number.
//
// The file, which only its owner may read or write:
//   workers 32              at most this many worker processes (least recently
//                           scraped one stopped for a new target)
//   idle-timeout 300        seconds unscraped after which a worker is stopped
//   reuse-window 1000       milliseconds a finished collection answers further
//                           scrapes of its target (0: every scrape collects)
//   own-sensors yes         /metrics without a target shows this agent's own
//                           server too; "no" on a host that only polls BMCs
//   module NAME             starts a module; its lines follow:
//     user NAME             LAN user (default: the null user)
//     privilege user        user, operator or admin (default user)
//     cipher 3              cipher suite ID (default 3)
//     password-file FILE    the password, first line of a private file
//     threshold-interval 300  seconds between reads of a sensor's thresholds
//     session-timeout 60000 milliseconds FreeIPMI waits for the BMC; a session
//                           idle for longer is opened anew at the next scrape
// Lines may end in a # comment. No secret is in the file itself, a URL, a
// label or a log line: the password goes to the worker over its socket.
//
// Only a collection in which the BMC answered is reused.
// A worker is gsensord-metrics-worker (beside gsensord), started with one end
// of a socket pair as its standard input and output. Concurrent scrapes of one
// target share the collection under way; a scrape waits for it until its
// deadline and is then answered with the target down, while the collection
// goes on and the next scrape takes its result: work never piles up. A worker
// that dies is started again at the next scrape.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gsensord::metrics {

struct Module {
    std::string name, user, privilege = "user", passwordFile;
    unsigned cipher = 3;
    unsigned thresholdIntervalS = 300;
    unsigned sessionTimeoutMs = 60000;
};

struct TargetsConfig {
    std::map<std::string, Module> modules;
    unsigned maxWorkers = 32;
    unsigned idleTimeoutS = 300;
    unsigned reuseWindowMs = 1000;
    bool ownSensors = true;     // /metrics without a target: this agent's own server too
    std::string workerProgram;  // empty: gsensord-metrics-worker beside this program
    std::string sdrCacheDirectory;
};

// Throws std::runtime_error naming the file and line.
TargetsConfig loadTargetsConfig(const std::string &path);
// "HOST" or "HOST:PORT" with a port 1..65535 and a host of letters, digits,
// '.', '-', ':' (IPv6 in brackets); false otherwise.
bool validTarget(const std::string &target);

struct ScrapeResult {
    bool up = false;
    std::string body;    // the worker's exposition (its own metric families)
    std::string reason;  // when down: "timeout", "worker limit reached", ...
};

class WorkerPool {
public:
    explicit WorkerPool(TargetsConfig config);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    ScrapeResult scrape(const std::string &target, const Module &module,
                        std::chrono::steady_clock::time_point deadline);
    const TargetsConfig &config() const { return config_; }

    size_t workers() const;
    uint64_t started() const;  // worker processes started so far
    uint64_t crashes() const;  // workers that ended without being stopped
    size_t waiting() const;    // scrapes waiting for a collection

private:
    struct Worker;
    std::shared_ptr<Worker> spawn(const std::string &key, const std::string &target,
                                  const Module &module, std::string *error);
    void readAnswers(const std::shared_ptr<Worker> &w);
    void retire(std::shared_ptr<Worker> w);  // with mutex_ held
    void reap();

    TargetsConfig config_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::condition_variable reaperWake_;
    std::map<std::string, std::shared_ptr<Worker>> workers_;
    std::vector<std::shared_ptr<Worker>> retired_;
    uint64_t started_ = 0, crashes_ = 0;
    size_t waiting_ = 0;
    bool stopping_ = false;
    std::thread reaper_;
};

}  // namespace gsensord::metrics
