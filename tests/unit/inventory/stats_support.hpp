// Shared pieces of the inventory statistics tests: calling a handler into a guarded
// response, reading StatRecords by their offsets, and a service stand-in whose
// reading texts and failures a test chooses per sensor number.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gsensor.h"
#include "service_override.hpp"
#include "stdout_capture.hpp"

namespace inventory_test {

constexpr uint8_t kGuard = 0xA5;

struct Reply {
    int32_t status = -1;
    uint32_t len = 0xDEADBEEF;
    std::vector<uint8_t> resp;  // room of the response, then guard bytes
    std::string out;            // standard output of the call
};

// Each null argument is refused before the platform is asked anything, and the
// length word stays as it was.
inline void expectNullArgumentsRejected(GSensorHandler *handler, size_t room) {
    const auto capacity = static_cast<uint32_t>(room);
    uint32_t len = 2;
    uint8_t req[2] = {};
    std::vector<uint8_t> resp(room);
    EXPECT_EQ(handler(nullptr, capacity, req, resp.data()), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(handler(&len, capacity, nullptr, resp.data()), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(handler(&len, capacity, req, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(len, 2u);
    EXPECT_TRUE(vplatform::calls().empty());
}

inline Reply call(GSensorHandler *handler, size_t room, const std::vector<uint8_t> &request,
                  size_t guard = 64) {
    Reply r;
    r.resp.assign(room + guard, kGuard);
    std::vector<uint8_t> req = request;
    if (req.empty())
        req.push_back(0);
    r.len = static_cast<uint32_t>(request.size());
    gsensor_test::StdoutCapture capture;
    r.status = handler(&r.len, static_cast<uint32_t>(room), req.data(), r.resp.data());
    r.out = capture.finish();
    for (size_t i = room; i < r.resp.size(); ++i) {
        if (r.resp[i] != kGuard) {
            ADD_FAILURE() << "byte " << i << " written past the response room of " << room;
            break;
        }
    }
    return r;
}

// One StatRecord as the response holds it, read by offsets.
struct Stat {
    int32_t id;
    std::string reading;
    std::string name;
    bool operator==(const Stat &o) const {
        return id == o.id && reading == o.reading && name == o.name;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Stat &s) {
    return os << "{" << s.id << ", \"" << s.reading << "\", \"" << s.name << "\"}";
}

inline std::string textAt(const uint8_t *p, size_t field) {
    const char *c = reinterpret_cast<const char *>(p);
    return std::string(c, strnlen(c, field));
}

inline std::vector<Stat> stats(const Reply &r) {
    std::vector<Stat> out;
    EXPECT_EQ(r.len % 100, 0u);
    for (size_t off = 0; off + 100 <= r.len && off + 100 <= r.resp.size(); off += 100) {
        const uint8_t *p = r.resp.data() + off;
        int32_t id;
        std::memcpy(&id, p, 4);
        out.push_back({id, textAt(p + 4, 64), textAt(p + 68, 32)});
    }
    return out;
}

inline std::vector<uint8_t> filterRequest(uint16_t filter) {
    std::vector<uint8_t> req(2);
    std::memcpy(req.data(), &filter, 2);
    return req;
}

inline size_t countOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// The sensor service's dynamic information with chosen texts and failures.
class ScriptedReadings : public gsensor_test::ServiceOverrideTest {
protected:
    struct Reading {
        std::string text;
        uint32_t value = 0;
        uint16_t stateWord = 0;
        int failures = 0;  // calls that fail before it answers
    };

    void SetUp() override {
        ServiceOverrideTest::SetUp();
        gsensor_test::serviceHooks().dynamicInfo =
            [this](const uint8_t *, uint32_t *value, uint16_t *stateWord, uint16_t *readingLen,
                   char *readingText, uint16_t *stateLen, char *stateText, uint16_t *statusIndex,
                   int sensorNumber) {
                reads.push_back(sensorNumber);
                auto it = readings.find(sensorNumber);
                if (it == readings.end())
                    return 1;
                Reading &r = it->second;
                if (r.failures > 0) {
                    --r.failures;
                    return 1;
                }
                *value = r.value;
                *stateWord = r.stateWord;
                *statusIndex = 1;
                std::memset(readingText, 0, *readingLen);
                std::memset(stateText, 0, *stateLen);
                r.text.copy(readingText, *readingLen);
                return 0;
            };
    }

    std::map<int, Reading> readings;  // by sensor number
    std::vector<int> reads;           // sensor numbers, in call order
};

}  // namespace inventory_test
