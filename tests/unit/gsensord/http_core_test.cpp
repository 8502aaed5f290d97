// The web agent's HTTP core without a socket: route matching, the roles'
// privileges, the password lockout and session expiry on a clock the test
// moves, and the request pipeline's Redfish answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/accounts.hpp"
#include "http/auth.hpp"
#include "http/dispatch.hpp"
#include "http/messages.hpp"
#include "http/routes.hpp"
#include "http/service.hpp"

namespace gsensord {
namespace {

using std::chrono::seconds;
using Time = std::chrono::steady_clock::time_point;

// Stands in for every handler in the routing test, which inspects only what find() returns and
// never calls the handler it finds.
void noop(const Request &, Response &) {}

// The single-chassis pattern is added twice, once per method, so that a path's allowed methods
// have to be gathered over several routes. No route is added for HEAD: where the test expects
// HEAD, the table derives it from GET.
RouteTable sampleRoutes() {
    RouteTable t;
    t.add({"/redfish/v1", Method::Get, Privilege::None, noop, {}});
    t.add({"/redfish/v1/Chassis", Method::Get, Privilege::Login, noop, {"$expand"}});
    t.add({"/redfish/v1/Chassis/{}", Method::Get, Privilege::Login, noop, {}});
    t.add({"/redfish/v1/Chassis/{}", Method::Patch, Privilege::ConfigureComponents, noop, {}});
    t.add({"/redfish/v1/Chassis/{}/Sensors/{}", Method::Get, Privilege::Login, noop, {}});
    return t;
}

TEST(RouteTable, MatchesPatternsAndReportsTheMethodsOfAPath) {
    const RouteTable t = sampleRoutes();
    struct Case {
        Method method;
        const char *path;
        bool found;
        std::vector<std::string> params;
        std::vector<Method> allowed;
    };
    // The allowed list depends on the path alone. DELETE on a chassis finds no route, yet still
    // reports GET, HEAD and PATCH, which is what a 405 answer needs for its Allow header. A path
    // that fits no pattern reports an empty list, which is how a caller tells 404 from 405.
    // Parameters come back in the order of the {} segments, so "c" precedes "Temp_1".
    const Case cases[] = {
        {Method::Get, "/redfish/v1", true, {}, {Method::Get, Method::Head}},
        {Method::Head, "/redfish/v1", true, {}, {Method::Get, Method::Head}},
        {Method::Get,
         "/redfish/v1/Chassis/chassis",
         true,
         {"chassis"},
         {Method::Get, Method::Head, Method::Patch}},
        {Method::Patch,
         "/redfish/v1/Chassis/c1",
         true,
         {"c1"},
         {Method::Get, Method::Head, Method::Patch}},
        {Method::Delete,
         "/redfish/v1/Chassis/c1",
         false,
         {},
         {Method::Get, Method::Head, Method::Patch}},
        {Method::Get,
         "/redfish/v1/Chassis/c/Sensors/Temp_1",
         true,
         {"c", "Temp_1"},
         {Method::Get, Method::Head}},
        {Method::Get, "/redfish/v1/Chassis/c/Sensors", false, {}, {}},
        {Method::Get, "/redfish/v1/Chassis//Sensors/x", false, {}, {}},  // an empty {} segment
        {Method::Get, "/redfish/v1/chassis", false, {}, {}},             // case matters
        {Method::Get, "/", false, {}, {}},
        {Method::Get, "/redfish/v1/Chassis/c/Sensors/x/y", false, {}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> params;
        std::vector<Method> allowed;
        const Route *r = t.find(c.method, c.path, &params, &allowed);
        EXPECT_EQ(r != nullptr, c.found) << c.path;
        // Parameters are compared only on a match; for a path without a route the test makes no
        // demand on what find() leaves in them.
        if (r != nullptr) {
            EXPECT_EQ(params, c.params) << c.path;
        }
        EXPECT_EQ(allowed, c.allowed) << c.path;
    }
}

TEST(Roles, HaveThePrivilegesOfTheRegistry) {
    using P = Privilege;
    // Privilege::None is left out, since it marks a route open to everybody rather than something
    // a role holds.
    const P all[] = {P::Login, P::ConfigureSelf, P::ConfigureComponents, P::ConfigureManager,
                     P::ConfigureUsers};
    const std::vector<P> readOnly = {P::Login, P::ConfigureSelf};
    const std::vector<P> op = {P::Login, P::ConfigureSelf, P::ConfigureComponents};
    // Each role is checked against each privilege in both directions, so a privilege given by
    // mistake fails the test just as a missing one does. The roles are nested: the operator adds
    // ConfigureComponents to the reader's two, and the administrator holds all five.
    for (P p : all) {
        auto in = [p](const std::vector<P> &v) {
            return std::find(v.begin(), v.end(), p) != v.end();
        };
        EXPECT_EQ(roleHas(Role::ReadOnly, p), in(readOnly)) << privilegeName(p);
        EXPECT_EQ(roleHas(Role::Operator, p), in(op)) << privilegeName(p);
        EXPECT_TRUE(roleHas(Role::Administrator, p)) << privilegeName(p);
    }
    Role r;
    EXPECT_TRUE(parseRole("Operator", &r));
    EXPECT_EQ(r, Role::Operator);
    // Role names match by exact case, and an unknown name is refused instead of falling back to
    // some default role.
    EXPECT_FALSE(parseRole("operator", &r));
    EXPECT_FALSE(parseRole("Root", &r));
}

// A clock the test moves by hand.
struct TestClock {
    // Starting 1000 seconds after the clock's epoch leaves a default-constructed time point
    // further in the past than the longest duration in testOptions(), which is 100 seconds.
    Time now = Time() + seconds(1000);
    Clock clock() {
        // The returned function reads this object through its pointer, so moving `now` takes
        // effect at once in an Authenticator already built. In return the TestClock must outlive
        // that Authenticator and must not be moved elsewhere in memory.
        return [this] { return now; };
    }
};

// Hashes made once: each costs a yescrypt run.
const std::vector<Account> &testAccounts() {
    // Built on the first call and shared by all tests after it, so a test that wants other
    // accounts changes a copy. Tests pick entries by position: the admin must stay at 0 and the
    // reader at 1.
    static const std::vector<Account> kAccounts = {
        {"admin", Role::Administrator, hashPassword("admin-password")},
        {"reader", Role::ReadOnly, hashPassword("reader-password")},
    };
    return kAccounts;
}

// The tests' clock steps and attempt counts are worked out from these numbers: 59 + 1 seconds for
// the lock, 30 for the failure counter, 99 and 100 for idle sessions, three failures for a lock.
// Changing a value here means changing those steps too.
AuthOptions testOptions() {
    AuthOptions o;
    o.lockoutThreshold = 3;
    o.lockoutDuration = seconds(60);
    o.lockoutCounterResetAfter = seconds(30);
    o.sessionTimeout = seconds(100);
    o.maxSessions = 2;
    return o;
}

TEST(Authenticator, LocksAnAccountAfterRepeatedFailuresUntilTheDurationEnds) {
    TestClock t;
    Authenticator auth(testOptions(), t.clock());
    auth.setAccounts(testAccounts());
    Role role;
    EXPECT_TRUE(auth.checkPassword("admin", "admin-password", &role));
    EXPECT_EQ(role, Role::Administrator);
    // Three failures without any clock movement reach the threshold of 3 exactly, so the third one
    // already locks the account.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(auth.checkPassword("admin", "wrong", &role));
    EXPECT_TRUE(auth.locked("admin"));
    // Locked: the right password is refused too, and the other account is untouched.
    EXPECT_FALSE(auth.checkPassword("admin", "admin-password", &role));
    EXPECT_TRUE(auth.checkPassword("reader", "reader-password", &role));
    // The lock holds at 59 seconds and is gone at exactly 60. The refused attempts at 0 and 59
    // seconds do not extend it, or the last check would still fail.
    t.now += seconds(59);
    EXPECT_FALSE(auth.checkPassword("admin", "admin-password", &role));
    t.now += seconds(1);
    EXPECT_FALSE(auth.locked("admin"));
    EXPECT_TRUE(auth.checkPassword("admin", "admin-password", &role));
}

TEST(Authenticator, ForgetsFailuresAfterAQuietSpellOrASuccess) {
    TestClock t;
    Authenticator auth(testOptions(), t.clock());
    auth.setAccounts(testAccounts());
    Role role;
    EXPECT_FALSE(auth.checkPassword("admin", "wrong", &role));
    EXPECT_FALSE(auth.checkPassword("admin", "wrong", &role));
    // Two failures are on record, one short of a lock. The reset time is reached at exactly 30
    // seconds, so the next failure brings the count to 1 and not to 3.
    t.now += seconds(30);
    EXPECT_FALSE(auth.checkPassword("admin", "wrong", &role));  // counts as the first again
    EXPECT_FALSE(auth.locked("admin"));
    EXPECT_FALSE(auth.checkPassword("admin", "wrong", &role));
    // The count stands at 2 here and the success clears it, so the two failures that follow end at
    // 2 again. Were it not cleared, the first of them would be the third failure and lock the
    // account.
    EXPECT_TRUE(auth.checkPassword("admin", "admin-password", &role));
    EXPECT_FALSE(auth.checkPassword("admin", "wrong", &role));
    EXPECT_FALSE(auth.checkPassword("admin", "wrong", &role));
    EXPECT_FALSE(auth.locked("admin"));
    // Unknown names are refused and never tracked.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(auth.checkPassword("nobody", "x", &role));
    // Five attempts are above the threshold of 3, so a name that was counted like a real account
    // would be locked by now.
    EXPECT_FALSE(auth.locked("nobody"));
}

TEST(Authenticator, SessionsEndAfterTheIdleTimeoutAndOnRemoval) {
    TestClock t;
    Authenticator auth(testOptions(), t.clock());
    auth.setAccounts(testAccounts());
    Session s;
    std::string token;
    ASSERT_EQ(auth.createSession("reader", "reader-password", "127.0.0.1", &s, &token),
              LoginResult::Ok);
    EXPECT_EQ(s.role, Role::ReadOnly);
    EXPECT_GE(token.size(), 32U);
    // The id names a session openly, for instance to removeSession(), while the token is the
    // secret that authenticates. The one must therefore not be readable from the other.
    EXPECT_EQ(token.find(s.id), std::string::npos);
    Session found;
    t.now += seconds(99);
    ASSERT_TRUE(auth.sessionForToken(token, &found));  // a use restarts the idle time
    EXPECT_EQ(found.id, s.id);
    // This makes 198 seconds since the login, well past the timeout of 100. The session is still
    // valid only because the lookup at 99 seconds restarted its idle time.
    t.now += seconds(99);
    EXPECT_TRUE(auth.sessionForToken(token, &found));
    // An idle time of exactly 100 seconds already ends the session, and an ended session also
    // disappears from the list.
    t.now += seconds(100);
    EXPECT_FALSE(auth.sessionForToken(token, &found));
    EXPECT_TRUE(auth.sessions().empty());

    ASSERT_EQ(auth.createSession("admin", "admin-password", "", &s, &token), LoginResult::Ok);
    // The whole token has to match: a valid one with a character added finds nothing, and neither
    // does an empty one.
    EXPECT_FALSE(auth.sessionForToken(token + "0", &found));
    EXPECT_FALSE(auth.sessionForToken("", &found));
    EXPECT_TRUE(auth.removeSession(s.id));
    EXPECT_FALSE(auth.sessionForToken(token, &found));
    // A second removal reports false, so a caller can tell a session that was ended from one that
    // did not exist.
    EXPECT_FALSE(auth.removeSession(s.id));
    EXPECT_EQ(auth.createSession("admin", "bad", "", &s, &token), LoginResult::Refused);
}

TEST(Authenticator, LimitsSessionsAndFollowsAccountChanges) {
    TestClock t;
    Authenticator auth(testOptions(), t.clock());
    auth.setAccounts(testAccounts());
    Session a, b, c;
    std::string ta, tb, tc;
    ASSERT_EQ(auth.createSession("admin", "admin-password", "", &a, &ta), LoginResult::Ok);
    ASSERT_EQ(auth.createSession("reader", "reader-password", "", &b, &tb), LoginResult::Ok);
    // The limit of two counts sessions over all accounts, as the admin and the reader hold one
    // each. The password is right, so the answer is SessionLimit and not Refused.
    EXPECT_EQ(auth.createSession("admin", "admin-password", "", &c, &tc),
              LoginResult::SessionLimit);
    // The reader becomes an operator; the admin account goes away with its session.
    std::vector<Account> changed = {testAccounts()[1]};
    // Only the role changes; name and hash stay the reader's. The open session survives the new
    // account list and takes its role from the account as it is now, not from the role it had at
    // login.
    changed[0].role = Role::Operator;
    auth.setAccounts(changed);
    Session found;
    EXPECT_FALSE(auth.sessionForToken(ta, &found));
    ASSERT_TRUE(auth.sessionForToken(tb, &found));
    EXPECT_EQ(found.role, Role::Operator);
    Role role;
    EXPECT_FALSE(auth.checkPassword("admin", "admin-password", &role));
}

TEST(Authenticator, ARememberedBasicPasswordEndsWithAPasswordChange) {
    TestClock t;
    Authenticator auth(testOptions(), t.clock());
    auth.setAccounts(testAccounts());
    Role role;
    ASSERT_TRUE(auth.checkPassword("admin", "admin-password", &role));
    ASSERT_TRUE(auth.checkPassword("admin", "admin-password", &role));  // from the cache
    std::vector<Account> changed = testAccounts();
    // The name stays and only the hash changes. A cache that looked at name and password alone
    // would go on accepting the old password after setAccounts(), which the next check rules out.
    changed[0].hash = hashPassword("new-password");
    auth.setAccounts(changed);
    EXPECT_FALSE(auth.checkPassword("admin", "admin-password", &role));
    // This success clears the failure just counted for the old password and leaves the new one
    // remembered, so the three wrong attempts below start from zero.
    EXPECT_TRUE(auth.checkPassword("admin", "new-password", &role));
    // A locked account is refused even with the remembered password.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(auth.checkPassword("admin", "wrong", &role));
    EXPECT_FALSE(auth.checkPassword("admin", "new-password", &role));
}

TEST(Accounts, FileRoundTripsAndBadFilesAreRefused) {
    // mkdtemp() overwrites the six X characters in place, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/gsensord-accounts-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/accounts";
    std::vector<Account> read;
    std::string error;
    EXPECT_TRUE(loadAccounts(path, &read, &error));  // missing: none
    EXPECT_TRUE(read.empty());
    ASSERT_TRUE(saveAccounts(path, testAccounts(), &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. Only the owner may read or write the file,
    // since it holds password hashes; the first row below shows that loading insists on this as
    // well.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_TRUE(loadAccounts(path, &read, &error)) << error;
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[1].name, "reader");
    EXPECT_EQ(read[1].role, Role::ReadOnly);
    EXPECT_TRUE(verifyPassword("reader-password", read[1].hash));
    EXPECT_FALSE(verifyPassword("reader-passwordx", read[1].hash));
    EXPECT_EQ(read[1].hash.compare(0, 3, "$y$"), 0);

    // The rows break one rule each: a file readable by group and others, an unknown role, a
    // missing hash field, a space in the name, and the same name twice.
    const struct {
        const char *text;
        mode_t mode;
    } bad[] = {
        {"admin:Administrator:$y$x\n", 0644},
        {"admin:Root:$y$x\n", 0600},
        {"admin:Administrator\n", 0600},
        {"ad min:ReadOnly:$y$x\n", 0600},
        {"a:ReadOnly:$y$x\na:Operator:$y$y\n", 0600},
    };
    for (const auto &b : bad) {
        // The inner block closes the stream, and so flushes the text, before the file is loaded.
        // The mode is set explicitly afterwards, because a newly created file gets its mode from
        // the process's umask.
        const std::string p = std::string(dir) + "/bad";
        {
            std::ofstream out(p);
            out << b.text;
        }
        chmod(p.c_str(), b.mode);
        // A leftover entry is put in first, so that the empty list below proves that a failed load
        // clears its output and does not leave old or half-read accounts in it.
        read.push_back({});
        EXPECT_FALSE(loadAccounts(p, &read, &error)) << b.text;
        EXPECT_TRUE(read.empty()) << b.text;
        EXPECT_FALSE(error.empty());
        unlink(p.c_str());
    }
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_TRUE(validAccountName("ops.team_1-a"));
    // A dot or dash is accepted inside a name but not at its start. The colon is the field
    // separator of the accounts file, and the last name is 33 characters long.
    for (const char *name : {"", "-x", ".x", "a:b", "a b", "abcdefghijklmnopqrstuvwxyz0123456"})
        EXPECT_FALSE(validAccountName(name)) << name;
}

TEST(Helpers, Base64PathsAndComparisons) {
    std::string out;
    EXPECT_TRUE(decodeBase64("YWRtaW46c2VjcmV0", &out));
    EXPECT_EQ(out, "admin:secret");
    EXPECT_TRUE(decodeBase64("YQ==", &out));
    EXPECT_EQ(out, "a");
    // Padding may only end the text: data after it is refused, as is a character outside the
    // alphabet on the next line.
    EXPECT_FALSE(decodeBase64("YQ==YQ", &out));
    EXPECT_FALSE(decodeBase64("Y*Q", &out));
    EXPECT_EQ(normalisePath("/redfish/v1/"), "/redfish/v1");
    EXPECT_EQ(normalisePath("/"), "/");
    EXPECT_EQ(normalisePath(""), "/");
    EXPECT_TRUE(constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(constantTimeEqual("abc", "abd"));
    EXPECT_FALSE(constantTimeEqual("abc", "ab"));
    EXPECT_NE(etagOf("a"), etagOf("b"));
    EXPECT_EQ(etagOf("a"), etagOf("a"));
    // A change anywhere in a long body, in a word or in the tail, changes the tag.
    const std::string body(1003, 'x');
    // The length 1003 is 125 times 8 plus 3. Taken in steps of eight bytes, offsets 0 and 7 are
    // the ends of the first word, 500 lies in the middle, and 1001 and 1002 are in the three bytes
    // left over.
    for (size_t at : {size_t{0}, size_t{7}, size_t{500}, size_t{1001}, size_t{1002}}) {
        std::string changed = body;
        changed[at] = 'y';
        EXPECT_NE(etagOf(changed), etagOf(body)) << at;
    }
    // The added byte is zero, so a tag that padded the tail with zeros and ignored the length
    // would come out the same for both bodies.
    EXPECT_NE(etagOf(body), etagOf(body + '\0'));
}

// The pipeline over a small table and the two test accounts.
class DispatchTest : public ::testing::Test {
protected:
    // The dispatcher is built while the route table is still empty and the routes are added
    // afterwards, so it has to work on routes_ itself and not on a copy taken here.
    DispatchTest() : auth_(testOptions(), clock_.clock()), dispatcher_(routes_, auth_, false) {
        auth_.setAccounts(testAccounts());
        routes_.add({"/redfish/v1",
                     Method::Get,
                     Privilege::None,
                     [](const Request &, Response &r) {
                         setJson(r, {{"Id", "RootService"}});
                     },
                     {}});
        // GET and PATCH of this path share value_, so a test can see a write both in the member
        // and in the next body. The user's name is part of the body, which gives each account its
        // own ETag for the same value.
        routes_.add({"/redfish/v1/Thing",
                     Method::Get,
                     Privilege::Login,
                     [this](const Request &request, Response &r) {
                         bool expand;
                         // When this returns false the refusal is already in the response, so the
                         // handler must leave without writing over it. parseJsonObject() in the
                         // PATCH handler follows the same rule.
                         if (!expandRequested(request, r, &expand))
                             return;
                         setJson(r, {{"@odata.type", "#Thing.v1_0_0.Thing"},
                                     {"Value", value_},
                                     {"Expanded", expand},
                                     {"User", request.user}});
                     },
                     {"$expand"}});
        routes_.add({"/redfish/v1/Thing",
                     Method::Patch,
                     Privilege::ConfigureComponents,
                     [this](const Request &request, Response &r) {
                         nlohmann::json body;
                         if (!parseJsonObject(request, r, &body))
                             return;
                         // A body without "Value" keeps the present value, so an empty object is
                         // accepted and changes nothing.
                         value_ = body.value("Value", value_);
                         r.status = 204;
                     },
                     {}});
        // A handler that throws shows that the pipeline turns an exception into a 500 answer
        // instead of letting it reach the caller.
        routes_.add({"/redfish/v1/Broken",
                     Method::Get,
                     Privilege::Login,
                     [](const Request &, Response &) { throw std::runtime_error("no answer"); },
                     {}});
    }

    Answer send(const std::string &method, const std::string &path,
                std::vector<std::pair<std::string, std::string>> headers = {},
                std::string body = "",
                std::vector<std::pair<std::string, std::string>> query = {}) {
        IncomingRequest in;
        in.method = method;
        in.path = path;
        in.headers = std::move(headers);
        in.body = std::move(body);
        in.query = std::move(query);
        in.client = "127.0.0.1";
        return dispatcher_.handle(std::move(in));
    }

    // Encodes by hand, three bytes to four characters, with '=' for missing bytes. For "a" n is
    // 0x610000: its top six bits are 24, giving 'Y', the next six are 16, giving 'Q', and the
    // result is "YQ==".
    static std::pair<std::string, std::string> basic(const char *credentials) {
        // admin:admin-password, reader:reader-password, admin:wrong
        const std::string c = credentials;
        static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < c.size(); i += 3) {
            // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended into the
            // upper bits of n where char is signed.
            uint32_t n = static_cast<uint8_t>(c[i]) << 16;
            if (i + 1 < c.size())
                n |= static_cast<uint8_t>(c[i + 1]) << 8;
            if (i + 2 < c.size())
                n |= static_cast<uint8_t>(c[i + 2]);
            out += kAlphabet[(n >> 18) & 63];
            out += kAlphabet[(n >> 12) & 63];
            out += i + 1 < c.size() ? kAlphabet[(n >> 6) & 63] : '=';
            out += i + 2 < c.size() ? kAlphabet[n & 63] : '=';
        }
        return {"authorization", "Basic " + out};
    }

    // Compares names by exact case and returns the first match. A missing header gives an empty
    // string, which the tests use as the sign that it was not sent.
    static std::string header(const Response &r, const std::string &name) {
        for (const auto &h : r.headers)
            if (h.first == name)
                return h.second;
        return "";
    }

    static std::string messageId(const Response &r) {
        const auto body = nlohmann::json::parse(r.body);
        return body["error"]["@Message.ExtendedInfo"][0]["MessageId"].get<std::string>();
    }

    // Members are constructed in this order and destroyed in reverse. The authenticator needs the
    // clock and the dispatcher needs the routes and the authenticator, so each must stay below
    // what it uses.
    TestClock clock_;
    RouteTable routes_;
    Authenticator auth_;
    Dispatcher dispatcher_;
    int value_ = 1;
};

TEST_F(DispatchTest, RefusalsCarryTheirRedfishMessage) {
    struct Case {
        const char *method;
        const char *path;
        std::vector<std::pair<std::string, std::string>> headers;
        // A route accepts only the parameters it lists. Thing lists $expand, so $top is an
        // unsupported parameter there, while the root lists none and refuses queries as a whole.
        // An accepted $expand still has its value checked: "~" is 501 and two levels are 400.
        std::vector<std::pair<std::string, std::string>> query;
        std::string body;
        int status;
        const char *messageId;
    };
    // The rows also fix the order of the checks. An unknown path answers 401 without credentials
    // and 404 only after a login, so a caller who is not logged in cannot find out which paths
    // exist. A reader gets 405 for a method the path lacks but 403 for one that needs more
    // privilege.
    const Case cases[] = {
        {"GET", "/redfish/v1/Thing", {}, {}, "", 401, "Base.1.16.0.NoValidSession"},
        {"GET", "/redfish/v1/Nothing", {}, {}, "", 401, "Base.1.16.0.NoValidSession"},
        {"GET",
         "/redfish/v1/Thing",
         {basic("admin:wrong")},
         {},
         "",
         401,
         "Base.1.16.0.ResourceAtUriUnauthorized"},
        {"GET",
         "/redfish/v1/Thing",
         {{"x-auth-token", "nope"}},
         {},
         "",
         401,
         "Base.1.16.0.NoValidSession"},
        {"GET",
         "/redfish/v1/Nothing",
         {basic("reader:reader-password")},
         {},
         "",
         404,
         "Base.1.16.0.ResourceMissingAtURI"},
        {"DELETE",
         "/redfish/v1/Thing",
         {basic("reader:reader-password")},
         {},
         "",
         405,
         "Base.1.16.0.OperationNotAllowed"},
        {"OPTIONS",
         "/redfish/v1/Thing",
         {basic("reader:reader-password")},
         {},
         "",
         405,
         "Base.1.16.0.OperationNotAllowed"},
        {"GET",
         "/redfish/v1/Thing",
         {basic("reader:reader-password")},
         {{"$top", "2"}},
         "",
         501,
         "Base.1.16.0.QueryParameterUnsupported"},
        {"GET",
         "/redfish/v1",
         {},
         {{"$select", "Id"}},
         "",
         501,
         "Base.1.16.0.QueryNotSupportedOnResource"},
        {"GET",
         "/redfish/v1/Thing",
         {basic("reader:reader-password")},
         {{"$expand", "~"}},
         "",
         501,
         "Base.1.16.0.QueryParameterUnsupported"},
        {"GET",
         "/redfish/v1/Thing",
         {basic("reader:reader-password")},
         {{"$expand", ".($levels=2)"}},
         "",
         400,
         "Base.1.16.0.QueryParameterOutOfRange"},
        {"PATCH",
         "/redfish/v1/Thing",
         {basic("reader:reader-password")},
         {},
         "{\"Value\":2}",
         403,
         "Base.1.16.0.InsufficientPrivilege"},
        {"PATCH",
         "/redfish/v1/Thing",
         {basic("admin:admin-password")},
         {},
         "{\"Value\":",
         400,
         "Base.1.16.0.MalformedJSON"},
        {"PATCH",
         "/redfish/v1/Thing",
         {basic("admin:admin-password")},
         {},
         "[1]",
         400,
         "Base.1.16.0.UnrecognizedRequestBody"},
        {"GET",
         "/redfish/v1/Broken",
         {basic("admin:admin-password")},
         {},
         "",
         500,
         "Base.1.16.0.InternalError"},
    };
    // All rows run against one authenticator with the clock standing still. The table holds a
    // single wrong admin password, below the threshold of 3, so the later rows can still log in as
    // admin.
    for (const Case &c : cases) {
        const Answer a = send(c.method, c.path, c.headers, c.body, c.query);
        EXPECT_EQ(a.response.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(messageId(a.response), c.messageId) << c.method << " " << c.path;
        EXPECT_EQ(header(a.response, "OData-Version"), "4.0");
        // Basic or no credentials learn how to authenticate; a session does not.
        const bool basicChallenge =
            c.status == 401 && (c.headers.empty() || c.headers[0].first == "authorization");
        // Comparing both sides as booleans also demands that answers other than 401 carry no
        // challenge.
        EXPECT_EQ(!header(a.response, "WWW-Authenticate").empty(), basicChallenge) << c.path;
    }
    EXPECT_EQ(value_, 1);  // no refused PATCH changed anything
    const Answer wrong = send("DELETE", "/redfish/v1/Thing", {basic("reader:reader-password")});
    EXPECT_EQ(header(wrong.response, "Allow"), "GET, HEAD, PATCH");
    // Without an If-Match header a PATCH is carried out unconditionally.
    const Answer accepted =
        send("PATCH", "/redfish/v1/Thing", {basic("admin:admin-password")}, "{\"Value\":1}");
    EXPECT_EQ(accepted.response.status, 204);
}

TEST_F(DispatchTest, BodiesOverTheLimitAre413WithoutAuthentication) {
    IncomingRequest in;
    in.method = "PATCH";
    in.path = "/redfish/v1/Thing";
    // The request has neither credentials nor a body, only the flag. The same PATCH without the
    // flag would end in 401, so the size has to be checked before the login.
    in.bodyTooLarge = true;
    const Answer a = dispatcher_.handle(in);
    EXPECT_EQ(a.response.status, 413);
    EXPECT_EQ(messageId(a.response), "Base.1.16.0.PayloadTooLarge");
}

TEST_F(DispatchTest, ETagsGive304AndIfMatchGuardsAPatch) {
    const auto reader = basic("reader:reader-password");
    const auto admin = basic("admin:admin-password");
    // The trailing slash is dropped before routing, and the later requests without it get the same
    // ETag.
    const Answer first = send("GET", "/redfish/v1/Thing/", {reader});
    ASSERT_EQ(first.response.status, 200);
    EXPECT_EQ(first.user, "reader");
    const std::string etag = header(first.response, "ETag");
    ASSERT_EQ(etag.size(), 18U);
    // The schema name is taken from the body's @odata.type: "#Thing.v1_0_0.Thing" gives
    // Thing.v1_0_0.
    EXPECT_EQ(header(first.response, "Link"),
              "<https://redfish.dmtf.org/schemas/v1/Thing.v1_0_0.json>; rel=describedby");
    EXPECT_EQ(first.response.contentType, "application/json; charset=utf-8");
    const Answer again = send("GET", "/redfish/v1/Thing", {reader, {"if-none-match", etag}});
    EXPECT_EQ(again.response.status, 304);
    EXPECT_TRUE(again.response.body.empty());
    // No HEAD route was added, so this is served by the GET route and must carry the tag that a
    // GET would.
    const Answer head = send("HEAD", "/redfish/v1/Thing", {reader});
    EXPECT_EQ(head.response.status, 200);
    EXPECT_EQ(header(head.response, "ETag"), etag);

    // The admin's view differs (User), so the reader's ETag is stale for it.
    const Answer stale =
        send("PATCH", "/redfish/v1/Thing", {admin, {"if-match", etag}}, "{\"Value\":5}");
    EXPECT_EQ(stale.response.status, 412);
    EXPECT_EQ(messageId(stale.response), "Base.1.16.0.PreconditionFailed");
    EXPECT_EQ(value_, 1);
    const std::string adminEtag =
        header(send("GET", "/redfish/v1/Thing", {admin}).response, "ETag");
    const Answer ok =
        send("PATCH", "/redfish/v1/Thing", {admin, {"if-match", adminEtag}}, "{\"Value\":5}");
    EXPECT_EQ(ok.response.status, 204);
    EXPECT_EQ(value_, 5);
    // The body now holds 5 instead of 1, so the tag used for the PATCH no longer matches, and
    // repeating that PATCH with it would be refused.
    EXPECT_NE(header(send("GET", "/redfish/v1/Thing", {admin}).response, "ETag"), adminEtag);
}

TEST_F(DispatchTest, SessionTokensAndBearerAuthenticateUntilTheyExpire) {
    Session s;
    std::string token;
    ASSERT_EQ(auth_.createSession("reader", "reader-password", "", &s, &token), LoginResult::Ok);
    EXPECT_EQ(send("GET", "/redfish/v1/Thing", {{"x-auth-token", token}}).response.status, 200);
    EXPECT_EQ(
        send("GET", "/redfish/v1/Thing", {{"authorization", "Bearer " + token}}).response.status,
        200);
    // The clock stood still during both requests above, so the session has now been idle for
    // exactly its timeout of 100 seconds.
    clock_.now += seconds(100);
    EXPECT_EQ(send("GET", "/redfish/v1/Thing", {{"x-auth-token", token}}).response.status, 401);
    // The open route needs nothing.
    const Answer root = send("GET", "/redfish/v1/");
    EXPECT_EQ(root.response.status, 200);
    EXPECT_EQ(root.user, "");
    EXPECT_NE(header(root.response, "Content-Security-Policy").find("default-src 'none'"),
              std::string::npos);
    EXPECT_EQ(header(root.response, "X-Content-Type-Options"), "nosniff");
}

TEST(Messages, ErrorBodiesFillTheRegistryText) {
    Response r;
    // The arguments fill the message's placeholders in order, first the value and then the
    // property, and are repeated unchanged in MessageArgs.
    setError(r, 400, "PropertyValueNotInList", {"Sideways", "PowerRestorePolicy"});
    EXPECT_EQ(r.status, 400);
    // An error body is not a version of the resource, so it is not to be given an ETag.
    EXPECT_FALSE(r.etag);
    const auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body["error"]["code"], "Base.1.16.0.PropertyValueNotInList");
    const auto &m = body["error"]["@Message.ExtendedInfo"][0];
    EXPECT_EQ(m["Message"],
              "The value 'Sideways' for the property PowerRestorePolicy is not in the list of "
              "acceptable values.");
    EXPECT_EQ(m["MessageArgs"], nlohmann::json::array({"Sideways", "PowerRestorePolicy"}));
    EXPECT_EQ(m["MessageSeverity"], "Warning");
    Response unknown;
    // An id missing from the registry still yields a well-formed error body, under the general
    // message.
    setError(unknown, 500, "NoSuchMessage");
    EXPECT_EQ(nlohmann::json::parse(unknown.body)["error"]["code"], "Base.1.16.0.GeneralError");
}

}  // namespace
}  // namespace gsensord
