// An ipmi_sim set-up of a virtual server: lan.conf and a command file.
#pragma once

#include <string>
#include <vector>

#include "vplatform/vplatform.hpp"

namespace gsensor::simexport {

struct Options {
    std::string directory;
    unsigned port = 0;
    std::string user;
    std::string password;
};

// Writes DIR/lan.conf and DIR/sim.cmds for `server`; false with a reason.
// What of the server the simulator cannot be given is added to `warnings`, one
// sentence each.
bool exportSimulatorConfig(const Options &options, const vplatform::VirtualServer &server,
                           std::string *error, std::vector<std::string> *warnings);

}  // namespace gsensor::simexport
