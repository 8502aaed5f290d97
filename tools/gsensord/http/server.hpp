// The HTTP(S) server on libmicrohttpd: a bounded pool of threads, a limit on
// connections, on the memory of a connection (its headers), on the body and
// on idle time; TLS through GnuTLS. Each request goes through the Dispatcher
// and gets one line in the request log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/auth.hpp"
#include "http/routes.hpp"

namespace gsensord {

struct ServerOptions {
    std::string address = "0.0.0.0";  // IPv4 or IPv6 literal
    uint16_t port = 8443;             // 0: any free port (see Server::port)
    bool tls = true;
    std::string certificatePem;
    std::string keyPem;
    unsigned threads = 4;
    unsigned connectionLimit = 64;
    unsigned connectionsPerAddress = 32;
    size_t connectionMemory = size_t{32} * 1024;  // request line and headers must fit
    size_t bodyLimit = size_t{64} * 1024;         // larger bodies are answered 413
    unsigned idleTimeoutSeconds = 15;  // a client that sends nothing this long is dropped
    bool requestLog = true;
};

// Whether `address` is a loopback address (127.0.0.0/8, ::1).
bool isLoopback(const std::string &address);

class Server {
public:
    Server(const RouteTable &routes, Authenticator &auth, ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    bool start(std::string *error);
    // Stops accepting, lets the requests under way finish, and stops the threads.
    void stop();
    uint16_t port() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace gsensord
