// Helpers shared by the platform's tests: scratch files, refusal messages and
// the default server's records in the forms the tests compare against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "gsensor.h"
#include "vplatform/vplatform.hpp"

namespace gsensor_test {

// A path in GoogleTest's scratch directory.
inline std::string tempPath(const std::string &name) {
    return testing::TempDir() + "/" + name;
}

// What a load refuses with, or "(accepted)".
inline std::string messageOf(const std::function<void()> &load) {
    try {
        load();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(accepted)";
}

// The default server's records as one SDR dump.
inline vplatform::Bytes defaultDump() {
    vplatform::Bytes dump;
    const vplatform::VirtualServer server = vplatform::VirtualServer::defaultServer();
    for (const vplatform::Sensor &r : server.records()) {
        const vplatform::Bytes b = r.sdrBytes();
        dump.insert(dump.end(), b.begin(), b.end());
    }
    return dump;
}

// The 64 bytes of a record as the SDR cache keeps them.
inline std::array<uint8_t, GSENSOR_SDR_BYTES> cached(const vplatform::Sensor &s) {
    std::array<uint8_t, GSENSOR_SDR_BYTES> r{};
    const vplatform::Bytes b = s.sdrBytes();
    std::memcpy(r.data(), b.data(), std::min(b.size(), r.size()));
    return r;
}

}  // namespace gsensor_test
