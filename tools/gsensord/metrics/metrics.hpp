// /metrics in the Prometheus text format 0.0.4: on a BMC from the library's
// own answers, and in multi-target mode (/metrics?target=HOST[:PORT]&module=NAME)
// from one long-lived worker process per LAN target, which keeps its SDR
// repository copy and its session between scrapes.
#pragma once

#include <string>

#include "http/routes.hpp"

namespace gsensord {

class Model;

struct MetricsOptions {
    // The modules of multi-target mode (targets.hpp); empty: /metrics serves
    // this agent's own server only and refuses a target.
    std::string configFile;
};

// GET /metrics (privilege Login). Throws std::runtime_error when the
// configuration file cannot be used (missing, open to others, malformed).
void addMetricsRoutes(RouteTable &routes, Model &model, const MetricsOptions &options);

}  // namespace gsensord
