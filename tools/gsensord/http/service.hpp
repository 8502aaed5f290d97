// The server's own Redfish resources: /redfish, the service root, the OData
// service document and $metadata, SessionService with its Sessions, and a
// read-only AccountService (accounts are managed with `gsensord account` on
// the BMC itself).
#pragma once

#include <string>

#include "http/auth.hpp"
#include "http/routes.hpp"

namespace gsensord {

struct ServiceInfo {
    std::string uuid;     // stable across restarts (kept in the state directory)
    std::string version;  // the agent's version
};

void addServiceRoutes(RouteTable &routes, Authenticator &auth, const ServiceInfo &info);

// $expand on a collection: ".", "*", "~" is refused; each with an optional
// "($levels=1)". False with the answer in `response` when the value is not
// one the agent takes; *expand tells whether members go inline.
bool expandRequested(const Request &request, Response &response, bool *expand);

}  // namespace gsensord
