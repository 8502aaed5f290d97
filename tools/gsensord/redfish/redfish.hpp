// The Redfish tree over the library: Chassis and its Sensors, the thermal and
// power subsystems (and the older Thermal and Power resources), Systems with
// Memory and Processors, Managers/bmc with the SEL, drives and indicator LEDs,
// and the writes each behind its privilege.
#pragma once

#include "http/routes.hpp"

namespace gsensord {

class Model;

// Adds every Redfish resource route of the server to the table. The service
// root, SessionService and AccountService are the server's own (http/).
void addRedfishRoutes(RouteTable &routes, Model &model);

}  // namespace gsensord
