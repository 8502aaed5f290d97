// libmicrohttpd in front of the Dispatcher.
#include "http/server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/dispatch.hpp"

namespace gsensord {

// Runs libmicrohttpd on its own threads and turns its repeated callbacks into at most one
// Dispatcher call per request. start builds the daemon from the options; onRequest is then called
// first with the headers, next with pieces of the body, and last with no data, when it hands the
// gathered request to the dispatcher and queues the answer. A Pending object in the library's
// per-request context carries the state between these calls until onCompleted logs and deletes it.
// The callbacks use Impl, so stop must end the threads before Impl is destroyed.
struct Server::Impl {
    // `options` is declared before `dispatcher` and so is initialized first; the dispatcher must
    // read options.tls, since `o` has been moved from.
    Impl(const RouteTable &routes, Authenticator &auth, ServerOptions o)
        : options(std::move(o)), dispatcher(routes, auth, options.tls) {}
    ServerOptions options;
    Dispatcher dispatcher;
    MHD_Daemon *daemon = nullptr;
    uint16_t boundPort = 0;
};

namespace {

constexpr size_t kDropLimit = size_t{1024} * 1024;

// What one request gathers between libmicrohttpd's calls.
struct Pending {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::string body;
    bool tooLarge = false;
    bool answered = false;
    bool first = true;
    size_t dropped = 0;  // bytes of a body over the limit, read and thrown away
    int status = 0;
    std::string method;
    std::string logPath;
    std::string user;
    std::string client;
};

// `cls` must point to exactly this vector type, as the cast is unchecked. A query name without "="
// comes with a null value and is stored with an empty one. MHD_YES asks for the next pair.
MHD_Result collect(void *cls, MHD_ValueKind, const char *key, const char *value) {
    auto *out = static_cast<std::vector<std::pair<std::string, std::string>> *>(cls);
    out->emplace_back(key != nullptr ? key : "", value != nullptr ? value : "");
    return MHD_YES;
}

std::string clientAddress(MHD_Connection *connection) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr)
        return "-";
    // Starting as "-", the text stays so for another address family, the same mark as for a
    // missing address.
    char text[INET6_ADDRSTRLEN] = "-";
    const sockaddr *sa = info->client_addr;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, text,
                  sizeof text);
    return text;
}

// The path for the log: the query's names only, never their values.
std::string pathForLog(const std::string &path,
                       const std::vector<std::pair<std::string, std::string>> &query) {
    // Spaces and unprintable bytes become '?', so a path cannot split the log line or its
    // space-separated fields. A query $expand=. on /redfish/v1/Chassis is logged as
    // "/redfish/v1/Chassis?$expand".
    std::string out;
    for (char c : path)
        out += std::isprint(static_cast<unsigned char>(c)) != 0 && c != ' ' ? c : '?';
    for (size_t i = 0; i < query.size(); ++i) {
        out += i == 0 ? '?' : '&';
        for (char c : query[i].first)
            out += std::isprint(static_cast<unsigned char>(c)) != 0 && c != ' ' ? c : '?';
    }
    return out;
}

MHD_Result queue(MHD_Connection *connection, Pending *pending, const Answer &answer) {
    const Response &r = answer.response;
    // The library must copy the body, because `answer` is a local of onRequest and is gone before
    // the bytes are sent.
    MHD_Response *response = MHD_create_response_from_buffer(
        r.body.size(), const_cast<char *>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    if (!r.contentType.empty() && r.status != 304)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    for (const auto &h : r.headers)
        MHD_add_response_header(response, h.first.c_str(), h.second.c_str());
    // Kept for onCompleted's log line, which is written after the Answer no longer exists.
    pending->status = r.status;
    pending->user = answer.user;
    pending->answered = true;
    const MHD_Result ok = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
    // Gives up this function's reference only; a queued response holds its own until it is sent.
    MHD_destroy_response(response);
    return ok;
}

MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                     const char *, const char *uploadData, size_t *uploadSize, void **context) {
    auto *impl = static_cast<Server::Impl *>(cls);
    auto *pending = static_cast<Pending *>(*context);
    // A null context marks the first call for a request. From here on the Pending belongs to the
    // library's context, and onCompleted frees it.
    if (pending == nullptr) {
        pending = new Pending();
        *context = pending;
    }
    if (pending->answered) {
        *uploadSize = 0;  // the rest of a refused body
        return MHD_YES;
    }
    if (pending->first) {
        pending->first = false;
        pending->method = method;
        // A Content-Length over the limit is refused here, before the body is read. With a limit
        // of 65536, a length of 65536 passes and 65537 does not; text without leading digits or a
        // number out of range also counts as too large.
        const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length != nullptr) {
            char *end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(length, &end, 10);
            if (errno != 0 || end == length || n > impl->options.bodyLimit)
                pending->tooLarge = true;
        }
        // A request already known to be too large goes on instead: this call carries no data, so
        // it reaches the dispatcher at once with bodyTooLarge set.
        if (!pending->tooLarge)
            return MHD_YES;  // the body, if any, comes in the next calls
    }
    if (*uploadSize != 0) {
        // libmicrohttpd takes an answer only before the body or after all of
        // it: a body without a length that goes over the limit is read on
        // (and dropped) for a while to be answered 413, then the connection
        // is closed.
        if (!pending->tooLarge && pending->body.size() + *uploadSize <= impl->options.bodyLimit) {
            // The piece is copied, since uploadData is valid only during this call.
            pending->body.append(uploadData, *uploadSize);
        } else {
            pending->tooLarge = true;
            pending->body.clear();
            // Counting starts with the piece that crosses the limit. With 65000 bytes held and a
            // limit of 65536, a piece of 1000 clears the body and sets `dropped` to 1000; beyond
            // kDropLimit, MHD_NO closes the connection.
            pending->dropped += *uploadSize;
            if (pending->dropped > kDropLimit)
                return MHD_NO;
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    IncomingRequest incoming;
    incoming.method = method;
    incoming.path = url != nullptr ? url : "/";
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect, &incoming.query);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect, &incoming.headers);
    // Request::header compares exactly with lower-case names, so the names are folded here; the
    // values stay as sent.
    for (auto &h : incoming.headers)
        for (char &c : h.first)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    incoming.client = clientAddress(connection);
    incoming.bodyTooLarge = pending->tooLarge;
    incoming.body = std::move(pending->body);
    // The client and the log path must be taken before `incoming` is moved into the dispatcher.
    pending->client = incoming.client;
    pending->logPath = pathForLog(incoming.path, incoming.query);
    const Answer answer = impl->dispatcher.handle(std::move(incoming));
    return queue(connection, pending, answer);
}

