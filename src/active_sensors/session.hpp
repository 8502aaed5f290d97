// The skeleton every query handler shares: the sensor service attachment held for
// the handler's whole run, and the active sensor table built when it is empty.
// A handler states only what is its own:
//
//     ServiceAttachment attached;
//     if (ensureActiveTable() != TableState::Ready)
//         return STATUS_FAILED;
//     ... read activeTable / activeSensorTable, readDynamicInfo(i, ...) ...
//
// Concurrency. Callers may run on any thread, several at once. A ServiceAttachment
// holds the table lock (TableHold) for its whole life, so everything a handler
// does between its construction and destruction sees one table and is alone with
// it: activeSensors, both arrays, the in-place refreshes of readDynamicInfo and the
// handler's own reads and writes of entry fields, G_ulActiveTblChanged and the
// component caches keyed on it. A handler written as above needs nothing more.
//
// What a handler must keep to:
//   - read or write the tables, the component caches and their flags only while
//     its ServiceAttachment (or a TableHold) lives; a handler that does not use
//     the sensor service takes a TableHold instead;
//   - copy what it answers from the tables before the attachment ends;
//   - test the SDR cache's count through cachedSdrCount() (gsdr/gsdr.hpp), not
//     gw_numberOfSdrs, and read records through the SDR cache readers.
//
// What the skeleton does for it:
//   - holds are per thread and nest: a handler may call other handlers;
//   - a table build (ensureActiveTable, CreateSensorCacheTable, GetActiveSensors)
//     builds aside and publishes the complete table at once; while it builds it
//     gives up the caller's hold and takes it back before returning, so the table
//     read after a build is the newly published one, and readers on other threads
//     keep answering from the previous table meanwhile;
//   - the SDR cache readers and the sensor service callbacks take no table hold
//     (the service may call them from any thread while a handler waits for it);
//     the SDR cache guards itself.
// Lock order: sensorCacheMutex, then the table lock, then the SDR cache's locks;
// a thread holding the table lock never waits for sensorCacheMutex.
//
// The attachment is the process-wide flag of the sensor service binding, not a
// count: the first detach ends it for every caller, as the binding documents.
#pragma once

#include "gsensor.h"

namespace gsensor::detail {

// Takes the table lock on this thread (again, when it already holds it).
void acquireTableHold();
// Gives back one acquireTableHold; the lock is free when the last one is back.
void releaseTableHold();

class TableHold {
public:
    TableHold() { acquireTableHold(); }
    ~TableHold() { releaseTableHold(); }
    TableHold(const TableHold &) = delete;
    TableHold &operator=(const TableHold &) = delete;
};

class ServiceAttachment {
public:
    // The hold is taken before attaching and given back after detaching.
    ServiceAttachment() { CSSDAPIAttach(); }
    ~ServiceAttachment() { CSSDAPIDetach(); }
    ServiceAttachment(const ServiceAttachment &) = delete;
    ServiceAttachment &operator=(const ServiceAttachment &) = delete;

private:
    TableHold hold_;
};

enum class TableState {
    Ready,        // the table is built (it may hold no sensor)
    BuildFailed,  // the table was empty and building it failed
};

// Builds the active sensor table (CreateSensorCacheTable) when it holds no sensor.
// `buildResult`, when given, receives the build's result (0 when none was needed),
// for handlers that pass it on unchanged.
TableState ensureActiveTable(int *buildResult = nullptr);

}  // namespace gsensor::detail
