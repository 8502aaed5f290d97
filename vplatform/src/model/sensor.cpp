// SDR records of the virtual server: encoding and the builder of one record.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "ipmi/bytes.hpp"
#include "ipmi/sdr_layout.hpp"
#include "record/sdr_record.hpp"
#include "vplatform/vplatform.hpp"

namespace vplatform {

namespace sdr = gsensor::sdr;

namespace {

// Encodes `name` at record[offset] as its type/length byte and text; returns the
// record size up to the text's end.
size_t putIdString(Bytes &out, size_t offset, const std::string &name, bool sixBit) {
    // Eight-bit text is copied as it is and cut at the ID limit; "CPU Temp" gives the type/length
    // byte 0xC8 and eight characters.
    if (!sixBit) {
        const size_t n = std::min(name.size(), sdr::kMaxIdBytes);
        out.resize(offset + 1 + n);
        out[offset] = static_cast<uint8_t>(sdr::kIdTypeEightBit | n);
        std::copy_n(name.begin(), n, out.begin() + static_cast<long>(offset) + 1);
        return out.size();
    }
    // Packed text fits more characters into the same 16 bytes: 16 * 8 / 6 = 21. The length field
    // counts bytes, not characters, so n rounds up: 5 characters need 30 bits and take 4 bytes.
    const size_t maxChars = sdr::kMaxIdBytes * 8 / 6;
    const size_t chars = std::min(name.size(), maxChars);
    const size_t n = (chars * 6 + 7) / 8;
    out.resize(offset + 1 + n);
    out[offset] = static_cast<uint8_t>(sdr::kIdTypeSixBit | n);
    // The loop ORs bits in, so the text area must be zero beforehand. sdrBytes() provides that
    // with its zeroed buffer, and bytes added by resize() are zero too.
    uint8_t *bytes = out.data() + offset + 1;
    for (size_t i = 0; i < chars; ++i) {
        // The six-bit set covers 0x20 to 0x5F, so lower case is folded to upper and what still
        // falls outside becomes '?'. The cast matters because toupper() is undefined for negative
        // char values.
        int c = std::toupper(static_cast<unsigned char>(name[i]));
        if (c < 0x20 || c > 0x5F)
            c = '?';
        const unsigned v = static_cast<unsigned>(c - 0x20);
        const size_t bit = i * 6;
        // Characters are packed from the low bits up. "AB" has the codes 0x21 and 0x22: B starts
        // at bit 6, leaves its low two bits in the first byte and its high four in the second,
        // giving A1 08.
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (v << (bit % 8)));
        // Six bits starting at bit 0, 1 or 2 fit into one byte. Skipping the spill then also keeps
        // the last character inside the buffer: the fourth one starts at bit 18 and ends exactly
        // with the third byte.
        if (bit % 8 > 2) {
            bytes[bit / 8 + 1] = static_cast<uint8_t>(bytes[bit / 8 + 1] | (v >> (8 - bit % 8)));
        }
    }
    return out.size();
}

void putLe16(Bytes &bytes, size_t offset, uint16_t v) {
    gsensor::detail::putLe16(&bytes[offset], v);
}

// Threshold comparisons a threshold sensor returns, in the reading mask layout
// (bits 12-14 of the assertion and deassertion words).
uint16_t lowerComparisons(uint8_t readable) {
    // The lower thresholds are bits 0-2 of the readable mask and the upper ones bits 3-5. A mask
    // of 0x0F gives 0x7000 here and 0x1000 from upperComparisons().
    return static_cast<uint16_t>((readable & 0x07) << 12);
}
uint16_t upperComparisons(uint8_t readable) {
    return static_cast<uint16_t>(((readable >> 3) & 0x07) << 12);
}

}  // namespace

Sensor::Sensor(RecordKind kind, std::string name) : kind_(kind), name_(std::move(name)) {
    if (kind_ == RecordKind::FruLocator || kind_ == RecordKind::McLocator)
        entityInstance_ = 1;
}
// Defined here so that the revision member is made, copied and assigned only
// inside the library.
Sensor::Sensor(const Sensor &) = default;
Sensor::Sensor(Sensor &&) noexcept = default;
Sensor &Sensor::operator=(const Sensor &) = default;
Sensor &Sensor::operator=(Sensor &&) noexcept = default;
Sensor::~Sensor() = default;

