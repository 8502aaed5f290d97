// The exchange watch: a transport in front of the one that reaches the BMC.
#include "exchange_watch.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "gsensor.h"
#include "ipmi/bytes.hpp"
#include "ipmi/ipmi.hpp"
#include "ipmi/sdr_layout.hpp"
#include "tool_common.hpp"

namespace gsensorctl {
namespace {

namespace ipmi = gsensor::ipmi;
using ipmi::CompletionCode;

// Get SDR request: reservation (2), record ID (2), offset (1), count (1).
constexpr uint32_t kGetSdrRecordIdByte = 2;
constexpr uint32_t kGetSdrOffsetByte = 4;
constexpr uint32_t kGetSdrRequestBytes = 6;
// Get SDR Repository Info answer: completion code, version, record count (2).
constexpr uint32_t kRepositoryCountByte = 2;

std::string hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
    return text;
}

const char *completionText(uint8_t cc) {
    switch (ipmi::completionCodeOf(cc)) {
        case CompletionCode::NodeBusy:
            return "node busy";
        case CompletionCode::InvalidCommand:
            return "invalid command: the BMC does not know it";
        case CompletionCode::Timeout:
            return "time-out while processing the command";
        case CompletionCode::OutOfSpace:
            return "out of space";
        case CompletionCode::ReservationCancelled:
            return "reservation cancelled or invalid";
        case CompletionCode::RequestTruncated:
            return "request data truncated";
        case CompletionCode::RequestLength:
            return "request data length invalid";
        case CompletionCode::RequestTooLong:
            return "request data field length limit exceeded";
        case CompletionCode::ParameterOutOfRange:
            return "parameter out of range";
        case CompletionCode::CannotReturnBytes:
            return "cannot return the number of requested data bytes";
        case CompletionCode::NotPresent:
            return "requested sensor, data or record not present";
        case CompletionCode::InvalidField:
            return "invalid data field in request";
        case CompletionCode::IllegalForSensorType:
            return "command illegal for this sensor or record type";
        case CompletionCode::NoResponse:
            return "command response could not be provided";
        case CompletionCode::DuplicateRequest:
            return "duplicated request";
        case CompletionCode::SdrUpdateMode:
            return "SDR repository in update mode";
        case CompletionCode::FirmwareUpdateMode:
            return "device in firmware update mode";
        case CompletionCode::InitInProgress:
            return "BMC initialization in progress";
        case CompletionCode::DestinationUnavailable:
            return "destination unavailable";
        case CompletionCode::InsufficientPrivilege:
            return "insufficient privilege level";
        case CompletionCode::NotSupportedInState:
            return "not supported in the present state";
        case CompletionCode::SubfunctionDisabled:
            return "sub-function disabled or unavailable";
        case CompletionCode::Unspecified:
            return "unspecified error";
        default:
            return nullptr;
    }
}

struct Failure {
    std::string command;
    bool noAnswer = false;
    std::string transportError;  // no answer: why, when the transport says
    uint8_t completionCode = 0;
};

class Watch final : public vplatform::Transport {
public:
    Watch(std::unique_ptr<vplatform::Transport> inner, bool progress)
        : inner_(std::move(inner)), progress_(progress) {}

    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        before(netFn, cmd, req, reqLen);
        const int result = inner_->exchange(netFn, cmd, req, reqLen, resp, respLen);
        after(result, netFn, cmd, req, reqLen, resp, respLen);
        return result;
    }

    int exchangeAt(const vplatform::Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) override {
        before(netFn, cmd, req, reqLen);
        const int result = inner_->exchangeAt(route, netFn, cmd, req, reqLen, resp, respLen);
        if (result != vplatform::kRouteUnreachable)
            after(result, netFn, cmd, req, reqLen, resp, respLen);
        return result;
    }

    std::string lastError() const override { return inner_->lastError(); }

    void begin() {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_.reset();
    }

    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

    std::string failure() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_)
            return std::string();
        const Failure &f = *failure_;
        if (f.noAnswer)
            return "no answer from the BMC to " + f.command +
                   (f.transportError.empty() ? std::string() : ": " + f.transportError);
        const char *text = completionText(f.completionCode);
        return f.command + " answered completion code " + hex2(f.completionCode) +
               (text != nullptr ? std::string(" (") + text + ")" : std::string());
    }

