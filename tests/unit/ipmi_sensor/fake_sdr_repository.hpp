// A scripted SDR repository behind the IPMI transport: answers Repository Info,
// Reserve and Get SDR with real reservation rules (only the newest reservation is
// honoured), logs every request and lets a test replace any answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ipmi/ipmi.hpp"
#include "vplatform/testing.hpp"
#include "vplatform/vplatform.hpp"

namespace gsensor_test {

namespace ipmi = gsensor::ipmi;

// Record with a header (ID, version 0x51, type, length byte) and a body pattern
// that differs per record and per byte.
inline vplatform::Bytes makeRecord(uint16_t id, uint8_t lengthByte, uint8_t type = 0x01) {
    vplatform::Bytes r{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x51, type,
                       lengthByte};
    for (unsigned i = 0; i < lengthByte; ++i)
        r.push_back(static_cast<uint8_t>(id * 7 + i + 1));
    return r;
}

struct SdrRequest {
    uint8_t cmd;
    vplatform::Bytes data;
    // Get SDR fields.
    uint16_t reservation() const { return data[0] | (data[1] << 8); }
    uint16_t recordId() const { return data[2] | (data[3] << 8); }
    uint8_t offset() const { return data[4]; }
    uint8_t count() const { return data[5]; }
};

class FakeSdrRepository {
public:
    // Replaces an answer: the command, its request, and how many requests of that
    // command came before it. nullopt keeps the repository's own answer.
    using Override = std::function<std::optional<vplatform::IpmiReply>(
        uint8_t cmd, const vplatform::Bytes &req, int occurrence)>;

    std::vector<vplatform::Bytes> records;
    Override override;
    std::vector<SdrRequest> requests;
    uint16_t repositoryCount = 0;  // Repository Info record count; default records.size()

    // Routes the storage commands of IPMI_DoIPMICmd to this repository.
    static std::shared_ptr<FakeSdrRepository> install(std::vector<vplatform::Bytes> recs = {}) {
        auto repo = std::make_shared<FakeSdrRepository>();
        repo->records = std::move(recs);
        vplatform::setIpmiHandler(
            [repo](uint8_t netFn, uint8_t cmd,
                   const vplatform::Bytes &req) -> std::optional<vplatform::IpmiReply> {
                if (netFn != ipmi::netfn::kStorage)
                    return std::nullopt;
                return repo->answer(cmd, req);
            });
        return repo;
    }

    std::vector<SdrRequest> getSdrRequests() const {
        std::vector<SdrRequest> out;
        for (const auto &r : requests)
            if (r.cmd == ipmi::cmd::kGetSdr)
                out.push_back(r);
        return out;
    }

    vplatform::IpmiReply answer(uint8_t cmd, const vplatform::Bytes &req) {
        int occurrence = 0;
        for (const auto &r : requests)
            occurrence += r.cmd == cmd;
        requests.push_back({cmd, req});
        if (override) {
            if (auto reply = override(cmd, req, occurrence))
                return *reply;
        }
        switch (cmd) {
            case ipmi::cmd::kGetSdrRepositoryInfo: {
                uint16_t n =
                    repositoryCount ? repositoryCount : static_cast<uint16_t>(records.size());
                return vplatform::IpmiReply::answer({0x00, 0x51, static_cast<uint8_t>(n),
                                                     static_cast<uint8_t>(n >> 8), 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0});
            }
            case ipmi::cmd::kReserveSdrRepository:
                ++reservation_;
                return vplatform::IpmiReply::answer({0x00, static_cast<uint8_t>(reservation_),
                                                     static_cast<uint8_t>(reservation_ >> 8)});
            case ipmi::cmd::kGetSdr:
                return getSdr(SdrRequest{cmd, req});
            default:
                return vplatform::IpmiReply::completion(0xC1);
        }
    }

    uint16_t currentReservation() const { return reservation_; }

private:
    vplatform::IpmiReply getSdr(const SdrRequest &r) {
        if (r.data.size() != 6)
            return vplatform::IpmiReply::completion(0xC7);
        if (r.reservation() != reservation_) {
            return vplatform::IpmiReply::completion(
                ipmi::toByte(ipmi::CompletionCode::ReservationCancelled));
        }
        size_t index = 0;
        if (r.recordId() != 0) {
            while (index < records.size() &&
                   (records[index][0] | (records[index][1] << 8)) != r.recordId())
                ++index;
        }
        if (index >= records.size())
            return vplatform::IpmiReply::completion(ipmi::toByte(ipmi::CompletionCode::NotPresent));
        const auto &rec = records[index];
        uint16_t next = 0xFFFF;
        if (index + 1 < records.size())
            next = records[index + 1][0] | (records[index + 1][1] << 8);
        vplatform::Bytes a{0x00, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)};
        for (size_t i = r.offset(); i < rec.size() && i < size_t{r.offset()} + r.count(); ++i)
            a.push_back(rec[i]);
        return vplatform::IpmiReply::answer(a);
    }

    uint16_t reservation_ = 0;
};

}  // namespace gsensor_test
