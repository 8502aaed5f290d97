// The platform of this process: the installed server and the configured
// transport, each with its own lock, and the test library's hooks when the program
// has them. No lock is held while a handler, hook or transport runs, so any of
// them may call back into the platform.
#include "platform_state.hpp"

#include <utility>

namespace vplatform {

namespace detail {

namespace {

struct TransportState {
    std::mutex mutex;
    std::shared_ptr<Transport> transport;
    std::atomic<bool> hasTransport{false};
    unsigned generation = 0;
};

// Never destroyed: the test hooks may record a pause or a syslog line while the
// process exits, after static destructors have run.
TransportState &transportState() {
    static TransportState *t = new TransportState;
    return *t;
}

}  // namespace

std::mutex &serverMutex() {
    static std::mutex *m = new std::mutex;
    return *m;
}

VirtualServer &installedServer() {
    static VirtualServer *s = new VirtualServer;
    return *s;
}

std::shared_ptr<Transport> configuredTransport() {
    TransportState &t = transportState();
    if (!t.hasTransport.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.transport;
}

unsigned transportGeneration() {
    TransportState &t = transportState();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.generation;
}

}  // namespace detail

namespace {

// Replaces the transport (nullptr: the virtual BMC) and raises the generation.
void replaceTransport(std::unique_ptr<Transport> transport) {
    detail::TransportState &t = detail::transportState();
    std::shared_ptr<Transport> old;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        old = std::move(t.transport);
        t.transport = std::move(transport);
        t.hasTransport.store(t.transport != nullptr, std::memory_order_release);
        ++t.generation;
    }
    // `old` goes out of scope without the lock: a transport may take time to close.
}

}  // namespace

void install(VirtualServer server) {
    if (detail::TestHooks *h = detail::testHooks())
        h->clearScripts(false);
    detail::forgetServedReadings();
    std::lock_guard<std::mutex> lock(detail::serverMutex());
    detail::installedServer() = std::move(server);
}

VirtualServer &server() {
    return detail::installedServer();
}

void reset() {
    if (detail::TestHooks *h = detail::testHooks())
        h->clearScripts(true);
    replaceTransport(nullptr);
    detail::forgetServedReadings();
    std::lock_guard<std::mutex> lock(detail::serverMutex());
    detail::installedServer() = VirtualServer();
}

void setTransport(std::unique_ptr<Transport> transport) {
    replaceTransport(std::move(transport));
}

}  // namespace vplatform
