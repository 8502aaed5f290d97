// The request pipeline: every check in the order DSP0266 implies.
#include "http/dispatch.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "http/messages.hpp"

namespace gsensord {
namespace {

// Turns one parsed HTTP request into a complete answer. Dispatcher::handle looks up the route,
// then lets the first failed check end the request: body size, caller, existence and method, query
// parameters, privilege, If-Match. Only after these does the route's handler run. Each return
// passes through finish exactly once, which adds the ETag, may turn a 200 into a 304 and appends
// the common headers. An ETag depends on the body text alone, so the If-Match check can recompute
// it by running the GET handler of the same path.
constexpr const char *kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

std::string allowHeader(const std::vector<Method> &methods) {
    std::string out;
    for (Method m : methods) {
        if (!out.empty())
            out += ", ";
        out += methodName(m);
    }
    return out;
}

// Whether an If-None-Match / If-Match list names `etag` (or is "*").
bool etagListHas(const std::string &list, const std::string &etag) {
    // The quotes are part of what is compared. For the etag "b2", the list "a1", W/"b2" gives
    // first "a1", then W/"b2", which is trimmed and stripped to "b2" and matches. An empty list
    // matches nothing.
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        std::string item = list.substr(start, comma - start);
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        // An item of blanks only has no first character to keep, so it becomes empty and matches
        // nothing.
        item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
        if (item.compare(0, 2, "W/") == 0)
            item = item.substr(2);  // a weak comparison for If-None-Match
        if (item == "*" || item == etag)
            return true;
        start = comma + 1;
    }
    return false;
}

// "#ServiceRoot.v1_15_0.ServiceRoot" at the top of a JSON body ->
// "ServiceRoot.v1_15_0": the schema that a Link header names.
std::string schemaOf(const std::string &body) {
    // No space after the colon: this is how the compact dump in setJson writes it, and indented
    // JSON would not be found.
    static const std::string kKey = "\"@odata.type\":\"#";
    const size_t at = body.find(kKey);
    if (at > 512)  // npos too: no type near the top
        return "";
    const size_t start = at + kKey.size();
    const size_t end = body.find('"', start);
    if (end == std::string::npos)
        return "";
    const std::string type = body.substr(start, end - start);
    // Cutting at the last dot drops the repeated type name; an unversioned "Foo.Foo" gives "Foo".
    const size_t dot = type.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    std::string schema = type.substr(0, dot);
    // The schema ends up between angle brackets in a header, so one character that could close the
    // URI or break the header line discards it whole.
    for (char c : schema)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_'))
            return "";
    return schema;
}

}  // namespace

// Only trailing slashes go: "/a//" becomes "/a", while a double slash inside the path stays.
// Stopping at one character keeps the root "/".
std::string normalisePath(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        path = "/";
    return path;
}

std::string etagOf(const std::string &body) {
    // A 64-bit multiply-xorshift over 8-byte words (the tail byte by byte):
    // cheap on a BMC's core for a 60 KB collection, and any change of the body
    // changes it for all practical purposes.
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    // Mixing in the length gives bodies of different sizes different starting values.
    uint64_t h = 0xcbf29ce484222325ULL ^ body.size();
    size_t i = 0;
    for (; i + 8 <= body.size(); i += 8) {
        uint64_t word;
        // memcpy because the body's bytes need not be aligned for a 64-bit read.
        std::memcpy(&word, body.data() + i, sizeof word);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    for (; i < body.size(); ++i)
        h = (h ^ static_cast<unsigned char>(body[i])) * 0x100000001b3ULL;
    // Folds the high half into the low one. An empty body skips both loops and gives
    // "cbf29ce44fd0bfc1".
    h ^= h >> 32;
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(h));
    return text;
}