Sensor &Sensor::recordId(uint16_t id) {
    detail::RecordRevision::raise();
    recordId_ = id;
    if (kind_ == RecordKind::Raw && raw_.size() >= 2)
        putLe16(raw_, 0, id);
    return *this;
}
Sensor &Sensor::number(uint8_t sensorNumber) {
    detail::RecordRevision::raise();
    number_ = sensorNumber;
    return *this;
}
Sensor &Sensor::owner(uint8_t ownerId, uint8_t lun) {
    detail::RecordRevision::raise();
    ownerId_ = ownerId;
    lun_ = lun;
    return *this;
}
Sensor &Sensor::entity(uint8_t id, uint8_t instance) {
    detail::RecordRevision::raise();
    entityId_ = id;
    entityInstance_ = instance;
    return *this;
}
Sensor &Sensor::type(uint8_t sensorType) {
    detail::RecordRevision::raise();
    sensorType_ = sensorType;
    return *this;
}
Sensor &Sensor::readingType(uint8_t eventReadingType) {
    detail::RecordRevision::raise();
    readingType_ = eventReadingType;
    return *this;
}
Sensor &Sensor::shareCount(uint8_t count) {
    detail::RecordRevision::raise();
    // The record has four bits for it; 0 means one sensor as in IPMI.
    shareCount_ = static_cast<uint8_t>(std::clamp<unsigned>(count, 1, 15));
    return *this;
}
Sensor &Sensor::refuseReading(uint8_t cc) {
    refusedReading_ = cc;
    return *this;
}

Sensor &Sensor::thresholdAccess(uint8_t access) {
    detail::RecordRevision::raise();
    thresholdAccess_ = access & 0x03;
    return *this;
}

// A negative thresholdAccess_ means that none was set. The value then follows the thresholds: 2
// (readable and settable) when at least one is readable, otherwise 0 (none).
uint8_t Sensor::thresholdAccessValue() const {
    if (thresholdAccess_ >= 0)
        return static_cast<uint8_t>(thresholdAccess_);
    return thresholds_.readableMask != 0 ? 2 : 0;
}

Sensor &Sensor::ignore(bool on) {
    detail::RecordRevision::raise();
    ignore_ = on;
    return *this;
}
Sensor &Sensor::units(uint8_t baseUnit, uint8_t modifierUnit, uint8_t modifierHow) {
    detail::RecordRevision::raise();
    baseUnit_ = baseUnit;
    modifierUnit_ = modifierUnit;
    modifierHow_ = static_cast<uint8_t>(modifierHow & 0x03);
    return *this;
}
Sensor &Sensor::analogFormat(uint8_t format) {
    detail::RecordRevision::raise();
    analogFormat_ = static_cast<uint8_t>(format & 0x03);
    return *this;
}
Sensor &Sensor::linear(int16_t m, int16_t b, int8_t rExp, int8_t bExp) {
    detail::RecordRevision::raise();
    m_ = m;
    b_ = b;
    rExp_ = rExp;
    bExp_ = bExp;
    return *this;
}
Sensor &Sensor::readingMask(uint16_t mask) {
    detail::RecordRevision::raise();
    readingMask_ = mask;
    return *this;
}
Sensor &Sensor::thresholds(Thresholds t) {
    detail::RecordRevision::raise();
    thresholds_ = t;
    return *this;
}
Sensor &Sensor::packedName(bool sixBit) {
    detail::RecordRevision::raise();
    sixBitName_ = sixBit;
    return *this;
}
Sensor &Sensor::fruDevice(uint8_t deviceId) {
    detail::RecordRevision::raise();
    fruDeviceId_ = deviceId;
    return *this;
}
Sensor &Sensor::raw(Bytes recordBytes) {
    detail::RecordRevision::raise();
    raw_ = std::move(recordBytes);
    if (raw_.size() >= 2)
        recordId_ = gsensor::detail::le16(raw_.data());
    const record::View r{raw_.data(), raw_.size()};
    if (record::describesSensors(r)) {
        number_ = record::sensorNumber(r);
        shareCount_ = static_cast<uint8_t>(record::shareCount(r));
        sensorType_ = record::sensorType(r);
        readingType_ = record::eventReadingType(r);
        // A full threshold record carries its thresholds: Get Sensor Thresholds
        // answers them as the record states them.
        if (record::recordType(r) == sdr::type::kFullSensor &&
            readingType_ == sdr::reading_type::kThreshold && raw_.size() > sdr::kUnrOffset + 5) {
            thresholds_.readableMask = raw_[sdr::kReadingMaskOffset] & 0x3F;
            const uint8_t *t = raw_.data() + sdr::kUnrOffset;  // UNR, UC, UNC, LNR, LC, LNC
            thresholds_.unr = t[0];
            thresholds_.uc = t[1];
            thresholds_.unc = t[2];
            thresholds_.lnr = t[3];
            thresholds_.lc = t[4];
            thresholds_.lnc = t[5];
        }
    }
    return *this;
}

