// The exchange watch: a transport in front of the one that reaches the BMC.
#include "exchange_watch.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "gsensor.h"
#include "ipmi/ipmi.hpp"
#include "ipmi/messages.hpp"
#include "ipmi/sdr_layout.hpp"
#include "tool_common.hpp"

namespace gsensorctl {
namespace {

namespace ipmi = gsensor::ipmi;
using ipmi::CompletionCode;
using ipmi::kCompletionCodeByte;
using ipmi::sensor_event::kSensorNumberByte;
using GetSdr = ipmi::storage::GetSdr;
using GetSdrRepositoryInfo = ipmi::storage::GetSdrRepositoryInfo;

// The Get SDR request of a library call: its six bytes (more are ignored).
bool getSdrRequest(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
                   GetSdr::Request *r) {
    return netFn == ipmi::storage::kNetFn && cmd == GetSdr::kCmd &&
           reqLen >= GetSdr::kRequestBytes && GetSdr::decodeRequest(req, GetSdr::kRequestBytes, *r);
}

// The mask keeps the number to two digits, so 0xC5 becomes "0xC5": five bytes with the terminator,
// which fit the buffer.
std::string hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
    return text;
}

}  // namespace

const char *completionCodeName(uint8_t cc) {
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

namespace {

// One failed exchange, of one of two kinds. With noAnswer set, transportError may hold the reason
// and completionCode means nothing; otherwise completionCode is the first response byte and
// transportError stays empty. The command is kept as text because the request bytes belong to the
// caller and may be gone when failure() is asked.
struct Failure {
    std::string command;
    bool noAnswer = false;
    std::string transportError;  // no answer: why, when the transport says
    uint8_t completionCode = 0;
};

class Watch;
// Null until watchExchanges() runs; until then beginCall() and endCall() do nothing and
// failureSinceCall() returns an empty text.
Watch *current = nullptr;  // owned by the platform once set

class Watch final : public vplatform::Transport {
public:
    Watch(std::unique_ptr<vplatform::Transport> inner, bool progress)
        : inner_(std::move(inner)), progress_(progress) {}
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    // The platform drops the watch with its transport (setTransport, reset).
    ~Watch() override {
        if (current == this)
            current = nullptr;
    }

    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        if (answerRefusal(netFn, cmd, req, reqLen, resp, respLen))
            return 0;
        before(netFn, cmd, req, reqLen);
        const int result = inner_->exchange(netFn, cmd, req, reqLen, resp, respLen);
        after(result, netFn, cmd, req, reqLen, resp, respLen);
        return result;
    }

    int exchangeAt(const vplatform::Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                   uint32_t reqLen, uint8_t *resp, uint32_t *respLen) override {
        before(netFn, cmd, req, reqLen);
        const int result = inner_->exchangeAt(route, netFn, cmd, req, reqLen, resp, respLen);
        // An unreachable route is handed back without being recorded: failure_ keeps what it held,
        // and failure() does not report this as a missing answer from the BMC.
        if (result != vplatform::kRouteUnreachable)
            after(result, netFn, cmd, req, reqLen, resp, respLen);
        return result;
    }

    std::string lastError() const override { return inner_->lastError(); }

    void begin() {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_.reset();
        refusal_.reset();
        noAnswer_ = false;
        unansweredReadings_.clear();
    }

    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The carriage return goes back to the start of the line and the escape sequence erases to
        // its end, so that the next message starts on an empty line. Without a shown line nothing
        // is written, which keeps control characters out of a quiet run's stderr.
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

    std::vector<uint8_t> unansweredReadings() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return unansweredReadings_;
    }

    bool noAnswer() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return noAnswer_;
    }

    std::optional<uint8_t> failureCode() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_ || failure_->noAnswer)
            return std::nullopt;
        return failure_->completionCode;
    }

    std::string failure() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_)
            return std::string();
        const Failure &f = *failure_;
        if (f.noAnswer)
            return "no answer from the BMC to " + f.command +
                   (f.transportError.empty() ? std::string() : ": " + f.transportError);
        const char *text = completionCodeName(f.completionCode);
        return f.command + " answered completion code " + hex2(f.completionCode) +
               (text != nullptr ? std::string(" (") + text + ")" : std::string());
    }

