// The agent's route table: every route names its method, its path pattern and
// the Redfish privilege (DMTF privilege registry) that a caller needs, so that
// no handler can forget authorization. Handlers see an authenticated request
// and fill a response; the server does authentication, the privilege check,
// 404/405 with Allow, 501 for query parameters a route does not take, ETag and
// If-None-Match/If-Match, OData-Version, and the request log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gsensord {

enum class Method : uint8_t { Get, Head, Post, Patch, Put, Delete };

// Privileges of DMTF's Redfish privilege registry; None marks an open route
// (/redfish, the service root, the page's static files, POST of a session).
enum class Privilege : uint8_t {
    None,
    Login,
    ConfigureComponents,
    ConfigureManager,
    ConfigureUsers,
    ConfigureSelf,
};

// The standard roles: ReadOnly has Login and ConfigureSelf, Operator adds
// ConfigureComponents, Administrator has every privilege.
enum class Role : uint8_t { ReadOnly, Operator, Administrator };

bool roleHas(Role role, Privilege privilege);
const char *roleName(Role role);  // "ReadOnly", "Operator", "Administrator"
bool parseRole(std::string_view name, Role *role);
const char *privilegeName(Privilege privilege);  // "Login", "ConfigureComponents", ...

const char *methodName(Method method);  // "GET", "HEAD", ...
bool parseMethod(std::string_view name, Method *method);

struct Request {
    Method method = Method::Get;
    std::string path;  // percent-decoded, without the query; no trailing '/' except "/"
    std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
    std::string body;                                          // at most the body limit
    std::string user;                 // authenticated user, "" on an open route
    Role role = Role::ReadOnly;       // meaningful only when user is not empty
    std::vector<std::string> params;  // the {} segments of the route's pattern, in order
    std::string client;               // the peer's address, for sessions and logs

    const std::string *queryValue(std::string_view name) const;  // nullptr when absent
    const std::string *header(std::string_view lowerCaseName) const;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    bool etag = true;  // the server adds an ETag of the body to a 200 GET answer
};

using Handler = std::function<void(const Request &, Response &)>;

struct Route {
    // "/redfish/v1/Chassis/{}/Sensors/{}": a {} matches one path segment.
    std::string pattern;
    Method method = Method::Get;
    Privilege privilege = Privilege::Login;
    Handler handler;
    // Query parameters the handler reads itself (e.g. "$expand", "target");
    // any other parameter is answered 501 by the server.
    std::vector<std::string> queryParams;
};

class RouteTable {
public:
    void add(Route route);
    // The route for a method and path, with the {} segments in *params; nullptr
    // when none. *allowed gets the methods that the path takes (for 405/Allow),
    // empty when no pattern matches the path at all (404).
    const Route *find(Method method, const std::string &path, std::vector<std::string> *params,
                      std::vector<Method> *allowed) const;
    const std::vector<Route> &routes() const { return routes_; }

private:
    std::vector<Route> routes_;
    std::vector<std::vector<std::string>> segments_;  // each route's pattern, split at '/'
};

}  // namespace gsensord
