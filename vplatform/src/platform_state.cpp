// The platform of this process: the installed server and the configured
// transport, each with its own lock, the notices of what loading and reading
// dropped, and the test library's hooks when the program has them. No lock is
// held while a handler, hook or transport runs, so any of them may call back into
// the platform.
#include "platform_state.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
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

VirtualServer &serverSlot() {
    static VirtualServer *s = new VirtualServer;
    return *s;
}

// Set until the program installs a server or the start server is loaded.
std::atomic<bool> &startServerPending() {
    static std::atomic<bool> *pending = new std::atomic<bool>(startsWithServer());
    return *pending;
}

}  // namespace

std::mutex &serverMutex() {
    static std::mutex *m = new std::mutex;
    return *m;
}

VirtualServer &installedServer() {
    std::atomic<bool> &pending = startServerPending();
    if (pending.load(std::memory_order_acquire)) {
        serverSlot() = loadStartServer();
        pending.store(false, std::memory_order_release);
    }
    return serverSlot();
}

VirtualServer &replaceInstalledServer() {
    startServerPending().store(false, std::memory_order_release);
    return serverSlot();
}

VirtualServer loadStartServer() {
    const char *profile = std::getenv("GSENSOR_PROFILE");
    const bool named = profile != nullptr && *profile != '\0';
    VirtualServer server;
    try {
        server = named ? VirtualServer::fromProfileFile(profile) : VirtualServer::defaultServer();
    } catch (const std::exception &e) {
        const std::string text =
            (named ? std::string("GSENSOR_PROFILE=") + profile + ": " : std::string()) + e.what() +
            "; serving an empty server";
        std::fprintf(stderr, "libgsensor-vplatform: %s\n", text.c_str());
        addNotice(text);
        return VirtualServer();
    }
    for (const std::string &w : server.warnings())
        addNotice(w);
    return server;
}

Notices &notices() {
    static Notices *n = new Notices;
    return *n;
}

void addNotice(std::string text) {
    Notices &n = notices();
    std::lock_guard<std::mutex> lock(n.mutex);
    // Two walks of one repository (the library's and the SDR library's) tell the same.
    for (const std::string &t : n.texts) {
        if (t == text)
            return;
    }
    n.texts.push_back(std::move(text));
}

void clearNotices() {
    Notices &n = notices();
    std::lock_guard<std::mutex> lock(n.mutex);
    n.texts.clear();
    n.period.fetch_add(1, std::memory_order_acq_rel);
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
    detail::clearNotices();
    detail::forgetServedReadings();
    std::lock_guard<std::mutex> lock(detail::serverMutex());
    detail::replaceInstalledServer() = std::move(server);
}

VirtualServer &server() {
    std::lock_guard<std::mutex> lock(detail::serverMutex());
    return detail::installedServer();
}

void reset() {
    if (detail::TestHooks *h = detail::testHooks())
        h->clearScripts(true);
    replaceTransport(nullptr);
    detail::clearNotices();
    detail::forgetServedReadings();
    std::lock_guard<std::mutex> lock(detail::serverMutex());
    detail::replaceInstalledServer() = VirtualServer();
}

void setTransport(std::unique_ptr<Transport> transport) {
    replaceTransport(std::move(transport));
    detail::clearNotices();
}

std::vector<std::string> notices() {
    detail::Notices &n = detail::notices();
    std::lock_guard<std::mutex> lock(n.mutex);
    return std::vector<std::string>(n.texts.begin(), n.texts.end());
}

}  // namespace vplatform