private:
    // A request that the BMC refused as unknown (0xC1) or beyond the session's
    // privilege (0xD4) gets the same answer again, within one library call,
    // without asking the BMC: neither answer changes on a retry.
    struct Refusal {
        uint8_t netFn, cmd;
        std::vector<uint8_t> request, answer;
    };

    bool answerRefusal(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
                       uint8_t *resp, uint32_t *respLen) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!refusal_ || resp == nullptr || respLen == nullptr || refusal_->netFn != netFn ||
            refusal_->cmd != cmd || refusal_->request.size() != reqLen ||
            (reqLen > 0 && (req == nullptr ||
                            !std::equal(refusal_->request.begin(), refusal_->request.end(), req))))
            return false;
        std::copy(refusal_->answer.begin(), refusal_->answer.end(), resp);
        *respLen = static_cast<uint32_t>(refusal_->answer.size());
        return true;
    }

    void before(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen) {
        GetSdr::Request r;
        if (getSdrRequest(netFn, cmd, req, reqLen, &r) && r.offset == 0)
            recordStarted(r.recordId);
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
            noAnswer_ = true;
            if (netFn == ipmi::sensor_event::kNetFn &&
                cmd == ipmi::sensor_event::GetSensorReading::kCmd && req != nullptr &&
                reqLen > kSensorNumberByte &&
                std::find(unansweredReadings_.begin(), unansweredReadings_.end(),
                          req[kSensorNumberByte]) == unansweredReadings_.end())
                unansweredReadings_.push_back(req[kSensorNumberByte]);
        } else if (!ipmi::isOk(resp[kCompletionCodeByte])) {
            Failure f;
            f.command = commandName(netFn, cmd, req, reqLen);
            f.completionCode = resp[kCompletionCodeByte];
            failure_ = std::move(f);
            const CompletionCode cc = ipmi::completionCodeOf(resp[kCompletionCodeByte]);
            if (cc == CompletionCode::InvalidCommand ||
                cc == CompletionCode::InsufficientPrivilege) {
                Refusal r{netFn, cmd, {}, std::vector<uint8_t>(resp, resp + *respLen)};
                if (req != nullptr)
                    r.request.assign(req, req + reqLen);
                refusal_ = std::move(r);
            }
        } else if (netFn == ipmi::storage::kNetFn && cmd == GetSdrRepositoryInfo::kCmd) {
            // The record count is all that is needed of the answer.
            const auto answer = ipmi::AnswerBytes::exact(resp, *respLen);
            if (answer.holds(ipmi::sdr_repository::kInfoCountByte + 2))
                total_ = GetSdrRepositoryInfo::decode(answer).recordCount;
        }
    }

    // The library reads a record from offset 0 first, then the rest in chunks;
    // a repeated read of the same record (after a lost reservation) is not new.
    void recordStarted(uint16_t recordId) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reads of the first record, then 5, 5 and 9 count 1, 2, 2, 3; the first record again goes
        // back to 1. The test of read_ keeps the initial zero in lastRecord_ from passing for a
        // record already read.
        if (recordId == gsensor::sdr::kFirstRecordId)  // a walk (re)starts
            read_ = 0;
        else if (read_ > 0 && recordId == lastRecord_)
            return;
        lastRecord_ = recordId;
        ++read_;
        if (!progress_)
            return;
        // Until a repository info answer has gone by, the library's own record count stands in; if
        // that is zero too, the line shows no total.
        unsigned total = total_ != 0 ? total_ : TotalNumberOfSdrs;
        // A walk that goes past the total drops it, so the line does not read "48 of 47".
        if (total != 0 && read_ <= total)
            std::fprintf(stderr, "\r%s: reading SDR record %u of %u", gsensor::tools::programName(),
                         read_, total);
        else
            std::fprintf(stderr, "\r%s: reading SDR record %u", gsensor::tools::programName(),
                         read_);
        // The line has no newline, so a buffered stderr could hold it back until much later.
        std::fflush(stderr);
        shown_ = true;
    }

    std::unique_ptr<vplatform::Transport> inner_;
    const bool progress_;
    mutable std::mutex mutex_;
    std::optional<Failure> failure_;
    std::optional<Refusal> refusal_;
    bool noAnswer_ = false;
    std::vector<uint8_t> unansweredReadings_;
    // Zero means that no repository info answer has given a count yet.
    unsigned total_ = 0;
    unsigned read_ = 0;
    uint16_t lastRecord_ = 0;
    bool shown_ = false;
};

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
    if (netFn == nf::kSensorEvent && req != nullptr && reqLen > kSensorNumberByte)
        name += " of sensor " + hex2(req[kSensorNumberByte]);
    GetSdr::Request r;
    if (getSdrRequest(netFn, cmd, req, reqLen, &r)) {
        char id[8];
        std::snprintf(id, sizeof id, "0x%04X", r.recordId);
        name += std::string(" of record ") + id;
    }
    return name;
}

void watchExchanges(std::unique_ptr<vplatform::Transport> inner, bool progress) {
    auto watch = std::make_unique<Watch>(std::move(inner), progress);
    // The plain pointer must be taken before the move, which leaves watch empty. It stays usable
    // as long as the platform keeps this transport.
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

std::vector<uint8_t> unansweredReadingsSinceCall() {
    return current != nullptr ? current->unansweredReadings() : std::vector<uint8_t>();
}

bool noAnswerSinceCall() {
    return current != nullptr && current->noAnswer();
}

std::optional<uint8_t> failureCompletionCode() {
    return current != nullptr ? current->failureCode() : std::nullopt;
}

std::string failureSinceCall() {
    return current != nullptr ? current->failure() : std::string();
}

}  // namespace gsensorctl