void onCompleted(void *cls, MHD_Connection *, void **context, MHD_RequestTerminationCode code) {
    auto *impl = static_cast<Server::Impl *>(cls);
    auto *pending = static_cast<Pending *>(*context);
    // Null when the request ended before onRequest made a Pending.
    if (pending == nullptr)
        return;
    *context = nullptr;
    // A request that ended without an answer gets no log line. The time runs from the first
    // onRequest call to completion, so it includes receiving the body and sending the answer.
    if (impl->options.requestLog && pending->answered) {
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - pending->start)
                              .count();
        std::fprintf(stderr, "gsensord: %s %s %s %d %.2f ms user=%s%s\n", pending->client.c_str(),
                     pending->method.c_str(), pending->logPath.c_str(), pending->status, ms,
                     pending->user.empty() ? "-" : pending->user.c_str(),
                     code == MHD_REQUEST_TERMINATED_COMPLETED_OK ? "" : " (connection lost)");
    }
    delete pending;
}

// In the attribute, 2 is the position of the format string and 0 says that the arguments come as a
// va_list, which the compiler cannot check.
__attribute__((format(printf, 2, 0))) void onLibraryError(void *, const char *format, va_list ap) {
    std::fputs("gsensord: http: ", stderr);
    std::vfprintf(stderr, format, ap);
}

}  // namespace

bool isLoopback(const std::string &address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    return false;
}

Server::Server(const RouteTable &routes, Authenticator &auth, ServerOptions options)
    : impl_(std::make_unique<Impl>(routes, auth, std::move(options))) {}

// Defined here, where Impl is complete, as unique_ptr needs to delete it. Stopping first is safe
// after an explicit stop, which has cleared the daemon pointer.
Server::~Server() {
    stop();
}

bool Server::start(std::string *error) {
    const ServerOptions &o = impl_->options;
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool v6 = false;
    // Both pointers view the same zeroed storage; only the branch whose family parses the address
    // fills it in.
    auto *sin = reinterpret_cast<sockaddr_in *>(&storage);
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET, o.address.c_str(), &sin->sin_addr) == 1) {
        sin->sin_family = AF_INET;
        sin->sin_port = htons(o.port);
        length = sizeof *sin;
    } else if (inet_pton(AF_INET6, o.address.c_str(), &sin6->sin6_addr) == 1) {
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(o.port);
        length = sizeof *sin6;
        v6 = true;
    } else {
        *error = "not an IP address: " + o.address;
        return false;
    }
    static_cast<void>(length);
    // The ITC channel lets MHD_quiesce_daemon wake the internal threads in stop.
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_USE_ITC;
    if (v6)
        flags |= MHD_USE_IPv6;
    if (o.tls)
        flags |= MHD_USE_TLS;
    // Each item has an integer and a pointer field, and the option decides which is read: the
    // completion callback is in the first and its `cls` in the second. The logger comes first so
    // that complaints about later options reach it.
    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&onLibraryError), nullptr},
        {MHD_OPTION_SOCK_ADDR, 0, &storage},
        {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(o.threads), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(o.connectionLimit), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(o.connectionsPerAddress),
         nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(o.connectionMemory), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(o.idleTimeoutSeconds), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), impl_.get()},
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
    };
    if (o.tls) {
        // The daemon gets pointers into impl_->options, so these strings must stay unchanged while
        // it runs. The priorities take TLS 1.0 and 1.1 out of GnuTLS's NORMAL set.
        items.push_back(
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(o.certificatePem.c_str())});
        items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(o.keyPem.c_str())});
        items.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                         const_cast<char *>("NORMAL:-VERS-TLS1.1:-VERS-TLS1.0")});
    }
    // This ends the array; the MHD_OPTION_END in the call below ends the argument list, and both
    // are needed.
    items.push_back({MHD_OPTION_END, 0, nullptr});
    // The port argument is 0 because MHD_OPTION_SOCK_ADDR already carries address and port.
    impl_->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, impl_.get(),
                                     MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
    if (impl_->daemon == nullptr) {
        *error = "cannot serve on " + o.address + ":" + std::to_string(o.port) +
                 (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    // Asks the daemon, because with port 0 the system chose the number; the configured port is
    // only the fallback.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    impl_->boundPort = info != nullptr ? info->port : o.port;
    return true;
}

// Clearing the pointer makes a second call do nothing.
void Server::stop() {
    if (impl_ && impl_->daemon != nullptr) {
        MHD_quiesce_daemon(impl_->daemon);
        MHD_stop_daemon(impl_->daemon);
        impl_->daemon = nullptr;
    }
}

// 0 until start has succeeded; a later stop does not reset it.
uint16_t Server::port() const {
    return impl_->boundPort;
}

}  // namespace gsensord