// Like the state, flag and availability setters below, this changes live data that sdrBytes() does
// not encode, so it leaves the revision alone and new readings cost no index rebuild.
Sensor &Sensor::reading(uint8_t raw) {
    reading_ = raw;
    return *this;
}
Sensor &Sensor::state(uint16_t stateBits) {
    state_ = stateBits;
    return *this;
}
Sensor &Sensor::statusFlags(uint8_t flags) {
    statusFlags_ = flags;
    return *this;
}
Sensor &Sensor::unavailable(bool on) {
    unavailable_ = on;
    return *this;
}
Sensor &Sensor::shareState(unsigned offset, uint16_t stateBits) {
    // Offset 0 is the record's own state and goes to state_, so that state() and shareState(0,
    // ...) set the same value and the map never holds a key 0.
    if (offset == 0) {
        state_ = stateBits;
    } else {
        shareStates_[offset] = stateBits;
    }
    return *this;
}

// A shared sensor without a state of its own reports the record's. After state(1) and
// shareState(2, 4), offsets 0 and 1 give 1 and offset 2 gives 4.
uint16_t Sensor::stateValue(unsigned shareOffset) const {
    auto it = shareStates_.find(shareOffset);
    return it == shareStates_.end() ? state_ : it->second;
}

bool Sensor::describesSensor(uint8_t sensorNumber) const {
    switch (kind_) {
        case RecordKind::FullSensor:
            return sensorNumber == number_;
        case RecordKind::CompactSensor:
        case RecordKind::EventOnly:
            // The first test keeps the difference from going negative. Number 0x30 with share
            // count 3 matches 0x30 to 0x32.
            return sensorNumber >= number_ && sensorNumber - number_ < shareCount_;
        case RecordKind::Raw: {
            // A raw record is judged by its bytes, not by number_ and shareCount_, which later
            // setter calls may have changed.
            const record::View r{raw_.data(), raw_.size()};
            if (!record::describesSensors(r))
                return false;
            const uint8_t first = record::sensorNumber(r);
            return sensorNumber >= first &&
                   static_cast<unsigned>(sensorNumber - first) < record::shareCount(r);
        }
        default:
            return false;
    }
}