// Collects six bits per character and emits a byte whenever eight are there. "TWE=" gives 19, 22
// and 4, so 18 bits: the bytes "Ma", with two bits left over and ignored. Missing padding is
// accepted, a blank or line break is not. On false, *out may hold the part decoded so far.
bool decodeBase64(const std::string &text, std::string *out) {
    out->clear();
    uint32_t bits = 0;
    int count = 0;
    size_t padding = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else
            return false;
        if (padding != 0)
            return false;  // data after '='
        // Older bits fall off the top of the 32-bit word harmlessly, as no more than the lowest 12
        // are still needed.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out->push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return padding <= 2;
}

// On true the caller's name and role are in *request, on false *refusal is a finished 401 body.
// Headers are read from *request because handle has already moved them out of `incoming`; the path
// was copied and is still there.
bool Dispatcher::authenticate(const IncomingRequest &incoming, Request *request,
                              Response *refusal) const {
    const std::string *token = request->header("x-auth-token");
    const std::string *authorization = request->header("authorization");
    std::string bearer;
    if (authorization != nullptr && authorization->compare(0, 7, "Bearer ") == 0)
        bearer = authorization->substr(7);
    // A token decides alone: if it is refused, Basic is not tried. X-Auth-Token wins over a Bearer
    // token.
    if (token != nullptr || !bearer.empty()) {
        Session session;
        if (auth_.sessionForToken(token != nullptr ? *token : bearer, &session)) {
            request->user = session.user;
            request->role = session.role;
            return true;
        }
        // No WWW-Authenticate here: a page whose session ended must not get
        // the browser's password dialog.
        setError(*refusal, 401, "NoValidSession");
        return false;
    }
    if (authorization != nullptr && authorization->compare(0, 6, "Basic ") == 0) {
        std::string decoded;
        // The first colon splits, so a password may contain colons: "ann:x:y" is user "ann" with
        // password "x:y". Undecodable text is refused just like a wrong password.
        const size_t colon = decodeBase64(authorization->substr(6), &decoded) ? decoded.find(':')
                                                                              : std::string::npos;
        Role role;
        if (colon != std::string::npos &&
            auth_.checkPassword(decoded.substr(0, colon), decoded.substr(colon + 1), &role)) {
            // The name must be copied before the fill below overwrites the buffer, which also
            // holds the password.
            request->user = decoded.substr(0, colon);
            request->role = role;
            std::fill(decoded.begin(), decoded.end(), '\0');
            return true;
        }
        std::fill(decoded.begin(), decoded.end(), '\0');
        setError(*refusal, 401, "ResourceAtUriUnauthorized",
                 {incoming.path, "the user name or password was not accepted"});
    } else {
        setError(*refusal, 401, "NoValidSession");
    }
    refusal->headers.emplace_back("WWW-Authenticate",
                                  "Basic realm=\"gsensord\", charset=\"UTF-8\"");
    return false;
}

// Call it once per response: most headers are appended without looking for an earlier one. It has
// to run after the body is final, since the ETag is taken from it.
void Dispatcher::finish(const Request &request, Response &response) const {
    const bool read = request.method == Method::Get || request.method == Method::Head;
    if (read && response.status == 200 && response.etag) {
        const std::string etag = etagOf(response.body);
        response.headers.emplace_back("ETag", etag);
        const std::string *ifNoneMatch = request.header("if-none-match");
        // The 304 keeps the ETag header added above but loses its body, and its status also rules
        // out the Link header below.
        if (ifNoneMatch != nullptr && etagListHas(*ifNoneMatch, etag)) {
            response.status = 304;
            response.body.clear();
        }
    }
    // Compares names exactly, case included, so a handler that sets its own Link or Cache-Control
    // must spell it this way to replace the default.
    auto has = [&response](const char *name) {
        return std::any_of(response.headers.begin(), response.headers.end(),
                           [name](const auto &h) { return h.first == name; });
    };
    if (response.contentType.rfind("application/json", 0) == 0) {
        if (!has("Link") && response.status == 200) {
            const std::string schema = schemaOf(response.body);
            if (!schema.empty())
                response.headers.emplace_back("Link", "<https://redfish.dmtf.org/schemas/v1/" +
                                                          schema + ".json>; rel=describedby");
        }
        if (response.contentType == "application/json")
            response.contentType = "application/json; charset=utf-8";
    }
    response.headers.emplace_back("OData-Version", "4.0");
    if (!has("Cache-Control"))
        response.headers.emplace_back("Cache-Control", "no-cache");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    // The policy has no 'unsafe-inline', so browsers ignore inline scripts and styles in pages
    // served from here; they must be files of their own.
    response.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
    if (tls_)
        response.headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
}

