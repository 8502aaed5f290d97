// Service root, SessionService, AccountService.
#include "http/service.hpp"

#include <string>
#include <vector>

#include "http/messages.hpp"

namespace gsensord {
namespace {

using nlohmann::json;

// Builds the Redfish documents of the service root, sessions, accounts and roles, and registers
// the routes that serve them. addServiceRoutes is the way in: it adds the open discovery routes,
// then calls addSessionRoutes and addAccountRoutes. Handlers get their data from the shared
// Authenticator, turn records into JSON with the document functions, and answer through setJson,
// or through answerCollection where $expand is taken. A refusal is written with setError and
// followed by a return. The Authenticator and the RouteTable are captured by reference, so both
// must outlive the handlers.
constexpr const char *kSessions = "/redfish/v1/SessionService/Sessions";

// nlohmann::json makes an object of a brace list whose elements are all pairs that begin with a
// string. The double braces thus give {"@odata.id": uri}; single braces would give an array of two
// strings.
json link(const std::string &uri) {
    return {{"@odata.id", uri}};
}

// `members` must be a JSON array, since its size() becomes the count. Collection types carry no
// version: "SessionCollection" gives "#SessionCollection.SessionCollection".
json collection(const std::string &uri, const std::string &type, const std::string &name,
                const json &members) {
    return {{"@odata.id", uri},
            {"@odata.type", "#" + type + "." + type},
            {"Name", name},
            {"Members", members},
            {"Members@odata.count", members.size()}};
}

// The id ends the URI, and the item routes get it back as params[0] to look the session up. The
// token is not in this document; the login handler sends it in a header.
json sessionDocument(const Session &s) {
    return {{"@odata.id", std::string(kSessions) + "/" + s.id},
            {"@odata.type", "#Session.v1_6_0.Session"},
            {"Id", s.id},
            {"Name", "User Session"},
            {"UserName", s.user},
            {"ClientOriginIPAddress", s.client},
            {"SessionType", "Redfish"}};
}

std::vector<Privilege> privilegesOf(Role role) {
    std::vector<Privilege> out;
    // This list sets the order of AssignedPrivileges and leaves out None, which roleHas grants to
    // every role. For Operator the result is Login, ConfigureComponents, ConfigureSelf.
    for (Privilege p : {Privilege::Login, Privilege::ConfigureManager, Privilege::ConfigureUsers,
                        Privilege::ConfigureComponents, Privilege::ConfigureSelf})
        if (roleHas(role, p))
            out.push_back(p);
    return out;
}

// The role's name serves as Id, as RoleId and as the end of the URI, so it must be a name that
// parseRole reads back.
json roleDocument(Role role) {
    json privileges = json::array();
    for (Privilege p : privilegesOf(role))
        privileges.push_back(privilegeName(p));
    const std::string id = roleName(role);
    return {{"@odata.id", "/redfish/v1/AccountService/Roles/" + id},
            {"@odata.type", "#Role.v1_3_1.Role"},
            {"Id", id},
            {"Name", "User Role"},
            {"RoleId", id},
            {"IsPredefined", true},
            {"AssignedPrivileges", privileges},
            {"OemPrivileges", json::array()}};
}

// The caller supplies `locked`, which it asks of the Authenticator by name. Password is null in
// the answer whatever the account holds. The two AccountTypes stay a JSON array because its
// elements are plain strings, not pairs.
json accountDocument(const Account &a, bool locked) {
    return {
        {"@odata.id", "/redfish/v1/AccountService/Accounts/" + a.name},
        {"@odata.type", "#ManagerAccount.v1_10_0.ManagerAccount"},
        {"Id", a.name},
        {"Name", "User Account"},
        {"UserName", a.name},
        {"RoleId", roleName(a.role)},
        {"Enabled", true},
        {"Locked", locked},
        {"Password", nullptr},
        {"AccountTypes", {"Redfish", "WebUI"}},
        {"Links",
         {{"Role", link(std::string("/redfish/v1/AccountService/Roles/") + roleName(a.role))}}}};
}

// The members of a collection, inline when $expand asks for them.
void answerCollection(const Request &request, Response &response, const std::string &uri,
                      const std::string &type, const std::string &name,
                      const std::vector<json> &documents) {
    bool expand = false;
    // On false the error is already in `response`, so nothing more may be written to it.
    if (!expandRequested(request, response, &expand))
        return;
    json members = json::array();
    // Every document needs a string "@odata.id", even when expanded output is not asked for: the
    // lookup on a const json does not add a missing key. Without $expand a member shrinks to its
    // link.
    for (const json &d : documents)
        members.push_back(expand ? d : link(d["@odata.id"].get<std::string>()));
    setJson(response, collection(uri, type, name, members));
}

// Pairs of schema name and versioned namespace, where an empty second entry means no versioned
// Include. The versions have to agree with the @odata.type strings of the documents, as
// "Session.v1_6_0" does with sessionDocument; a change to one needs the other.
const char *kMetadataSchemas[][2] = {
    {"ServiceRoot", "ServiceRoot.v1_15_0"},
    {"ChassisCollection", ""},
    {"Chassis", "Chassis.v1_23_0"},
    {"SensorCollection", ""},
    {"Sensor", "Sensor.v1_8_0"},
    {"ThermalSubsystem", "ThermalSubsystem.v1_3_0"},
    {"FanCollection", ""},
    {"Fan", "Fan.v1_5_0"},
    {"PowerSubsystem", "PowerSubsystem.v1_1_0"},
    {"PowerSupplyCollection", ""},
    {"PowerSupply", "PowerSupply.v1_5_0"},
    {"EnvironmentMetrics", "EnvironmentMetrics.v1_3_0"},
    {"Thermal", "Thermal.v1_7_0"},
    {"Power", "Power.v1_7_0"},
    {"ComputerSystemCollection", ""},
    {"ComputerSystem", "ComputerSystem.v1_20_0"},
    {"MemoryCollection", ""},
    {"Memory", "Memory.v1_17_0"},
    {"ProcessorCollection", ""},
    {"Processor", "Processor.v1_18_0"},
    {"ManagerCollection", ""},
    {"Manager", "Manager.v1_17_0"},
    {"LogServiceCollection", ""},
    {"LogService", "LogService.v1_4_0"},
    {"LogEntryCollection", ""},
    {"LogEntry", "LogEntry.v1_15_0"},
    {"DriveCollection", ""},
    {"Drive", "Drive.v1_17_0"},
    {"SessionService", "SessionService.v1_1_9"},
    {"SessionCollection", ""},
    {"Session", "Session.v1_6_0"},
    {"AccountService", "AccountService.v1_12_0"},
    {"ManagerAccountCollection", ""},
    {"ManagerAccount", "ManagerAccount.v1_10_0"},
    {"RoleCollection", ""},
    {"Role", "Role.v1_3_1"},
    {"Message", "Message.v1_1_1"},
    {"Resource", "Resource.v1_16_0"},
};

std::string metadataDocument() {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<edmx:Edmx xmlns:edmx=\"http://docs.oasis-open.org/odata/ns/edmx\" Version=\"4.0\">\n";
    // Each row becomes one Reference with the unversioned Include and, where there is one, the
    // versioned Include. The row "Role", "Role.v1_3_1" refers to Role_v1.xml and includes both
    // "Role" and "Role.v1_3_1".
    for (const auto &schema : kMetadataSchemas) {
        const std::string name = schema[0];
        xml += "  <edmx:Reference Uri=\"http://redfish.dmtf.org/schemas/v1/";
        xml += name;
        xml += "_v1.xml\">\n    <edmx:Include Namespace=\"";
        xml += name;
        xml += "\"/>\n";
        if (schema[1][0] != '\0')
            xml += std::string("    <edmx:Include Namespace=\"") + schema[1] + "\"/>\n";
        xml += "  </edmx:Reference>\n";
    }
    xml +=
        "  <edmx:DataServices>\n"
        "    <Schema xmlns=\"http://docs.oasis-open.org/odata/ns/edm\" Namespace=\"Service\">\n"
        "      <EntityContainer Name=\"Service\" "
        "Extends=\"ServiceRoot.v1_15_0.ServiceContainer\"/>\n"
        "    </Schema>\n"
        "  </edmx:DataServices>\n"
        "</edmx:Edmx>\n";
    return xml;
}

// Registers reading and changing the service settings, then listing, login, reading and logout of
// sessions. `routes` itself is captured by the PATCH handler, which looks up the GET route when a
// request comes.
void addSessionRoutes(RouteTable &routes, Authenticator &auth) {
    routes.add({"/redfish/v1/SessionService",
                Method::Get,
                Privilege::Login,
                [&auth](const Request &, Response &response) {
                    setJson(response, {{"@odata.id", "/redfish/v1/SessionService"},
                                       {"@odata.type", "#SessionService.v1_1_9.SessionService"},
                                       {"Id", "SessionService"},
                                       {"Name", "Session Service"},
                                       {"Description", "Sessions of the agent's users"},
                                       {"ServiceEnabled", true},
                                       {"SessionTimeout", auth.options().sessionTimeout.count()},
                                       {"Sessions", link(kSessions)},
                                       {"Status", {{"State", "Enabled"}, {"Health", "OK"}}}});
                },
                {}});
    // Changing the timeout affects all users' sessions, hence ConfigureManager where reading needs
    // only Login.
    routes.add({"/redfish/v1/SessionService",
                Method::Patch,
                Privilege::ConfigureManager,
                [&auth, &routes](const Request &request, Response &response) {
                    json body;
                    if (!parseJsonObject(request, response, &body))
                        return;
                    if (body.empty()) {
                        setError(response, 400, "EmptyJSON");
                        return;
                    }
                    // All keys are checked before anything is changed, so one bad key refuses the
                    // whole request: {"Foo": 1, "SessionTimeout": 600} gives PropertyUnknown for
                    // "Foo" and leaves the timeout alone.
                    for (auto it = body.begin(); it != body.end(); ++it) {
                        if (it.key() != "SessionTimeout") {
                            // These names exist in the resource but cannot be set, which Redfish
                            // reports differently from a name it does not know.
                            const bool known = it.key() == "ServiceEnabled" || it.key() == "Id" ||
                                               it.key() == "Name" || it.key() == "Sessions";
                            setError(response, 400,
                                     known ? "PropertyNotWritable" : "PropertyUnknown", {it.key()});
                            return;
                        }
                    }
                    // The body is not empty and holds no other key, so the property is present and
                    // operator[] inserts nothing.
                    const json &value = body["SessionTimeout"];
                    // A JSON 600.0 is a float and "600" a string; both are refused here. dump()
                    // shows the string with its quotes in the message.
                    if (!value.is_number_integer()) {
                        setError(response, 400, "PropertyValueTypeError",
                                 {value.dump(), "SessionTimeout"});
                        return;
                    }
                    const long long seconds = value.get<long long>();
                    // Both ends are allowed: 30 and 86400 pass, 29 and 86401 do not.
                    if (seconds < 30 || seconds > 86400) {
                        setError(response, 400, "PropertyValueOutOfRange",
                                 {value.dump(), "SessionTimeout"});
                        return;
                    }
                    auth.setSessionTimeout(std::chrono::seconds(seconds));
                    std::vector<std::string> params;
                    // The answer to a PATCH is the changed resource, made by the GET handler so
                    // that its document is built in one place. That route is added just above in
                    // this function, which is why the pointer is used unchecked; without it `get`
                    // would be null. Looking it up now rather than at registration also avoids a
                    // pointer that a later add could invalidate.
                    const Route *get =
                        routes.find(Method::Get, "/redfish/v1/SessionService", &params, nullptr);
                    // The copy keeps the user, role and client but turns into a GET without a
                    // body.
                    Request read = request;
                    read.method = Method::Get;
                    read.body.clear();
                    get->handler(read, response);
                },
                {}});
    // "$expand" has to be listed in the route's queryParams, or the server would answer it with
    // 501 before answerCollection could read it.
    routes.add({kSessions,
                Method::Get,
                Privilege::Login,
                [&auth](const Request &request, Response &response) {
                    std::vector<json> documents;
                    for (const Session &s : auth.sessions())
                        documents.push_back(sessionDocument(s));
                    answerCollection(request, response, kSessions, "SessionCollection",
                                     "Session Collection", documents);
                },
                {"$expand"}});
    // Logging in has to be open, because the caller has no session yet; the credentials in the
    // body are checked by createSession.
    routes.add({kSessions,
                Method::Post,
                Privilege::None,
                [&auth](const Request &request, Response &response) {
                    json body;
                    if (!parseJsonObject(request, response, &body))
                        return;
                    // "Oem" is let through but not read; other names besides the two credentials
                    // are refused.
                    for (auto it = body.begin(); it != body.end(); ++it) {
                        if (it.key() != "UserName" && it.key() != "Password" && it.key() != "Oem") {
                            setError(response, 400, "PropertyUnknown", {it.key()});
                            return;
                        }
                    }
                    // Presence is tested before type, as body[name] on a missing key would insert
                    // a null. UserName comes first, so an empty object is answered with
                    // PropertyMissing for UserName.
                    for (const char *name : {"UserName", "Password"}) {
                        if (!body.contains(name)) {
                            setError(response, 400, "PropertyMissing", {name});
                            return;
                        }
                        if (!body[name].is_string()) {
                            // Never the value: it may be a password.
                            setError(response, 400, "PropertyValueTypeError", {"", name});
                            return;
                        }
                    }
                    std::string password = body["Password"].get<std::string>();
                    // Replaces the password in the parsed document once it has been copied out, so
                    // that nothing built from `body` later can carry it.
                    body["Password"] = "";
                    Session session;
                    std::string token;
                    const LoginResult result =
                        auth.createSession(body["UserName"].get<std::string>(), password,
                                           request.client, &session, &token);
                    // Done before the result is looked at, so that the refusals below, which
                    // return early, pass through it too.
                    std::fill(password.begin(), password.end(), '\0');
                    // One message covers a wrong name and a wrong password, so the answer does not
                    // tell which of them failed.
                    if (result == LoginResult::Refused) {
                        setError(response, 401, "ResourceAtUriUnauthorized",
                                 {kSessions, "the user name or password was not accepted"});
                        return;
                    }
                    // Answered 503 rather than 401, since the credentials were not what stopped
                    // the login.
                    if (result == LoginResult::SessionLimit) {
                        setError(response, 503, "SessionLimitExceeded");
                        return;
                    }
                    // setJson leaves the status alone, so 201 can be set before the body.
                    response.status = 201;
                    response.etag = false;
                    const std::string uri = std::string(kSessions) + "/" + session.id;
                    // The token is handed out in this header, which the client sends back with
                    // later requests, while Location names the session to read or delete. no-store
                    // asks caches not to keep an answer that carries a token.
                    response.headers.emplace_back("X-Auth-Token", token);
                    response.headers.emplace_back("Location", uri);
                    response.headers.emplace_back("Cache-Control", "no-store");
                    setJson(response, sessionDocument(session));
                },
                {}});
    routes.add({std::string(kSessions) + "/{}",
                Method::Get,
                Privilege::Login,
                [&auth](const Request &request, Response &response) {
                    Session s;
                    // `s` is read only after a true result. The route's {} guarantees that
                    // params[0] exists and is not empty.
                    if (!auth.session(request.params[0], &s)) {
                        setError(response, 404, "ResourceNotFound", {"Session", request.params[0]});
                        return;
                    }
                    setJson(response, sessionDocument(s));
                },
                {}});
    // Your own session with ConfigureSelf; anyone's with ConfigureManager.
    routes.add({std::string(kSessions) + "/{}",
                Method::Delete,
                Privilege::ConfigureSelf,
                [&auth](const Request &request, Response &response) {
                    Session s;
                    // The session has to be looked up first, because its user decides whether the
                    // caller may end it. An unknown id is therefore 404 for every role.
                    if (!auth.session(request.params[0], &s)) {
                        setError(response, 404, "ResourceNotFound", {"Session", request.params[0]});
                        return;
                    }
                    // The route's ConfigureSelf is held by all roles, so ownership must be checked
                    // here. A ReadOnly user who names another user's session gets 403; an
                    // Administrator may end it.
                    if (s.user != request.user &&
                        !roleHas(request.role, Privilege::ConfigureManager)) {
                        setError(response, 403, "InsufficientPrivilege");
                        return;
                    }
                    auth.removeSession(s.id);
                    // 204 means an answer without content, so the body is emptied and no ETag is
                    // wanted.
                    response.status = 204;
                    response.etag = false;
                    response.body.clear();
                },
                {}});
}

// These routes only read; there is none here that creates, changes or deletes an account or a
// role.
void addAccountRoutes(RouteTable &routes, Authenticator &auth) {
    routes.add({"/redfish/v1/AccountService",
                Method::Get,
                Privilege::Login,
                [&auth](const Request &, Response &response) {
                    // One copy of the options serves the whole document, so the lockout values
                    // belong together. The password lengths, by contrast, are constants written
                    // below and do not follow the options.
                    const AuthOptions o = auth.options();
                    setJson(response, {{"@odata.id", "/redfish/v1/AccountService"},
                                       {"@odata.type", "#AccountService.v1_12_0.AccountService"},
                                       {"Id", "AccountService"},
                                       {"Name", "Account Service"},
                                       {"Description",
                                        "Local accounts of the agent, managed on the BMC with "
                                        "'gsensord account'; read-only here"},
                                       {"ServiceEnabled", true},
                                       {"LocalAccountAuth", "Enabled"},
                                       {"MinPasswordLength", 8},
                                       {"MaxPasswordLength", 128},
                                       {"AccountLockoutThreshold", o.lockoutThreshold},
                                       {"AccountLockoutDuration", o.lockoutDuration.count()},
                                       {"AccountLockoutCounterResetAfter",
                                        o.lockoutCounterResetAfter.count()},
                                       {"AccountLockoutCounterResetEnabled", true},
                                       {"Accounts", link("/redfish/v1/AccountService/Accounts")},
                                       {"Roles", link("/redfish/v1/AccountService/Roles")},
                                       {"Status", {{"State", "Enabled"}, {"Health", "OK"}}}});
                },
                {}});
    // Every account for ConfigureUsers; your own otherwise.
    routes.add({"/redfish/v1/AccountService/Accounts",
                Method::Get,
                Privilege::Login,
                [&auth](const Request &request, Response &response) {
                    std::vector<json> documents;
                    // Decided once for the request: an Administrator gets all accounts, while
                    // other roles get a list with at most their own, and the member count follows
                    // from that shorter list.
                    const bool all = roleHas(request.role, Privilege::ConfigureUsers);
                    for (const Account &a : auth.accounts())
                        if (all || a.name == request.user)
                            documents.push_back(accountDocument(a, auth.locked(a.name)));
                    answerCollection(request, response, "/redfish/v1/AccountService/Accounts",
                                     "ManagerAccountCollection", "Accounts Collection", documents);
                },
                {"$expand"}});
    routes.add({"/redfish/v1/AccountService/Accounts/{}",
                Method::Get,
                Privilege::Login,
                [&auth](const Request &request, Response &response) {
                    const std::string &name = request.params[0];
                    // Checked before the lookup, the reverse of the session DELETE: a caller
                    // without ConfigureUsers gets 403 for another name whether or not that account
                    // exists. 404 is left for those who may see all accounts, or for a caller's
                    // own name that is not in the list.
                    if (name != request.user && !roleHas(request.role, Privilege::ConfigureUsers)) {
                        setError(response, 403, "InsufficientPrivilege");
                        return;
                    }
                    for (const Account &a : auth.accounts()) {
                        if (a.name == name) {
                            setJson(response, accountDocument(a, auth.locked(a.name)));
                            return;
                        }
                    }
                    setError(response, 404, "ResourceNotFound", {"ManagerAccount", name});
                },
                {}});
    routes.add({"/redfish/v1/AccountService/Roles",
                Method::Get,
                Privilege::Login,
                [](const Request &request, Response &response) {
                    std::vector<json> documents;
                    // The list is fixed, as the roles are the values of the enum; a new Role has
                    // to be added here and in parseRole to be listed and found.
                    for (Role r : {Role::Administrator, Role::Operator, Role::ReadOnly})
                        documents.push_back(roleDocument(r));
                    answerCollection(request, response, "/redfish/v1/AccountService/Roles",
                                     "RoleCollection", "Roles Collection", documents);
                },
                {"$expand"}});
    routes.add({"/redfish/v1/AccountService/Roles/{}",
                Method::Get,
                Privilege::Login,
                [](const Request &request, Response &response) {
                    Role role;
                    // Role names are matched exactly, so ".../Roles/operator" is 404. `role` has
                    // no value until parseRole returns true.
                    if (!parseRole(request.params[0], &role)) {
                        setError(response, 404, "ResourceNotFound", {"Role", request.params[0]});
                        return;
                    }
                    setJson(response, roleDocument(role));
                },
                {}});
}

}  // namespace

// Returns true when the handler may go on, with *expand saying whether to inline the members, and
// false when `response` already holds the error. An absent $expand is the plain case: true, with
// *expand false.
bool expandRequested(const Request &request, Response &response, bool *expand) {
    *expand = false;
    const std::string *value = request.queryValue("$expand");
    if (value == nullptr)
        return true;
    std::string v = *value;
    std::string levels;
    const size_t open = v.find('(');
    if (open != std::string::npos) {
        // A '(' was found, so `v` is not empty and back() is valid. The bracket must close at the
        // very end: ".($levels=1" is refused.
        if (v.back() != ')') {
            setError(response, 400, "QueryParameterValueFormatError", {*value, "$expand"});
            return false;
        }
        // The 2 stands for the two brackets. In "*($levels=1)" the size is 12 and `open` is 1, so
        // 9 characters from index 2 give "$levels=1", and `v` becomes "*".
        levels = v.substr(open + 1, v.size() - open - 2);
        v = v.substr(0, open);
    }
    // "." and "*" are treated alike from here on. "~" is valid in Redfish but not offered, so it
    // gets 501, while other text is a format error with 400. This comes before the levels, so
    // "~($levels=5)" is 501 too.
    if (v != "." && v != "*") {
        if (v == "~")
            setError(response, 501, "QueryParameterUnsupported", {"$expand=" + *value});
        else
            setError(response, 400, "QueryParameterValueFormatError", {*value, "$expand"});
        return false;
    }
    // Nothing in the brackets, as in ".()", counts as one level, the only depth offered.
    if (!levels.empty() && levels != "$levels=1") {
        // The prefix is 8 characters long, so for "$levels=2" the message names "2" as the value
        // and "1" as the limit. Other text in the brackets is a format error.
        if (levels.compare(0, 8, "$levels=") == 0)
            setError(response, 400, "QueryParameterOutOfRange", {levels.substr(8), "$levels", "1"});
        else
            setError(response, 400, "QueryParameterValueFormatError", {*value, "$expand"});
        return false;
    }
    *expand = true;
    return true;
}

// Call this while the table is being built, before the server runs, since RouteTable::add takes no
// lock. `auth` must outlive the table's handlers, while `info` may go as soon as this returns.
void addServiceRoutes(RouteTable &routes, Authenticator &auth, const ServiceInfo &info) {
    routes.add({"/redfish",
                Method::Get,
                Privilege::None,
                [](const Request &, Response &response) {
                    setJson(response, {{"v1", "/redfish/v1/"}});
                },
                {}});
    // `info` is captured by value, so the handler has its own uuid and version. The pattern has no
    // trailing '/', although links to the root do: it relies on Request::path being stripped, as
    // "/redfish/v1/" would split into three segments.
    routes.add({"/redfish/v1",
                Method::Get,
                Privilege::None,
                [info](const Request &, Response &response) {
                    // ExpandQuery must describe what expandRequested takes: ExpandAll is "*",
                    // NoLinks is ".", Links is the refused "~", and MaxLevels is the one level it
                    // allows. A change there has to be made here as well.
                    setJson(response, {{"@odata.id", "/redfish/v1"},
                                       {"@odata.type", "#ServiceRoot.v1_15_0.ServiceRoot"},
                                       {"Id", "RootService"},
                                       {"Name", "Root Service"},
                                       {"RedfishVersion", "1.17.0"},
                                       {"UUID", info.uuid},
                                       {"Product", "gsensord"},
                                       {"ServiceIdentification", "gsensord " + info.version},
                                       {"ProtocolFeaturesSupported",
                                        {{"ExpandQuery",
                                          {{"ExpandAll", true},
                                           {"Levels", true},
                                           {"MaxLevels", 1},
                                           {"Links", false},
                                           {"NoLinks", true}}},
                                         {"ExcerptQuery", false},
                                         {"FilterQuery", false},
                                         {"OnlyMemberQuery", false},
                                         {"SelectQuery", false}}},
                                       {"Chassis", link("/redfish/v1/Chassis")},
                                       {"Systems", link("/redfish/v1/Systems")},
                                       {"Managers", link("/redfish/v1/Managers")},
                                       {"SessionService", link("/redfish/v1/SessionService")},
                                       {"AccountService", link("/redfish/v1/AccountService")},
                                       {"Links", {{"Sessions", link(kSessions)}}}});
                },
                {}});
    // The OData service document: a flat list of the top resources, with names and URLs that
    // repeat the links of the service root.
    routes.add(
        {"/redfish/v1/odata",
         Method::Get,
         Privilege::None,
         [](const Request &, Response &response) {
             json value = json::array();
             // `add` writes into `value` through a reference, so `value` has to be complete before
             // it is put into the answer below.
             auto add = [&value](const std::string &name, const std::string &url) {
                 value.push_back(
                     json::object({{"name", name}, {"kind", "Singleton"}, {"url", url}}));
             };
             add("Service", "/redfish/v1/");
             for (const char *name :
                  {"Chassis", "Systems", "Managers", "SessionService", "AccountService"})
                 add(name, std::string("/redfish/v1/") + name);
             // Sessions lie below SessionService rather than directly under the root, so the
             // loop's prefix does not fit and the full path is given.
             add("Sessions", kSessions);
             setJson(response, {{"@odata.context", "/redfish/v1/$metadata"}, {"value", value}});
         },
         {}});
    routes.add({"/redfish/v1/$metadata",
                Method::Get,
                Privilege::None,
                [](const Request &, Response &response) {
                    // Built at the first request and then kept for the life of the process. C++
                    // guarantees that a static local is initialized once, even when several server
                    // threads arrive together.
                    static const std::string kDocument = metadataDocument();
                    // The body is XML, so it is set directly; setJson would label it
                    // application/json.
                    response.contentType = "application/xml";
                    response.body = kDocument;
                },
                {}});
    addSessionRoutes(routes, auth);
    addAccountRoutes(routes, auth);
}

}  // namespace gsensord
