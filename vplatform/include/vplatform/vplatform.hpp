// Virtual BMC platform: stands in for the BMC platform under libgsensor.
//
// A VirtualServer describes a server: its SDR records built from named fields,
// the live readings, states and thresholds of its sensors, and the state of the
// BMC commands (device ID, power restore policy, fan policy, power limits).
// install() makes a server the one that the platform symbols answer for:
// IPMI_DoIPMICmd (the virtual BMC), the SDR library, the sensor service, the
// BIOS memory inventory and the power-capping library.
//
//   vplatform::VirtualServer s;
//   s.fullSensor("CPU1_TEMP").number(0x10).type(0x01).readingType(0x01).reading(45);
//   vplatform::install(std::move(s));
//
// Tests script the platform's answers and read back its call log through the
// test library (vplatform/testing.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gsensor.h"
#include "ipmi/sdr_layout.hpp"

// What the platform library exports besides its C symbols: this API, nothing else.
#define VPLATFORM_API __attribute__((visibility("default")))

namespace vplatform {

using Bytes = std::vector<uint8_t>;

// IPMI SDR record types.
enum class RecordKind : uint8_t {
    FullSensor = gsensor::sdr::type::kFullSensor,
    CompactSensor = gsensor::sdr::type::kCompactSensor,
    EventOnly = gsensor::sdr::type::kEventOnly,
    FruLocator = gsensor::sdr::type::kFruLocator,
    McLocator = gsensor::sdr::type::kMcLocator,
    Raw = 0xFF,  // bytes given as they are
};

// Threshold values as raw readings, in the order of Get Sensor Thresholds.
struct Thresholds {
    uint8_t readableMask = 0;  // bit 0 LNC, 1 LC, 2 LNR, 3 UNC, 4 UC, 5 UNR
    uint8_t lnc = 0, lc = 0, lnr = 0, unc = 0, uc = 0, unr = 0;
};

namespace detail {
struct RecordIndex;

// Every change of a record's SDR fields, anywhere in the process, raises one
// counter, and the platform rebuilds its index of the records when it moved. A
// member of this type raises it whenever its record is made, copied or assigned.
// Internal: only the platform's own code makes, copies or assigns one (Sensor's
// special members are defined inside the library), so it is not exported.
struct RecordRevision {
    RecordRevision() noexcept;
    RecordRevision(const RecordRevision &) noexcept;
    RecordRevision &operator=(const RecordRevision &) noexcept;
    ~RecordRevision() = default;
    static void raise();
};

// The slot of a server's record index: a copy starts without one, a move takes it.
// Internal as RecordRevision (VirtualServer's special members are out of line).
struct IndexSlot {
    IndexSlot();
    ~IndexSlot();
    IndexSlot(const IndexSlot &);
    IndexSlot(IndexSlot &&) noexcept;
    IndexSlot &operator=(const IndexSlot &);
    IndexSlot &operator=(IndexSlot &&) noexcept;
    std::unique_ptr<RecordIndex> index;
};
}  // namespace detail

// One SDR record and the live state of the sensor(s) it describes.
class VPLATFORM_API Sensor {
public:
    Sensor(RecordKind kind, std::string name);
    Sensor(const Sensor &);
    Sensor(Sensor &&) noexcept;
    Sensor &operator=(const Sensor &);
    Sensor &operator=(Sensor &&) noexcept;
    ~Sensor();

