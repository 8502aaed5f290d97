// The SDR repository cache across runs: a run reads the repository through the
// library as every process does; the BMC behind the cache is the virtual one,
// counted request by request.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gsensor.h"
#include "library_state.hpp"
#include "vplatform/sdr_cache.hpp"

namespace {

using vplatform::Bytes;

// What reached the BMC: (NetFn, command) of every request.
struct Sent {
    std::mutex mutex;
    std::vector<std::pair<uint8_t, uint8_t>> requests;
    size_t count(uint8_t netFn, uint8_t cmd) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto &r : requests)
            n += r.first == netFn && r.second == cmd;
        return n;
    }
    bool refuseInfo = false;  // answer Get SDR Repository Info with 0xC1
    size_t total() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }
};

class Counting : public vplatform::Transport {
public:
    explicit Counting(std::shared_ptr<Sent> sent)
        : sent_(std::move(sent)), bmc_(vplatform::virtualBmcTransport()) {}
    int exchange(uint8_t netFn, uint8_t cmd, const uint8_t *req, uint32_t reqLen, uint8_t *resp,
                 uint32_t *respLen) override {
        {
            std::lock_guard<std::mutex> lock(sent_->mutex);
            sent_->requests.emplace_back(netFn, cmd);
        }
        if (sent_->refuseInfo && netFn == 0x0A && cmd == 0x20) {
            resp[0] = 0xC1;
            *respLen = 1;
            return 0;
        }
        return bmc_->exchange(netFn, cmd, req, reqLen, resp, respLen);
    }

private:
    std::shared_ptr<Sent> sent_;
    std::unique_ptr<vplatform::Transport> bmc_;
};

vplatform::VirtualServer repository(unsigned temperatures) {
    vplatform::VirtualServer s;
    s.mcLocator("BMC").entity(6, 1);
    for (unsigned i = 0; i < temperatures; ++i) {
        s.fullSensor("TEMP" + std::to_string(i))
            .number(static_cast<uint8_t>(0x10 + i))
            .type(0x01)
            .readingType(0x01)
            .reading(40);
    }
    s.compactSensor("SLOTS").number(0x40).type(0x0D).readingType(0x6F).shareCount(4);
    return s;
}

// Public members: the spoiling steps of the table below reach into the fixture.
class SdrFileCacheTest : public gsensor_test::LibraryTest {
public:
    void SetUp() override {
        LibraryTest::SetUp();
        char dir[] = "/tmp/gsensor-sdr-cache-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        directory_ = root_ + "/gsensor";
        path_ = vplatform::sdrCachePath(directory_, "bmc.example:623");
    }
    void TearDown() override {
        vplatform::setTransport(nullptr);
        unlink(path_.c_str());
        rmdir(directory_.c_str());
        rmdir(root_.c_str());
        LibraryTest::TearDown();
    }

    // One process: the library reads the repository through the cache. Returns
    // what the BMC was sent; *records gets the library's copy of the repository.
    std::shared_ptr<Sent> run(const std::string &identity = "bmc.example:623",
                              std::vector<Bytes> *records = nullptr, bool refuseInfo = false) {
        gsensor_test::resetLibraryState();
        auto sent = std::make_shared<Sent>();
        sent->refuseInfo = refuseInfo;
        vplatform::SdrCacheOptions options;
        options.path = path_;
        options.identity = identity;
        options.note = [this](const std::string &text) { notes_.push_back(text); };
        vplatform::setTransport(
            vplatform::withSdrCache(std::make_unique<Counting>(sent), std::move(options)));
        uint16_t n = 0;
        EXPECT_EQ(SdrGetNumberOfEntries(&n), 0);
        if (records != nullptr) {
            records->clear();
            for (uint16_t i = 0; i < n; ++i)
                records->emplace_back(sdrCacheTable[i].data,
                                      sdrCacheTable[i].data + GSENSOR_SDR_BYTES);
        }
        vplatform::setTransport(nullptr);
        return sent;
    }

