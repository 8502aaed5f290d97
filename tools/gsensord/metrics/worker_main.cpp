// gsensord-metrics-worker: the worker process of one LAN target in the agent's
// multi-target mode (targets.hpp). It reads its settings from standard input
// (one "key value" line each, the password among them, then an empty line),
// opens the LAN session and keeps it, with the SDR repository copy, for its
// lifetime; each "collect" line is answered with "up LENGTH" or "down LENGTH"
// and the exposition of one collection.
//
// Within one collection a sensor's reading is asked of the BMC once, however
// many of the library's queries read it; its thresholds are asked again only
// after the module's threshold interval (vplatform/collection_reuse.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "metrics/exposition.hpp"
#include "metrics/snapshot_metrics.hpp"
#include "model/model.hpp"
#include "tool_common.hpp"
#include "vplatform/collection_reuse.hpp"
#include "vplatform/freeipmi.hpp"
#include "vplatform/vplatform.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    std::string target, user, privilege = "user", password, cacheDirectory;
    unsigned cipher = 3, sessionTimeoutMs = 60000, thresholdIntervalS = 300;
};

bool readSettings(Settings *s) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            return !s->target.empty();
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "target")
            s->target = value;
        else if (key == "user")
            s->user = value;
        else if (key == "privilege")
            s->privilege = value;
        else if (key == "password")
            s->password = value;
        else if (key == "sdr-cache-directory")
            s->cacheDirectory = value;
        else if (key == "cipher")
            s->cipher = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "session-timeout")
            s->sessionTimeoutMs = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "threshold-interval")
            s->thresholdIntervalS = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        gsensor::tools::wipe(&line);
        gsensor::tools::wipe(&value);
    }
    return false;
}

// Every collect request collects (the agent shares collections between its
// scrapes); a BMC over LAN has no BIOS memory inventory to ask.
gsensord::ModelOptions modelOptions() {
    gsensord::ModelOptions o;
    o.reuseWindow = std::chrono::milliseconds(0);
    o.memoryInventory = false;
    return o;
}

class Worker {
public:
    explicit Worker(Settings s) : settings_(std::move(s)) {
        vplatform::install(vplatform::VirtualServer());
    }
    ~Worker() {
        vplatform::setTransport(nullptr);
        gsensor::tools::wipe(&settings_.password);
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // One collection; *up when the BMC answered.
    std::string collect(bool *up) {
        const auto start = Clock::now();
        gsensord::metrics::Exposition out;
        std::string why;
        // FreeIPMI counts a session idle for longer than its timeout as gone.
        if (connected_ &&
            start - lastCollection_ > std::chrono::milliseconds(settings_.sessionTimeoutMs)) {
            vplatform::setTransport(nullptr);
            transport_ = nullptr;
            connected_ = false;
        }
        lastCollection_ = start;
        *up = connected_ || connect(&why);
        if (*up) {
            transport_->beginCollection();
            const uint64_t before = transport_->exchanges();
            gsensord::SnapshotPtr snap = model_.get(gsensord::metrics::kMetricParts);
            gsensord::metrics::addSnapshotMetrics(out, *snap);
            *up = snap->result(gsensord::part::kSensors).ok() && answered(*snap);
            out.add("gsensor_target_exchanges", "IPMI exchanges with the BMC in this collection",
                    "gauge", {}, static_cast<double>(transport_->exchanges() - before));
            if (!*up) {
                // The session may be gone (a restarted BMC): open a new one next time.
                vplatform::setTransport(nullptr);
                transport_ = nullptr;
                connected_ = false;
            }
        }
        ++collections_;
        out.add("gsensor_target_collections_total",
                "Collections this target's worker has made since it started", "counter", {},
                static_cast<double>(collections_));
        out.add("gsensor_target_collection_duration_seconds",
                "Time the worker took for this collection", "gauge", {},
                std::chrono::duration<double>(Clock::now() - start).count());
        return out.text();
    }

private:
    static bool answered(const gsensord::Snapshot &snap) {
        if (snap.sensors.empty())
            return true;
        for (const gsensord::SensorSnapshot &s : snap.sensors)
            if (s.available)
                return true;
        return false;
    }

    bool connect(std::string *why) {
        std::string host;
        if (!gsensor::tools::lanHostName(settings_.target, &host, why))
            return false;
        vplatform::LanOptions lan;
        lan.host = host;
        lan.user = settings_.user;
        lan.password = settings_.password;
        lan.privilege = settings_.privilege == "admin"      ? vplatform::LanPrivilege::Admin
                        : settings_.privilege == "operator" ? vplatform::LanPrivilege::Operator
                                                            : vplatform::LanPrivilege::User;
        lan.cipherSuite = settings_.cipher;
        lan.sessionTimeoutMs = settings_.sessionTimeoutMs;
        lan.retransmitTimeoutMs = std::max(50U, settings_.sessionTimeoutMs / 4);
        lan.sdrCacheDirectory = settings_.cacheDirectory;
        auto inner = vplatform::makeFreeIpmiTransport(lan, why);
        gsensor::tools::wipe(&lan.password);
        if (!inner) {
            std::fprintf(stderr, "gsensord-metrics-worker: %s\n", why->c_str());
            return false;
        }
        vplatform::CollectionReuseOptions reuse;
        reuse.thresholdInterval = std::chrono::seconds(settings_.thresholdIntervalS);
        auto t = vplatform::withCollectionReuse(std::move(inner), reuse);
        transport_ = t.get();
        vplatform::setTransport(std::move(t));
        connected_ = true;
        return true;
    }

    Settings settings_;
    gsensord::Model model_{modelOptions()};
    vplatform::CollectionReuse *transport_ = nullptr;
    bool connected_ = false;
    uint64_t collections_ = 0;
    Clock::time_point lastCollection_{};
};

}  // namespace

int main() {
    gsensor::tools::setProgramName("gsensord-metrics-worker");
    Settings settings;
    if (!readSettings(&settings)) {
        gsensor::tools::wipe(&settings.password);
        std::fprintf(stderr, "gsensord-metrics-worker: no settings on standard input\n");
        return 64;
    }
    // Answers go out on the socket alone: the library's diagnostic lines, which
    // go to standard output, are dropped.
    const int answers = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (answers < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "gsensord-metrics-worker: cannot set up its output\n");
        return 71;
    }
    close(null);
    Worker worker(std::move(settings));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "collect")
            continue;
        bool up = false;
        const std::string body = worker.collect(&up);
        const std::string answer =
            std::string(up ? "up " : "down ") + std::to_string(body.size()) + "\n" + body;
        size_t put = 0;
        while (put < answer.size()) {
            const ssize_t n = write(answers, answer.data() + put, answer.size() - put);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;  // the agent is gone
            put += static_cast<size_t>(n);
        }
    }
    return 0;
}
