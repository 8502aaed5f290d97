// IPMI LAN 2.0 transport to a real BMC (or ipmi_sim on loopback) through libfreeipmi.
//
//   vplatform::LanOptions lan;
//   lan.host = "127.0.0.1:9623";
//   lan.password = secretFromEnvironment;
//   std::string error;
//   auto t = vplatform::makeFreeIpmiTransport(lan, &error);
//   if (t) vplatform::setTransport(std::move(t));
//
// Compiled only when libfreeipmi was found (VPLATFORM_HAVE_FREEIPMI is then defined).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vplatform/sdr_cache.hpp"
#include "vplatform/unavailable_readings.hpp"
#include "vplatform/vplatform.hpp"

namespace vplatform {

enum class LanPrivilege { User, Operator, Admin };

struct LanOptions {
    std::string host;      // "HOST" or "HOST:PORT" (the port goes to libfreeipmi as given)
    std::string user;      // empty: the null user
    std::string password;  // never logged; at most 20 bytes (IPMI 2.0)
    LanPrivilege privilege = LanPrivilege::Admin;
    unsigned cipherSuite = 3;
    unsigned sessionTimeoutMs = 5000;
    unsigned retransmitTimeoutMs = 500;
    // Accept the privilege that the BMC grants in the open-session answer even when it differs
    // from the one asked for (ipmi_sim answers that way).
    bool openSessionPrivilegeWorkaround = true;
    // SDR repository cache across runs (sdr_cache.hpp) in this directory; empty: none.
    std::string sdrCacheDirectory;
    // Without a cache directory: the repository is still read ahead at the BMC's
    // largest read and kept in memory for the process (sdr_cache.hpp).
    bool sdrReadAhead = true;
    std::function<void(const std::string &)> sdrCacheNote;
    // A Get Sensor Reading that the BMC answered without a reading, asked again at
    // once, gets that answer without a round trip (unavailable_readings.hpp).
    bool reuseUnavailableReadings = true;
    UnavailableReadingOptions unavailableReadings;
};

// "HOST:PORT" of the options' BMC, port 623 when none is given: the key of its SDR cache.
VPLATFORM_API std::string lanIdentity(const LanOptions &options);

// Opens a session; nullptr with a reason in *error (no password in it) when that fails.
VPLATFORM_API std::unique_ptr<Transport> makeFreeIpmiTransport(const LanOptions &options,
                                                               std::string *error);

}  // namespace vplatform