    // Record identity and fields (IPMI SDR numbering).
    Sensor &recordId(uint16_t id);
    Sensor &number(uint8_t sensorNumber);  // first sensor number of the record
    Sensor &owner(uint8_t ownerId, uint8_t lun = 0);
    Sensor &entity(uint8_t id, uint8_t instance);
    Sensor &type(uint8_t sensorType);
    Sensor &readingType(uint8_t eventReadingType);
    Sensor &shareCount(uint8_t count);  // compact records: consecutive numbers
    Sensor &ignore(bool on = true);     // "ignore sensor" flag (do not monitor)
    Sensor &units(uint8_t baseUnit, uint8_t modifierUnit = 0, uint8_t modifierHow = 0);
    Sensor &analogFormat(uint8_t format);  // 0 unsigned, 1 one's, 2 two's complement
    Sensor &linear(int16_t m, int16_t b, int8_t rExp, int8_t bExp);
    Sensor &readingMask(uint16_t mask);  // discrete reading mask, SDR bytes 18-19
    Sensor &thresholds(Thresholds t);
    // Threshold access support (capabilities bits 3:2): 0 none, 1 readable, 2 readable
    // and settable, 3 fixed. Unset: 2 when thresholds are readable, else 0.
    Sensor &thresholdAccess(uint8_t access);
    Sensor &packedName(bool sixBit = true);  // encode the ID string as 6-bit packed ASCII
    Sensor &fruDevice(uint8_t deviceId);     // FRU device locator: FRU device ID
    Sensor &raw(Bytes recordBytes);          // RecordKind::Raw: the whole record

    // Live state.
    Sensor &reading(uint8_t raw);
    Sensor &state(uint16_t stateBits);    // offsets asserted (threshold bits for 0x01)
    Sensor &statusFlags(uint8_t flags);   // Get Sensor Reading byte 2
    Sensor &unavailable(bool on = true);  // "reading unavailable"
    // Get Sensor Reading refused with completion code `cc` (0: answered): a sensor
    // that cannot be read at all, unlike one whose reading is marked unavailable.
    Sensor &refuseReading(uint8_t cc = 0xCB);
    // For shared (compact) records: state of the sensor at offset i of the share.
    Sensor &shareState(unsigned offset, uint16_t stateBits);

    // Encoded SDR record, header included (record ID, version 0x51, type, length).
    Bytes sdrBytes() const;

