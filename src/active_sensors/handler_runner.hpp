// The runner of the query handlers: each exported query states its rules as one
// QueryRules row, and runQuery does the argument checks (common/handler_rules.hpp),
// the sensor service attachment, the table build and the writing of *len. The
// body states only what is the handler's own.
//
// Adding a handler (a query or a command):
//   1. include/gsensor.h: its declaration with GSENSOR_API, its response layout
//      (a packed struct with static_asserts on size and offsets) and its
//      documentation: arguments, response size, results. Write the results from
//      the row: which pointers and lengths it refuses with which status, whether
//      a failed build's result passes through, when *len is written.
//   2. One source file in the src/ folder of its family: a `constexpr QueryRules`
//      row (or an ArgumentRules row for a command) and a body returning an Answer:
//
//          constexpr QueryRules kRules{{kNeedsLenResp, 0, UINT32_MAX, 1, 136},
//                                      Attach::Yes, Build::IfEmpty,
//                                      BuildFailure::PassResult};
//          GSENSOR_API int32_t NewQuery(uint32_t *len, uint32_t capacity,
//                                       const uint8_t *req, uint8_t *resp) {
//              return runQuery(kRules, len, capacity, req, resp, [&] {
//                  ... read activeTable / readDynamicInfo(i, ...), fill resp ...
//                  return Answer::ok(sizeof(NewRecord));
//              });
//          }
//   3. src/CMakeLists.txt: the file in its unit's list.
//   4. tests/abi/exported_symbols.txt: the new name; tests/abi/abi_layout.c and
//      header_cxx.cpp: the layout of a new record.
//   5. tests/unit/<family>/: its behaviour over the virtual platform (main path,
//      each refused argument, a failed build, edge cases of its Part).
//
// The body runs while the attachment (and with it the table hold) lives, so it
// reads the tables as the skeleton (session.hpp) allows; what it answers must be
// in the caller's buffer when it returns.
#pragma once

#include "active_sensors/session.hpp"
#include "common/diagnostics.hpp"
#include "common/handler_rules.hpp"
#include "gsdr/gsdr.hpp"

namespace gsensor::detail {

enum class Attach : uint8_t {
    No,   // the handler does not use the sensor service (or its steps attach themselves)
    Yes,  // attached, with the table held, for the whole body
};

enum class Build : uint8_t {
    No,
    IfEmpty,  // the active sensor table is built when it holds no sensor
    // First the SDR cache when it holds no record, then the table as IfEmpty; a
    // failed SDR cache build ends the query with its result (and the row's line).
    SdrCacheThenTable,
};

enum class BuildFailure : uint8_t {
    Failed,      // a failed build returns STATUS_FAILED
    PassResult,  // a failed build returns the build's own result unchanged
};

struct QueryRules {
    ArgumentRules arguments;
    Attach attach = Attach::Yes;
    Build build = Build::IfEmpty;
    BuildFailure buildFailure = BuildFailure::Failed;
    // SdrCacheThenTable: whether a failed SDR cache build is announced with
    // "Failed in SdrGetNumEntries(), error code: <result>".
    bool announceSdrFailure = false;
};

namespace handler_runner {
template <typename Body>
Answer buildThenRun(const QueryRules &rules, Body &body) {
    if (rules.build == Build::SdrCacheThenTable && cachedSdrCount() == 0) {
        const int rc = CreateSdrCacheTable();
        if (rc != 0) {
            if (rules.announceSdrFailure)
                diagPrintf("Failed in SdrGetNumEntries(), error code: %d\n", rc);
            return Answer::failed(rc);
        }
    }
    if (rules.build != Build::No) {
        int built = 0;
        if (ensureActiveTable(&built) != TableState::Ready) {
            return Answer::failed(rules.buildFailure == BuildFailure::PassResult ? built
                                                                                 : STATUS_FAILED);
        }
    }
    return body();
}
}  // namespace handler_runner

// Runs a query handler by its row; `body()` returns the Answer.
template <typename Body>
int32_t runQuery(const QueryRules &rules, uint32_t *len, uint32_t capacity, const uint8_t *req,
                 const uint8_t *resp, Body &&body) {
    const int32_t refused = checkArguments(rules.arguments, len, capacity, req, resp);
    if (refused != STATUS_OK)
        return refused;
    Answer answer;
    if (rules.attach == Attach::Yes) {
        ServiceAttachment attached;
        answer = handler_runner::buildThenRun(rules, body);
    } else {
        answer = handler_runner::buildThenRun(rules, body);
    }
    return finishAnswer(answer, len);
}

}  // namespace gsensor::detail