Answer Dispatcher::handle(IncomingRequest incoming) const {
    Answer answer;
    Request request;
    request.path = normalisePath(incoming.path);
    request.query = std::move(incoming.query);
    request.headers = std::move(incoming.headers);
    request.client = incoming.client;
    const bool knownMethod = parseMethod(incoming.method, &request.method);
    Response &response = answer.response;

    std::vector<Method> allowed;
    const Route *route = routes_.find(knownMethod ? request.method : Method::Get, request.path,
                                      &request.params, &allowed);
    // An unknown method was looked up as GET. Dropping the route keeps the GET handler from
    // running and makes the caller authenticate before seeing an error about the path.
    if (!knownMethod)
        route = nullptr;

    // Comes before authentication, so an oversized request costs no password check and is answered
    // without a user for the log.
    if (incoming.bodyTooLarge) {
        setError(response, 413, "PayloadTooLarge");
        finish(request, response);
        return answer;
    }
    // Anything but an open route needs a caller, even to learn that a path
    // does not exist.
    const bool open = route != nullptr && route->privilege == Privilege::None;
    // On an open route authenticate is not called at all, so credentials sent there are ignored
    // and cannot cause a 401.
    if (!open && !authenticate(incoming, &request, &response)) {
        finish(request, response);
        return answer;
    }
    answer.user = request.user;
    if (route == nullptr) {
        if (allowed.empty()) {
            setError(response, 404, "ResourceMissingAtURI", {request.path});
        } else {
            setError(response, 405, "OperationNotAllowed");
            response.headers.emplace_back("Allow", allowHeader(allowed));
        }
        finish(request, response);
        return answer;
    }
    // The first parameter the route does not list ends the request, ahead of the privilege check.
    for (const auto &q : request.query) {
        if (std::find(route->queryParams.begin(), route->queryParams.end(), q.first) ==
            route->queryParams.end()) {
            if (route->queryParams.empty())
                setError(response, 501, "QueryNotSupportedOnResource");
            else
                setError(response, 501, "QueryParameterUnsupported", {q.first});
            finish(request, response);
            return answer;
        }
    }
    if (!open && !roleHas(request.role, route->privilege)) {
        setError(response, 403, "InsufficientPrivilege");
        finish(request, response);
        return answer;
    }
    request.body = std::move(incoming.body);

    try {
        // If-Match on a change: the resource as a GET of the same path would
        // give it now.
        const std::string *ifMatch = request.header("if-match");
        if (ifMatch != nullptr &&
            (request.method == Method::Patch || request.method == Method::Put)) {
            std::vector<std::string> params;
            const Route *get = routes_.find(Method::Get, request.path, &params, nullptr);
            if (get != nullptr) {
                Request current = request;
                current.method = Method::Get;
                // The GET route gets its own parameters, leaving those in `request` for the
                // handler that makes the change.
                current.params = params;
                current.query.clear();
                current.body.clear();
                Response now;
                get->handler(current, now);
                // The handler's raw body is hashed, as finish does for a GET, so both give the
                // same tag. Even "*" needs the GET to answer 200.
                if (now.status != 200 || !etagListHas(*ifMatch, etagOf(now.body))) {
                    setError(response, 412, "PreconditionFailed");
                    finish(request, response);
                    return answer;
                }
            }
        }
        route->handler(request, response);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gsensord: %s %s: %s\n", methodName(request.method),
                     request.path.c_str(), e.what());
        // Starts afresh because the handler may have added headers before it threw, and setError
        // would leave them in place.
        response = Response();
        setError(response, 500, "InternalError");
    }
    finish(request, response);
    return answer;
}

}  // namespace gsensord