    RecordKind kind() const { return kind_; }
    const std::string &name() const { return name_; }
    uint16_t recordIdValue() const { return recordId_; }
    uint8_t numberValue() const { return number_; }
    uint8_t ownerValue() const { return ownerId_; }
    uint8_t lunValue() const { return lun_; }
    uint8_t shareCountValue() const { return shareCount_; }
    uint8_t typeValue() const { return sensorType_; }
    uint8_t readingTypeValue() const { return readingType_; }
    uint8_t readingValue() const { return reading_; }
    uint16_t stateValue(unsigned shareOffset = 0) const;
    uint8_t statusFlagsValue() const { return statusFlags_; }
    bool unavailableValue() const { return unavailable_; }
    uint8_t refusedReadingValue() const { return refusedReading_; }
    const Thresholds &thresholdsValue() const { return thresholds_; }
    uint8_t thresholdAccessValue() const;
    bool describesSensor(uint8_t sensorNumber) const;

private:
    friend class VirtualServer;
    detail::RecordRevision revision_;
    RecordKind kind_;
    std::string name_;
    uint16_t recordId_ = 0;  // 0: assigned by the server in order, from 1
    uint8_t ownerId_ = 0x20, lun_ = 0, number_ = 0;
    uint8_t entityId_ = 0, entityInstance_ = 1;
    uint8_t sensorType_ = 0, readingType_ = 0;
    uint8_t shareCount_ = 1;
    bool ignore_ = false;
    uint8_t baseUnit_ = 0, modifierUnit_ = 0, modifierHow_ = 0, analogFormat_ = 0;
    int16_t m_ = 1, b_ = 0;
    int8_t rExp_ = 0, bExp_ = 0;
    uint16_t readingMask_ = 0;
    Thresholds thresholds_;
    int thresholdAccess_ = -1;  // -1: follows the readable mask
    bool sixBitName_ = false;
    uint8_t fruDeviceId_ = 0;
    Bytes raw_;
    uint8_t reading_ = 0;
    uint16_t state_ = 0;
    std::map<unsigned, uint16_t> shareStates_;  // share offset -> state, else state_
    uint8_t statusFlags_ = 0x40;                // sensor scanning enabled
    bool unavailable_ = false;
    uint8_t refusedReading_ = 0;
};

// Get Device ID answer fields.
struct DeviceId {
    uint8_t deviceId = 0x20;
    uint8_t deviceRevision = 0x01;
    uint8_t firmwareMajor = 0x02;
    uint8_t firmwareMinor = 0x10;
    uint8_t ipmiVersion = 0x02;  // BCD 2.0
    uint8_t additionalSupport = 0xBF;
    uint32_t manufacturerId = 0x000000;  // 3 bytes
    uint16_t productId = 0x0001;
    uint8_t auxRevision[4] = {0, 0, 0, 0};
    bool withAuxRevision = true;  // false: the 12-byte answer without it
};

// OEM power group (NetFn 0x2E, command 0xCC, group 0x06): reading statistics and limit.
struct PowerState {
    uint16_t currentPower = 220, minimumPower = 180, maximumPower = 310, averagePower = 235;
    uint32_t timestamp = 0x5F5E1000, reportingPeriod = 3600;
    uint8_t readingState = 0x40;  // power measurement active
    uint8_t exceptionActions = 0x01;
    uint16_t powerLimit = 400;
    uint32_t correctionTime = 1000;
    uint16_t samplingPeriod = 10;
    uint8_t limitActive = 0;  // set by the power-limit activation
};

// Records of the power-capping library, kept as the bytes it hands out.
struct PowerCapState {
    uint8_t activationStatus[4] = {1, 0, 0, 0};
    uint8_t capBounds[8] = {0x2C, 0x01, 0, 0, 0x58, 0x02, 0, 0};  // 300 W .. 600 W
    uint8_t controlStatus[28] = {};
    uint8_t controlData[21] = {};
    Bytes lastBladeConfig;    // last request of pwrcap_set_blade_config (21 bytes)
    Bytes lastActivateLimit;  // last request of pwrcap_activate_limit (4 bytes)
};

// BIOS memory inventory: one record per DIMM slot in BIOS order.
struct DimmSlot {
    std::string slot;      // "DIMM_A1"
    std::string capacity;  // "32 GB", or "Not Installed"
};

// BMC state beyond the SDR repository.
struct BmcState {
    uint8_t restorePolicy = 2;  // 0 stay off, 1 restore previous, 2 always on
    uint8_t restoreSupportMask = 0x07;
    uint8_t fanPolicy = 0;
    bool fanPolicyAnswersShort = false;  // test knob: fan policy get answers 1 byte
    int coldResets = 0;
    PowerState power;
    PowerCapState powerCap;
    std::vector<DimmSlot> dimms;
    // Test knobs of the BIOS memory inventory: a count other than the number of
    // slots, and the records as raw bytes (256 a record) in place of those of `dimms`.
    std::optional<int32_t> memoryItemCount;
    std::optional<Bytes> memoryRecords;
    int esrCapabilities = 0;      // result of GetTalmirESRCapabilities
    uint16_t sdrReservation = 0;  // current SDR repository reservation (0: none yet)
    // OEM group 0x04 power-supply information (sub-command 0x48): answer bytes from
    // byte 6 on, by the supply's sensor number; a number without an entry gets 0xCB.
    std::map<uint8_t, Bytes> psuInformation;
    // Completion code that a supply answers instead of its data (0xC0 busy, 0xD5 ...),
    // by sensor number; test knob and profile key `cc=`. A short answer is a
    // `psuInformation` entry with fewer bytes.
    std::map<uint8_t, uint8_t> psuInformationCompletion;
};

// What addSdrDump did with a dump's records.
struct SdrDumpSummary {
    size_t records = 0;    // records in the dump
    size_t loaded = 0;     // appended to the repository
    size_t repeated = 0;   // dropped: their record ID was given before (a repeated dump)
    size_t reserved = 0;   // dropped: record ID 0xFFFF, or 0x0000 after the first record
    size_t pastCache = 0;  // dropped: past the records that the SDR cache keeps
};

// A whole server: SDR repository (records in repository order) and BMC state.
class VPLATFORM_API VirtualServer {
public:
    VirtualServer();
    VirtualServer(const VirtualServer &);
    // Not noexcept: moving the repository (std::deque) allocates.
    VirtualServer(VirtualServer &&);  // NOLINT(performance-noexcept-move-constructor)
    VirtualServer &operator=(const VirtualServer &);
    VirtualServer &operator=(VirtualServer &&) noexcept;
    ~VirtualServer();

