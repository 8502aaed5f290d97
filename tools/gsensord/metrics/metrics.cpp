// GET /metrics (metrics.hpp): this agent's own server from the model, or with
// ?target=&module= a LAN target through its worker process (targets.hpp).
#include "metrics/metrics.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "metrics/exposition.hpp"
#include "metrics/snapshot_metrics.hpp"
#include "metrics/targets.hpp"
#include "model/model.hpp"

namespace gsensord {
namespace {

using metrics::Exposition;
using Clock = std::chrono::steady_clock;

// Answers a scrape in one of two ways, chosen by the query. Without target and module the body is
// built from the model's snapshot plus the agent's own counters; with a target the request is
// checked, a module is looked up, and the worker pool scrapes under a deadline taken from the
// request. One service object, shared with the route's handler, holds the model reference and the
// optional pool. A null pool means multi-target mode is off.
constexpr const char *kContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr double kDefaultScrapeTimeoutS = 10;
constexpr double kDeadlineMargin = 0.1;   // of the scrape timeout, at least ...
constexpr double kMinimumMarginS = 0.25;  // ... this much, left for the answer
constexpr double kShortestDeadlineS = 0.1;

// The time a scrape may take: Prometheus' scrape timeout less a margin.
Clock::time_point deadlineOf(const Request &req) {
    double timeout = kDefaultScrapeTimeoutS;
    if (const std::string *h = req.header("x-prometheus-scrape-timeout-seconds")) {
        char *end = nullptr;
        const double v = std::strtod(h->c_str(), &end);
        // Zero, negative, NaN and values from 3600 up fail this test and leave the default of 10
        // s.
        if (end != h->c_str() && v > 0 && v < 3600)
            timeout = v;
    }
    // A timeout of 10 gives a margin of 1 and a wait of 9 s; 1 gives 0.25 and 0.75 s. For 0.3 only
    // 0.05 s would remain, which the next line raises to 0.1.
    double wait = timeout - std::max(timeout * kDeadlineMargin, kMinimumMarginS);
    wait = std::max(wait, kShortestDeadlineS);
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
}

// Replaces the content type that serve() has already set for metrics; the Cache-Control header
// added there stays.
void badRequest(Response &res, const std::string &why) {
    res.status = 400;
    res.contentType = "text/plain; charset=utf-8";
    res.body = why + "\n";
    res.etag = false;
}

class MetricsService {
public:
    MetricsService(Model &model, const MetricsOptions &options) : model_(model) {
        // An exception from loading the configuration leaves the constructor and
        // addMetricsRoutes() before the route is added.
        if (!options.configFile.empty())
            pool_ = std::make_unique<metrics::WorkerPool>(
                metrics::loadTargetsConfig(options.configFile));
    }

    void serve(const Request &req, Response &res) {
        res.contentType = kContentType;
        res.etag = false;
        res.headers.emplace_back("Cache-Control", "no-store");
        const std::string *target = req.queryValue("target");
        const std::string *module = req.queryValue("module");
        // A module without a target does not count as a plain scrape: it goes on to the checks
        // below and is refused.
        if (target == nullptr && module == nullptr) {
            res.body = own();
            return;
        }
        if (!pool_)
            return badRequest(res,
                              "this agent has no multi-target configuration "
                              "(--metrics-config)");
        if (target == nullptr || !metrics::validTarget(*target))
            return badRequest(res, "target: HOST or HOST:PORT expected");
        // "default" is an ordinary key here: if the configuration has no module of that name, a
        // request without module gets the 400 below.
        const std::string moduleName = module != nullptr ? *module : "default";
        auto it = pool_->config().modules.find(moduleName);
        if (it == pool_->config().modules.end())
            return badRequest(res, "no module of that name");
        res.body = remote(*target, it->second, deadlineOf(req));
    }

private:
    void addOwnStatistics(Exposition &out) const {
        out.add("gsensor_collections_total", "Collections of the library's answers so far",
                "counter", {}, static_cast<double>(model_.collections()));
        out.add("gsensor_collection_duration_seconds",
                "Duration of the last collection of the library's answers", "gauge", {},
                std::chrono::duration<double>(model_.lastCollectionTime()).count());
        if (pool_) {
            out.add("gsensor_exporter_workers", "Worker processes of LAN targets alive", "gauge",
                    {}, static_cast<double>(pool_->workers()));
            out.add("gsensor_exporter_workers_started_total",
                    "Worker processes of LAN targets started", "counter", {},
                    static_cast<double>(pool_->started()));
            out.add("gsensor_exporter_scrapes_waiting",
                    "Scrapes of LAN targets waiting for a collection", "gauge", {},
                    static_cast<double>(pool_->waiting()));
            out.add("gsensor_exporter_worker_crashes_total",
                    "Worker processes that ended without being stopped", "counter", {},
                    static_cast<double>(pool_->crashes()));
        }
    }

    std::string own() {
        const auto start = Clock::now();
        Exposition out;
        // With a configuration that turns ownSensors off, the model is not asked for a snapshot
        // and gsensor_up is left out, but the statistics below still appear.
        if (!pool_ || pool_->config().ownSensors) {
            SnapshotPtr snap = model_.get(metrics::kMetricParts);
            metrics::addSnapshotMetrics(out, *snap);
            out.add("gsensor_up", "Whether the library answered the sensor query (1) or not (0)",
                    "gauge", {}, snap->result(part::kSensors).ok() ? 1 : 0);
        }
        // Comes after model_.get(), so that a collection made for this scrape is already in the
        // counters.
        addOwnStatistics(out);
        out.add("gsensor_scrape_duration_seconds", "Time this scrape took", "gauge", {},
                std::chrono::duration<double>(Clock::now() - start).count());
        return out.text();
    }

    std::string remote(const std::string &target, const metrics::Module &module,
                       Clock::time_point deadline) {
        const auto start = Clock::now();
        const metrics::ScrapeResult r = pool_->scrape(target, module, deadline);
        // A failed scrape still yields a body: whatever text came with it is dropped and
        // gsensor_up 0 tells the scraper about the failure.
        std::string body = r.up ? r.body : std::string();
        Exposition out;
        out.add("gsensor_up",
                "Whether the target's BMC answered within the deadline (1) or not (0)", "gauge", {},
                r.up ? 1 : 0);
        out.add("gsensor_scrape_duration_seconds", "Time this scrape took", "gauge", {},
                std::chrono::duration<double>(Clock::now() - start).count());
        // The two texts are simply joined. Exposition finds duplicates only among its own samples,
        // so the worker's body must end with a line feed and must not contain the two families
        // added here.
        return body + out.text();
    }

    // Held by reference, so the model must outlive the route whose handler keeps this service.
    Model &model_;
    std::unique_ptr<metrics::WorkerPool> pool_;
};

}  // namespace

void addMetricsRoutes(RouteTable &routes, Model &model, const MetricsOptions &options) {
    // The handler's copy of this pointer keeps the service and its worker pool alive after this
    // function returns.
    auto service = std::make_shared<MetricsService>(model, options);
    Route r;
    r.pattern = "/metrics";
    r.method = Method::Get;
    r.privilege = Privilege::Login;
    r.queryParams = {"target", "module"};
    r.handler = [service](const Request &req, Response &res) { service->serve(req, res); };
    routes.add(std::move(r));
}

}  // namespace gsensord
