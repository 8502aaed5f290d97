// The way from a parsed HTTP request to its answer, apart from the socket:
// authentication, 404/405 with Allow, 501 for query parameters the route does
// not take, the privilege check, If-Match (412) and If-None-Match (304), the
// ETag, and the headers every answer carries. The server (server.cpp) feeds it
// what libmicrohttpd parsed; the tests feed it directly.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/auth.hpp"
#include "http/routes.hpp"

namespace gsensord {

struct IncomingRequest {
    std::string method;  // as received: "GET", "OPTIONS", ...
    std::string path;    // decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
    std::string body;
    bool bodyTooLarge = false;  // the body went over the limit and was not kept
    std::string client;         // the peer's address
};

struct Answer {
    Response response;
    std::string user;  // who asked, for the log; "" when nobody authenticated
};

class Dispatcher {
public:
    Dispatcher(const RouteTable &routes, Authenticator &auth, bool tls)
        : routes_(routes), auth_(auth), tls_(tls) {}

    Answer handle(IncomingRequest incoming) const;

private:
    bool authenticate(const IncomingRequest &incoming, Request *request, Response *refusal) const;
    void finish(const Request &request, Response &response) const;

    const RouteTable &routes_;
    Authenticator &auth_;
    bool tls_;
};

// "/redfish/v1/" -> "/redfish/v1"; "" -> "/".
std::string normalisePath(std::string path);
// The strong ETag of a body: "\"<16 hex digits>\"".
std::string etagOf(const std::string &body);
// Base64 decoding (RFC 4648); false on a character outside the alphabet.
bool decodeBase64(const std::string &text, std::string *out);

}  // namespace gsensord