    Sensor &fullSensor(std::string name);
    Sensor &compactSensor(std::string name);
    Sensor &eventOnlySensor(std::string name);
    Sensor &fruLocator(std::string name);
    Sensor &mcLocator(std::string name);
    Sensor &rawRecord(Bytes recordBytes);

    // Records in repository order; references stay valid while records are added.
    std::deque<Sensor> &records() { return records_; }
    const std::deque<Sensor> &records() const { return records_; }
    // Lookups in repository order: the first record of that name (raw records
    // have none), the first sensor record that describes the number.
    Sensor *find(const std::string &name);
    Sensor &sensor(const std::string &name);  // throws std::out_of_range when absent
    Sensor *findByNumber(uint8_t sensorNumber);

    DeviceId &deviceId() { return deviceId_; }
    const DeviceId &deviceId() const { return deviceId_; }

    // Parses a server profile (text format, see profiles/README.md). Errors throw
    // std::invalid_argument naming the line (a record ID given twice among them);
    // a file that cannot be read, is a directory or is larger than 4 MiB throws
    // std::runtime_error, an empty file std::invalid_argument. Paths in a file's
    // `sdrdump` lines are taken from the file's directory.
    static VirtualServer fromProfileText(const std::string &text);
    static VirtualServer fromProfileFile(const std::string &path);
    // A server whose repository is an SDR dump: the records of 'ipmitool sdr
    // dump' or 'gsensorctl sdr --raw', header and body of each, back to back.
    // Its warnings are those of addSdrDump and of a profile.
    static VirtualServer fromSdrDumpFile(const std::string &path);
    // Appends the records of an SDR dump file (as above) to the repository. A
    // truncated dump, or one with a malformed record (a sensor or locator record
    // too short for its fields or its ID string), throws std::invalid_argument
    // naming the byte offset that is wrong; nothing is appended then. Records
    // whose ID was given before or is reserved, and records past the 511 that
    // the SDR cache keeps, are dropped with a warning (warnings()); at most those
    // 511 are ever held, whatever the size of the file.
    SdrDumpSummary addSdrDump(const std::string &path);
    // The records of a dump's bytes, each with its header, none dropped; throws
    // as addSdrDump.
    static std::vector<Bytes> sdrDumpRecords(const Bytes &dump);

    // What a profile or dump holds that the library will not take whole: records
    // past the SDR cache, sensors past the active sensor table, sensor numbers
    // given twice, dump records dropped. One sentence each, for the user to see.
    std::vector<std::string> &warnings() { return warnings_; }
    const std::vector<std::string> &warnings() const { return warnings_; }

    // The BMC state that commands change (power restore and fan policy, power
    // limit and its activation, power-capping records), as `bmc`, `power` and
    // `pwrcap` profile lines; applyStateText() takes such lines back (throws
    // std::invalid_argument naming the line on anything else).
    std::string stateText() const;
    void applyStateText(const std::string &text);
    // The built-in two-socket server.
    static VirtualServer defaultServer();

    BmcState &bmc() { return bmc_; }
    const BmcState &bmc() const { return bmc_; }

private:
    std::deque<Sensor> records_;
    DeviceId deviceId_;
    BmcState bmc_;
    std::vector<std::string> warnings_;