private:
    void before(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen) {
        if (netFn == ipmi::netfn::kStorage && cmd == ipmi::cmd::kGetSdr &&
            reqLen >= kGetSdrRequestBytes && req != nullptr && req[kGetSdrOffsetByte] == 0)
            recordStarted(gsensor::detail::le16(req + kGetSdrRecordIdByte));
    }

    void after(int result, uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
               const uint8_t *resp, const uint32_t *respLen) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (result != 0 || resp == nullptr || respLen == nullptr || *respLen == 0) {
            Failure f;
            f.command = commandName(netFn, cmd, req, reqLen);
            f.noAnswer = true;
            f.transportError = inner_->lastError();
            failure_ = std::move(f);
        } else if (!ipmi::isOk(resp[0])) {
            Failure f;
            f.command = commandName(netFn, cmd, req, reqLen);
            f.completionCode = resp[0];
            failure_ = std::move(f);
        } else if (netFn == ipmi::netfn::kStorage && cmd == ipmi::cmd::kGetSdrRepositoryInfo &&
                   *respLen >= kRepositoryCountByte + 2) {
            total_ = gsensor::detail::le16(resp + kRepositoryCountByte);
        }
    }

    // The library reads a record from offset 0 first, then the rest in chunks;
    // a repeated read of the same record (after a lost reservation) is not new.
    void recordStarted(uint16_t recordId) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (recordId == gsensor::sdr::kFirstRecordId)  // a walk (re)starts
            read_ = 0;
        else if (read_ > 0 && recordId == lastRecord_)
            return;
        lastRecord_ = recordId;
        ++read_;
        if (!progress_)
            return;
        unsigned total = total_ != 0 ? total_ : TotalNumberOfSdrs;
        if (total != 0 && read_ <= total)
            std::fprintf(stderr, "\r%s: reading SDR record %u of %u", gsensor::tools::programName(),
                         read_, total);
        else
            std::fprintf(stderr, "\r%s: reading SDR record %u", gsensor::tools::programName(),
                         read_);
        std::fflush(stderr);
        shown_ = true;
    }

    std::unique_ptr<vplatform::Transport> inner_;
    const bool progress_;
    mutable std::mutex mutex_;
    std::optional<Failure> failure_;
    unsigned total_ = 0;
    unsigned read_ = 0;
    uint16_t lastRecord_ = 0;
    bool shown_ = false;
};

Watch *current = nullptr;  // owned by the platform once set

}  // namespace

std::string commandName(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen) {
    namespace nf = ipmi::netfn;
    namespace c = ipmi::cmd;
    struct Known {
        uint8_t netFn, cmd;
        const char *name;
    };
    static const Known kKnown[] = {
        {nf::kApp, c::kGetDeviceId, "Get Device ID"},
        {nf::kApp, c::kColdReset, "Cold Reset"},
        {nf::kChassis, c::kGetChassisStatus, "Get Chassis Status"},
        {nf::kChassis, c::kSetPowerRestorePolicy, "Set Power Restore Policy"},
        {nf::kSensorEvent, c::kGetSensorThresholds, "Get Sensor Thresholds"},
        {nf::kSensorEvent, c::kGetSensorReading, "Get Sensor Reading"},
        {nf::kStorage, c::kGetSdrRepositoryInfo, "Get SDR Repository Info"},
        {nf::kStorage, c::kReserveSdrRepository, "Reserve SDR Repository"},
        {nf::kStorage, c::kGetSdr, "Get SDR"},
        {nf::kOemFan, c::kGetFanPolicy, "Get Fan Policy"},
        {nf::kOemFan, c::kSetFanPolicy, "Set Fan Policy"},
    };
    std::string name;
    for (const Known &k : kKnown)
        if (k.netFn == netFn && k.cmd == cmd)
            name = k.name;
    if (netFn == nf::kOem && cmd == c::kOemEnvelope && req != nullptr &&
        reqLen >= ipmi::oem::kHeaderBytes)
        return "OEM request group " + hex2(req[ipmi::oem::kGroupByte]) + " sub-command " +
               hex2(req[ipmi::oem::kSubCommandByte]) + " (NetFn " + hex2(netFn) + ", command " +
               hex2(cmd) + ")";
    if (name.empty())
        return "NetFn " + hex2(netFn) + " command " + hex2(cmd);
    if (netFn == nf::kSensorEvent && req != nullptr && reqLen >= 1)
        name += " of sensor " + hex2(req[0]);
    if (netFn == nf::kStorage && cmd == c::kGetSdr && req != nullptr &&
        reqLen >= kGetSdrRequestBytes) {
        char id[8];
        std::snprintf(id, sizeof id, "0x%04X", gsensor::detail::le16(req + kGetSdrRecordIdByte));
        name += std::string(" of record ") + id;
    }
    return name;
}

void watchExchanges(std::unique_ptr<vplatform::Transport> inner, bool progress) {
    auto watch = std::make_unique<Watch>(std::move(inner), progress);
    current = watch.get();
    vplatform::setTransport(std::move(watch));
}

void beginCall() {
    if (current != nullptr)
        current->begin();
}

void endCall() {
    if (current != nullptr)
        current->end();
}

std::string failureSinceCall() {
    return current != nullptr ? current->failure() : std::string();
}

}  // namespace gsensorctl