    Bytes fileBytes() {
        std::ifstream f(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    void writeFile(const Bytes &b) {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    mode_t modeOf(const std::string &p) {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }

    std::string root_, directory_, path_;
    std::vector<std::string> notes_;
};

// The library's own exchanges for the repository: per record Get SDR Repository
// Info, two reservations and the header read, then the chunks (the first of
// min(length byte, 22) bytes, then up to 22).
size_t protocolExchanges(const vplatform::VirtualServer &s) {
    size_t n = 0;
    for (const vplatform::Sensor &r : s.records()) {
        const unsigned lengthByte = r.sdrBytes().at(4);
        unsigned remaining = lengthByte + 5, chunk = lengthByte < 22 ? lengthByte : 22;
        n += 4;
        for (;;) {
            ++n;
            if (remaining <= chunk)
                break;
            remaining -= chunk;
            chunk = remaining > 21 ? 22 : remaining;
        }
    }
    return n;
}

// Get SDR requests of a read-ahead from the virtual BMC, which returns at most 33
// bytes of record data: each record in ceil(length / 33) reads, and before the
// first record longer than that three refused sizes (whole, 128, 64).
size_t readAheadReads(const vplatform::VirtualServer &s) {
    constexpr size_t kLargestRead = 33, kRefusedSizes = 3;
    size_t n = 0;
    bool refused = false;
    for (const vplatform::Sensor &r : s.records()) {
        const size_t length = r.sdrBytes().size();
        n += (length + kLargestRead - 1) / kLargestRead;
        refused = refused || length > kLargestRead;
    }
    return n + (refused ? kRefusedSizes : 0);
}

TEST_F(SdrFileCacheTest, ColdRunWritesAPrivateCopyAndWarmRunsReadNoRecord) {
    vplatform::install(repository(6));
    const size_t reads = readAheadReads(vplatform::server());

    std::vector<Bytes> cold, warm;
    auto sent = run("bmc.example:623", &cold);
    // The read-ahead: Get SDR Repository Info before and after, one reservation,
    // the reads; and one Get Device ID to key the copy. None of the library's own.
    EXPECT_EQ(sent->count(0x0A, 0x23), reads);
    EXPECT_EQ(sent->count(0x0A, 0x22), 1u);
    EXPECT_EQ(sent->count(0x0A, 0x20), 2u);
    EXPECT_EQ(sent->total(), reads + 4);
    EXPECT_EQ(sent->count(0x06, 0x01), 1u);
    EXPECT_EQ(modeOf(directory_), 0700u);
    EXPECT_EQ(modeOf(path_), 0600u);
    ASSERT_EQ(notes_.back(), "written " + path_);

    for (int i = 0; i < 2; ++i) {
        sent = run("bmc.example:623", &warm);
        EXPECT_EQ(sent->total(), 2u);  // Get SDR Repository Info, Get Device ID
        EXPECT_EQ(sent->count(0x0A, 0x20), 1u);
        EXPECT_EQ(sent->count(0x06, 0x01), 1u);
        EXPECT_EQ(warm, cold);
        EXPECT_EQ(notes_.back(), "hit " + path_);
    }
}

// A copy that does not belong to this BMC's current repository is never used:
// the run reads everything from the BMC and leaves a good copy behind.
TEST_F(SdrFileCacheTest, CopiesThatDoNotFitAreReadAgainAndReplaced) {
    struct Case {
        const char *name;
        void (*spoil)(SdrFileCacheTest &);
        const char *reason;
    } cases[] = {
        {"repository changed",
         [](SdrFileCacheTest &) { vplatform::server().fullSensor("NEW").number(0x60).type(0x01); },
         "repository changed"},
        {"another BMC at the address",
         [](SdrFileCacheTest &) { vplatform::server().deviceId().manufacturerId = 0x00BEEF; },
         "another BMC answers"},
        {"copy of another BMC",
         [](SdrFileCacheTest &t) {
             // Another address's copy under this address's name.
             unlink(t.path_.c_str());
             t.run("other:623");
         },
         "written for other:623"},
        {"flipped byte",
         [](SdrFileCacheTest &t) {
             Bytes b = t.fileBytes();
             b[b.size() / 2] ^= 0x01;
             t.writeFile(b);
         },
         "checksum mismatch"},
        {"truncated",
         [](SdrFileCacheTest &t) {
             Bytes b = t.fileBytes();
             b.resize(b.size() - 7);
             t.writeFile(b);
         },
         "truncated"},
        {"garbage", [](SdrFileCacheTest &t) { t.writeFile(Bytes(100, 0x5A)); }, "not a cache file"},
        {"empty", [](SdrFileCacheTest &t) { t.writeFile(Bytes{}); }, "not a cache file"},
        {"open to others", [](SdrFileCacheTest &t) { ASSERT_EQ(chmod(t.path_.c_str(), 0666), 0); },
         "may be changed by others (mode 0666)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vplatform::install(repository(4));
        unlink(path_.c_str());
        run();
        c.spoil(*this);
        const size_t reads = readAheadReads(vplatform::server());

        std::vector<Bytes> records;
        auto sent = run("bmc.example:623", &records);
        EXPECT_EQ(sent->count(0x0A, 0x23), reads);
        EXPECT_LE(sent->total(), reads + 4);
        ASSERT_GE(notes_.size(), 3u);
        EXPECT_EQ(notes_[notes_.size() - 3], "miss " + path_ + " (" + c.reason + ")");
        EXPECT_EQ(notes_[notes_.size() - 2].rfind("read ahead ", 0), 0u)
            << notes_[notes_.size() - 2];
        EXPECT_EQ(notes_.back(), "written " + path_);
        EXPECT_EQ(records.size(), vplatform::server().records().size());

        sent = run();
        EXPECT_EQ(sent->total(), 2u);
        EXPECT_EQ(notes_.back(), "hit " + path_);
    }
}

// A long-lived process without a cache file: the repository is read ahead once
// and kept in memory; each later walk of the library costs one Get SDR Repository
// Info, and a repository that changed in between is read again.
TEST_F(SdrFileCacheTest, ALongLivedProcessAsksWhetherTheRepositoryChangedAtEachWalk) {
    vplatform::install(repository(5));
    auto sent = std::make_shared<Sent>();
    vplatform::SdrCacheOptions options;
    options.identity = "bmc.example:623";
    vplatform::setTransport(
        vplatform::withSdrCache(std::make_unique<Counting>(sent), std::move(options)));
    uint16_t n = 0;
    ASSERT_EQ(SdrGetNumberOfEntries(&n), 0);
    EXPECT_EQ(n, vplatform::server().records().size());
    EXPECT_EQ(sent->count(0x0A, 0x23), readAheadReads(vplatform::server()));
    EXPECT_EQ(sent->count(0x06, 0x01), 0u);  // no file to key
    EXPECT_EQ(access(path_.c_str(), F_OK), -1);

    const size_t before = sent->total();
    gsensor_test::resetLibraryState();
    ASSERT_EQ(SdrGetNumberOfEntries(&n), 0);
    EXPECT_EQ(sent->total(), before + 1);
    EXPECT_EQ(sent->count(0x0A, 0x20), 3u);

    vplatform::server().fullSensor("NEW").number(0x60).type(0x01);
    gsensor_test::resetLibraryState();
    ASSERT_EQ(SdrGetNumberOfEntries(&n), 0);
    EXPECT_EQ(n, vplatform::server().records().size());
    EXPECT_EQ(sent->count(0x0A, 0x22), 2u);
}

// Without a usable repository answer the BMC cannot tell whether a copy is
// current: the run reads the repository by the protocol alone and keeps no copy.
TEST_F(SdrFileCacheTest, BmcWithoutRepositoryInfoIsReadDirectly) {
    vplatform::install(repository(3));
    std::vector<Bytes> records;
    auto sent = run("bmc.example:623", &records, /*refuseInfo=*/true);
    EXPECT_EQ(sent->total(), protocolExchanges(vplatform::server()));
    EXPECT_EQ(records.size(), vplatform::server().records().size());
    EXPECT_TRUE(fileBytes().empty());
    EXPECT_EQ(access(path_.c_str(), F_OK), -1);
}

}  // namespace
