// /metrics in the Prometheus text format 0.0.4: on a BMC from the library's
// own answers, and in multi-target mode from one long-lived worker process per
// LAN target.
#pragma once

#include "http/routes.hpp"

namespace gsensord {

class Model;
struct MetricsOptions;

void addMetricsRoutes(RouteTable &routes, Model &model, const MetricsOptions &options);

}  // namespace gsensord
