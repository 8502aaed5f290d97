// The route table: patterns split into segments once, matched segment by
// segment; the roles' privileges of DMTF's privilege registry.
#include "http/routes.hpp"

#include <algorithm>

namespace gsensord {
namespace {

// Matches a request's method and path against route patterns in the order they were added, and
// maps roles, privileges and methods to names and back. add splits a pattern with splitPath and
// stores the result in segments_ at the index its route has in routes_; find splits the request's
// path the same way and compares segment by segment. A path "/a/" splits into "a" and an empty
// segment, while "" and "/" give no segments at all.
std::vector<std::string> splitPath(const std::string &path) {
    std::vector<std::string> segments;
    size_t start = 1;  // past the leading '/'
    if (path.size() <= 1)
        return segments;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

// Whether `path` (with its segments in `segments`) fits `pattern`; the {}
// segments go to *params.
bool matches(const std::vector<std::string> &pattern, const std::vector<std::string> &segments,
             std::vector<std::string> *params) {
    if (pattern.size() != segments.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == "{}") {
            // An empty segment does not fill a {}: "/Chassis/" has two segments like "/Chassis/{}"
            // but does not match it.
            if (segments[i].empty())
                return false;
        } else if (pattern[i] != segments[i]) {
            return false;
        }
    }
    // Copied in a second pass, once the whole pattern has fitted, so a failed match leaves *params
    // as it was.
    if (params != nullptr) {
        params->clear();
        for (size_t i = 0; i < pattern.size(); ++i)
            if (pattern[i] == "{}")
                params->push_back(segments[i]);
    }
    return true;
}

struct MethodName {
    Method method;
    const char *name;
};
constexpr MethodName kMethodNames[] = {
    {Method::Get, "GET"},     {Method::Head, "HEAD"}, {Method::Post, "POST"},
    {Method::Patch, "PATCH"}, {Method::Put, "PUT"},   {Method::Delete, "DELETE"},
};

}  // namespace

// A Privilege value without a case here ends at the final return, so no role would hold it.
bool roleHas(Role role, Privilege privilege) {
    switch (privilege) {
        case Privilege::None:
        case Privilege::Login:
        case Privilege::ConfigureSelf:
            return true;
        case Privilege::ConfigureComponents:
            return role == Role::Operator || role == Role::Administrator;
        case Privilege::ConfigureManager:
        case Privilege::ConfigureUsers:
            return role == Role::Administrator;
    }
    return false;
}

const char *roleName(Role role) {
    switch (role) {
        case Role::ReadOnly:
            return "ReadOnly";
        case Role::Operator:
            return "Operator";
        case Role::Administrator:
            return "Administrator";
    }
    return "ReadOnly";
}

// Compares with roleName's own results, so both directions use one spelling. Case matters, and
// *role is untouched when the answer is false.
bool parseRole(std::string_view name, Role *role) {
    for (Role r : {Role::ReadOnly, Role::Operator, Role::Administrator}) {
        if (name == roleName(r)) {
            *role = r;
            return true;
        }
    }
    return false;
}

const char *privilegeName(Privilege privilege) {
    switch (privilege) {
        case Privilege::None:
            return "NoAuth";
        case Privilege::Login:
            return "Login";
        case Privilege::ConfigureComponents:
            return "ConfigureComponents";
        case Privilege::ConfigureManager:
            return "ConfigureManager";
        case Privilege::ConfigureUsers:
            return "ConfigureUsers";
        case Privilege::ConfigureSelf:
            return "ConfigureSelf";
    }
    return "Login";
}

const char *methodName(Method method) {
    for (const MethodName &m : kMethodNames)
        if (m.method == method)
            return m.name;
    return "GET";
}

bool parseMethod(std::string_view name, Method *method) {
    for (const MethodName &m : kMethodNames) {
        if (name == m.name) {
            *method = m.method;
            return true;
        }
    }
    return false;
}

const std::string *Request::queryValue(std::string_view name) const {
    for (const auto &q : query)
        if (q.first == name)
            return &q.second;
    return nullptr;
}

// The comparison is exact, so the argument must already be lower-case. With a repeated header the
// first one is returned.
const std::string *Request::header(std::string_view lowerCaseName) const {
    for (const auto &h : headers)
        if (h.first == lowerCaseName)
            return &h.second;
    return nullptr;
}

// Both vectors must grow together, because find uses one index for both, and the pattern is split
// before `route` is moved from. There is no lock, and growth can move the routes and invalidate
// pointers that find returned, so adding has to end before requests are served.
void RouteTable::add(Route route) {
    segments_.push_back(splitPath(route.pattern));
    routes_.push_back(std::move(route));
}

const Route *RouteTable::find(Method method, const std::string &path,
                              std::vector<std::string> *params,
                              std::vector<Method> *allowed) const {
    const std::vector<std::string> segments = splitPath(path);
    if (allowed != nullptr)
        allowed->clear();
    const Route *found = nullptr;
    const Route *get = nullptr;  // a HEAD is answered by the GET route
    for (size_t i = 0; i < routes_.size(); ++i) {
        const Route &r = routes_[i];
        if (!matches(segments_[i], segments, nullptr))
            continue;
        // The loop goes on after a hit, because *allowed needs the methods of all routes that fit
        // the path. GET and PATCH routes on one path give Get, Head, Patch.
        if (allowed != nullptr) {
            auto add = [allowed](Method m) {
                if (std::find(allowed->begin(), allowed->end(), m) == allowed->end())
                    allowed->push_back(m);
            };
            add(r.method);
            if (r.method == Method::Get)
                add(Method::Head);
        }
        if (found == nullptr && r.method == method)
            found = &r;
        if (get == nullptr && r.method == Method::Get)
            get = &r;
    }
    // A route added for HEAD itself wins; the GET route is only the fallback.
    if (found == nullptr && method == Method::Head)
        found = get;
    if (found != nullptr && params != nullptr) {
        // The pointer's distance from the start of routes_ is the index into segments_. The winner
        // is matched again, this time to fill *params.
        const size_t index = static_cast<size_t>(found - routes_.data());
        matches(segments_[index], segments, params);
    }
    // Sorts by the enum's order, so the list does not depend on the order of registration.
    if (allowed != nullptr)
        std::sort(allowed->begin(), allowed->end());
    return found;
}

}  // namespace gsensord
