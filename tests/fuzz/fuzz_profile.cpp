// The server profile parser. A profile that parses describes a repository that
// the library reads back record for record.
#include <exception>
#include <string>

#include "fuzz_support.hpp"

using namespace gsensor_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setUpOnce();
    const std::string text(reinterpret_cast<const char *>(data), size);
    vplatform::VirtualServer server;
    try {
        server = vplatform::VirtualServer::fromProfileText(text);
    } catch (const std::exception &) {
        return 0;  // refused with a message: fine
    }
    if (server.records().size() > 600)
        return 0;
    vplatform::install(std::move(server));
    vplatform::setCallLog(false);
    resetLibrary();

    const auto &records = vplatform::server().records();
    const int built = CreateSdrCacheTable();
    if (records.empty())
        return 0;
    FUZZ_CHECK(built == 0);
    size_t i = 0;
    for (const vplatform::Sensor &r : records) {
        if (i == GSENSOR_SDR_CACHE_SLOTS - 1)
            break;
        Bytes b = r.sdrBytes();
        b.resize(GSENSOR_SDR_BYTES, 0);
        FUZZ_CHECK(std::memcmp(sdrCacheTable[i].data, b.data(), GSENSOR_SDR_BYTES) == 0);
        ++i;
    }
    FUZZ_CHECK(gw_numberOfSdrs == i);
    checkWalk();
    return 0;
}
