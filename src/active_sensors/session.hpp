// The skeleton every query handler shares: the sensor service attachment held for
// the handler's whole run, and the active sensor table built when it is empty.
// A handler states only what is its own:
//
//     ServiceAttachment attached;
//     if (ensureActiveTable() != TableState::Ready)
//         return STATUS_FAILED;
//     ... read activeTable / activeSensorTable ...
//
// The attachment is the process-wide flag of the sensor service binding, not a
// count: the first detach ends it for every caller, as the binding documents.
#pragma once

#include "gsensor.h"

namespace gsensor::detail {

class ServiceAttachment {
public:
    ServiceAttachment() { CSSDAPIAttach(); }
    ~ServiceAttachment() { CSSDAPIDetach(); }
    ServiceAttachment(const ServiceAttachment &) = delete;
    ServiceAttachment &operator=(const ServiceAttachment &) = delete;
};

enum class TableState {
    Ready,        // the table holds at least one sensor
    BuildFailed,  // the table was empty and building it failed
};

// Builds the active sensor table (CreateSensorCacheTable) when it holds no sensor.
// `buildResult`, when given, receives the build's result (0 when none was needed),
// for handlers that pass it on unchanged.
TableState ensureActiveTable(int *buildResult = nullptr);

}  // namespace gsensor::detail