    // The platform's index of the records (encoded bytes, lookups by record ID,
    // number and name), built on first use; a copy starts without one.
    friend const detail::RecordIndex &indexOf(const VirtualServer &server);
    mutable detail::IndexSlot index_;
};

// State files keep the changeable BMC state of a virtual server between runs
// (stateText() lines). loadStateFile applies the file to `server` and returns
// false when there is no file yet; it throws std::runtime_error when the file
// cannot be read (or is no regular file, or is larger than 4 MiB) and
// std::invalid_argument on bad contents. saveStateFile writes the file
// private (0600) and atomically: a new file beside it, synced, then renamed
// over the old one; it throws std::runtime_error with the reason on failure.
VPLATFORM_API bool loadStateFile(VirtualServer &server, const std::string &path);
VPLATFORM_API void saveStateFile(const VirtualServer &server, const std::string &path);

// ---------------------------------------------------------------------------
// The platform of this process
// ---------------------------------------------------------------------------

// Makes `server` the one the platform answers for; clears scripts, hooks and log.
VPLATFORM_API void install(VirtualServer server);
// The installed server: change live readings and states through it.
VPLATFORM_API VirtualServer &server();
// Empty server, the virtual BMC as transport, no scripts, no hooks, empty log.
VPLATFORM_API void reset();

// What the platform noticed of the BMC's answers while it served them, one
// sentence each, oldest first: an SDR repository whose chain of next-record IDs
// runs back to a record already read (the walk then ends there, each record read
// once). Cleared by install(), reset() and setTransport().
VPLATFORM_API std::vector<std::string> notices();

// ---------------------------------------------------------------------------
// Transports
// ---------------------------------------------------------------------------

// Where a request goes: the BMC's own LUN, or a controller behind it on an IPMB
// channel (the owner of a sensor, SDR bytes 5 and 6).
struct Route {
    static constexpr uint8_t kBmcAddress = 0x20;
    uint8_t channel = 0;
    uint8_t slaveAddress = kBmcAddress;  // 8-bit IPMB slave address
    uint8_t lun = 0;
    bool atBmc() const { return slaveAddress == kBmcAddress; }
};

// Result of Transport::exchangeAt when the transport cannot reach that controller.
constexpr int kRouteUnreachable = 2;

// The IPMI transport behind IPMI_DoIPMICmd. The default is the virtual BMC.
class VPLATFORM_API Transport {
public:
    virtual ~Transport() = default;
    // Writes at most IPMI_TRANSPORT_MAX_RESPONSE bytes; returns 0 when an answer arrived.
    virtual int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen,
                         uint8_t *resp, uint32_t *respLen) = 0;
    // The same to another LUN or controller; kRouteUnreachable when this transport
    // can send only to the BMC's LUN 0.
    virtual int exchangeAt(const Route &route, uint8_t netFn, uint8_t cmd, const uint8_t *req,
                           uint32_t reqLen, uint8_t *resp, uint32_t *respLen) {
        if (!route.atBmc() || route.lun != 0)
            return kRouteUnreachable;
        return exchange(netFn, cmd, req, reqLen, resp, respLen);
    }
    // Why the last exchange that failed got no answer ("session timeout", ...);
    // empty when the transport cannot tell.
    virtual std::string lastError() const { return std::string(); }
};
VPLATFORM_API void setTransport(std::unique_ptr<Transport> transport);  // nullptr: the virtual BMC
// A transport that answers from the installed server as the virtual BMC does;
// handy to wrap (counting, delaying, failing) and set as a non-virtual transport.
VPLATFORM_API std::unique_ptr<Transport> virtualBmcTransport();

// The route to the owner of the sensor that a sensor record (SDR bytes 5 and 6)
// describes; false for an owner that is system software, which no IPMI request reaches.
VPLATFORM_API bool sensorRoute(const uint8_t *sdr, size_t sdrBytes, Route *route);
// Sends a sensor command (Get Sensor Reading, Get Sensor Thresholds, ...) to the
// owner and LUN of the sensor's record through the configured transport; the answer,
// completion code first, in *answer. 0 when it arrived, kRouteUnreachable when the
// transport cannot reach that owner, another non-zero value when no answer came.
VPLATFORM_API int sensorCommand(const uint8_t *sdr, size_t sdrBytes, uint8_t netFn, uint8_t cmd,
                                const Bytes &request, Bytes *answer);

}  // namespace vplatform