// Encodes the record from the members: the common header first, then the layout of its kind, the
// ID string and last the length, which depends on the text. Raw records skip all this and come
// back as stored.
Bytes Sensor::sdrBytes() const {
    if (kind_ == RecordKind::Raw)
        return raw_;

    // 64 bytes hold the largest layout, a full sensor record: 47 before the ID string, its
    // type/length byte and 16 of text. Fields not set below stay 0.
    Bytes r(64, 0);
    putLe16(r, sdr::kRecordIdOffset, recordId_);
    r[sdr::kVersionOffset] = sdr::kSdrVersion;
    r[sdr::kTypeOffset] = static_cast<uint8_t>(kind_);
    const bool threshold = readingType_ == sdr::reading_type::kThreshold;
    size_t end = 0;

    switch (kind_) {
        case RecordKind::FullSensor:
        case RecordKind::CompactSensor: {
            r[sdr::kOwnerOffset] = ownerId_;
            r[sdr::kLunOffset] = static_cast<uint8_t>(lun_ & 0x03);
            r[sdr::kNumberOffset] = number_;
            r[sdr::kEntityIdOffset] = entityId_;
            r[sdr::kEntityInstanceOffset] = entityInstance_;
            r[sdr::kInitOffset] = 0x7F;  // scanning and events enabled, defaults loaded
            // Bit 7 "ignore sensor", auto re-arm; thresholds readable and settable.
            uint8_t caps = 0x40;
            if (ignore_)
                caps |= sdr::kCapIgnoreSensor;
            // Other reading types have no thresholds, so their access bits stay 0.
            if (threshold)
                caps |=
                    static_cast<uint8_t>(thresholdAccessValue() << sdr::kCapThresholdAccessShift);
            r[sdr::kCapabilitiesOffset] = caps;
            r[sdr::kSensorTypeOffset] = sensorType_;
            r[sdr::kReadingTypeOffset] = readingType_;
            if (threshold) {
                // Only the comparison bits 12-14 are set; bits 0-11, where IPMI lists the
                // threshold events, stay 0 in both words.
                putLe16(r, sdr::kAssertionMaskOffset, lowerComparisons(thresholds_.readableMask));
                putLe16(r, sdr::kDeassertionMaskOffset, upperComparisons(thresholds_.readableMask));
                r[sdr::kReadingMaskOffset] = thresholds_.readableMask;      // readable
                r[sdr::kReadingMaskOffset + 1] = thresholds_.readableMask;  // settable
            } else {
                putLe16(r, sdr::kAssertionMaskOffset, readingMask_);
                putLe16(r, sdr::kDeassertionMaskOffset, readingMask_);
                putLe16(r, sdr::kReadingMaskOffset, readingMask_);
            }
            // The format takes bits 7:6 and the modifier's use bits 2:1: format 2 with use 1 gives
            // 0x82.
            r[sdr::kUnits1Offset] =
                static_cast<uint8_t>((analogFormat_ << 6) | (modifierHow_ << 1));
            r[sdr::kBaseUnitOffset] = baseUnit_;
            r[sdr::kModifierUnitOffset] = modifierUnit_;
            if (kind_ == RecordKind::FullSensor) {
                r[sdr::kLinearizationOffset] = 0;  // linear
                // The low eight bits go into one byte and the top two into bits 7:6 of the next.
                // An m of -2 becomes 0x3FE, stored as FE C0; b is split the same way.
                const unsigned m = static_cast<uint16_t>(m_) & 0x3FF;
                const unsigned b = static_cast<uint16_t>(b_) & 0x3FF;
                r[sdr::kMOffset] = static_cast<uint8_t>(m);
                r[sdr::kMOffset + 1] = static_cast<uint8_t>((m >> 8) << 6);  // tolerance 0
                r[sdr::kBOffset] = static_cast<uint8_t>(b);
                r[sdr::kBOffset + 1] = static_cast<uint8_t>((b >> 8) << 6);  // accuracy 0
                // Each exponent is a signed nibble, the result exponent on top: rExp -2 with bExp
                // 0 gives 0xE0.
                r[sdr::kExponentsOffset] =
                    static_cast<uint8_t>(((rExp_ & 0x0F) << 4) | (bExp_ & 0x0F));
                r[sdr::kSensorMaxOffset] = 0xFF;
                r[sdr::kSensorMinOffset] = 0x00;
                // The order must match the one raw() reads, or thresholds would change places when
                // an encoded record is loaded again.
                const uint8_t values[6] = {thresholds_.unr, thresholds_.uc, thresholds_.unc,
                                           thresholds_.lnr, thresholds_.lc, thresholds_.lnc};
                std::copy_n(values, 6, r.begin() + sdr::kUnrOffset);
                end = putIdString(r, sdr::kFullIdOffset, name_, sixBitName_);
            } else {
                r[sdr::kCompactShareOffset] = static_cast<uint8_t>(shareCount_ & 0x0F);
                end = putIdString(r, sdr::kCompactIdOffset, name_, sixBitName_);
            }
            break;
        }
        case RecordKind::EventOnly:
            r[sdr::kOwnerOffset] = ownerId_;
            r[sdr::kLunOffset] = static_cast<uint8_t>(lun_ & 0x03);
            r[sdr::kNumberOffset] = number_;
            r[sdr::kEntityIdOffset] = entityId_;
            r[sdr::kEntityInstanceOffset] = entityInstance_;
            r[sdr::kEventOnlySensorTypeOffset] = sensorType_;
            r[sdr::kEventOnlyReadingTypeOffset] = readingType_;
            r[sdr::kEventOnlyShareOffset] = static_cast<uint8_t>(shareCount_ & 0x0F);
            end = putIdString(r, sdr::kEventOnlyIdOffset, name_, sixBitName_);
            break;
        case RecordKind::FruLocator:
            r[sdr::kLocatorAddressOffset] = ownerId_;
            r[sdr::kFruDeviceIdOffset] = fruDeviceId_;
            // The LUN goes into bits 4:3, so LUN 1 gives 0x88.
            r[7] = static_cast<uint8_t>(0x80 | ((lun_ & 0x03) << 3));  // logical FRU device
            r[10] = 0x10;                                              // EEPROM behind the MC
            r[sdr::kLocatorEntityIdOffset] = entityId_;
            r[sdr::kLocatorEntityInstanceOffset] = entityInstance_;
            end = putIdString(r, sdr::kFruLocatorIdOffset, name_, sixBitName_);
            break;
        case RecordKind::McLocator:
            r[sdr::kLocatorAddressOffset] = ownerId_;
            r[8] = 0x2F;  // SDR repository, SEL, FRU inventory and sensor device
            r[sdr::kLocatorEntityIdOffset] = entityId_;
            r[sdr::kLocatorEntityInstanceOffset] = entityInstance_;
            end = putIdString(r, sdr::kMcLocatorIdOffset, name_, sixBitName_);
            break;
        // Raw records have returned above; the case completes the switch.
        case RecordKind::Raw:
            break;
    }
    r.resize(end);
    // The length leaves out the header: a full record named "CPU Temp" ends at 47 + 1 + 8 = 56 and
    // states 51. sdrDumpRecords() relies on this count to find the next record.
    r[sdr::kLengthOffset] = static_cast<uint8_t>(end - sdr::kHeaderBytes);
    return r;
}

}  // namespace vplatform
