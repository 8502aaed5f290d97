// The Redfish routes over the virtual server, called through the route table
// as the server calls them: exact resources for scripted states (a critical
// sensor, one the BMC refuses to read, an absent DIMM), $expand, the writes
// and what a refused write leaves alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent_servers.hpp"
#include "http/routes.hpp"
#include "library_state.hpp"
#include "model/model.hpp"
#include "redfish/redfish.hpp"
#include "stdout_capture.hpp"

namespace {

using gsensord::Method;
using gsensord::Privilege;
using gsensord::Request;
using gsensord::Response;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char *kSensors = "/redfish/v1/Chassis/chassis/Sensors";
constexpr const char *kPowerSupplies = "/redfish/v1/Chassis/chassis/PowerSubsystem/PowerSupplies";

vplatform::VirtualServer testServer() {
    vplatform::VirtualServer s;
    gsensor::test::addProcessorSensors(s);
    s.fullSensor("FAN2_TACH")
        .number(0x31)
        .entity(29, 2)
        .type(0x04)
        .readingType(0x01)
        .units(18)
        .linear(100, 0, 0, 0)
        .thresholds({0x07, 10, 8, 5, 0, 0, 0})
        .refuseReading(0xCB);
    s.fullSensor("PSU1_STATUS")
        .number(44)
        .entity(10, 1)
        .type(0x08)
        .readingType(0x6F)
        .readingMask(0x007F)
        .state(0x0003);
    s.fullSensor("DDR4_P1_A1_TEMP")
        .number(0x50)
        .entity(32, 1)
        .type(0x01)
        .readingType(0x01)
        .units(1)
        .thresholds({0x38, 0, 0, 0, 80, 85, 90})
        .reading(30);
    s.bmc().dimms = {{"DIMM_A1", "32 GB"}, {"DIMM_A2", "Not Installed"}};
    return s;
}

class RedfishTest : public gsensor_test::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vplatform::install(testServer());
        gsensord::ModelOptions options;
        options.reuseWindow = 0ms;  // every request reads the server as it is now
        model_ = std::make_unique<gsensord::Model>(options);
        gsensord::addRedfishRoutes(routes_, *model_);
    }

    Response call(Method method, const std::string &path, const std::string &body = "",
                  std::vector<std::pair<std::string, std::string>> query = {}) {
        Request request;
        request.method = method;
        request.path = path;
        request.query = std::move(query);
        request.body = body;
        request.user = "admin";
        request.role = gsensord::Role::Administrator;
        Response response;
        std::vector<Method> allowed;
        const gsensord::Route *route = routes_.find(method, path, &request.params, &allowed);
        if (route == nullptr) {
            response.status = allowed.empty() ? 404 : 405;
            return response;
        }
        gsensor_test::captureStdout([&] { route->handler(request, response); });
        return response;
    }
    json getJson(const std::string &path,
                 std::vector<std::pair<std::string, std::string>> query = {}) {
        const Response r = call(Method::Get, path, "", std::move(query));
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
        return json::parse(r.body, nullptr, false);
    }
    std::vector<std::string> messageIds(const Response &r) {
        std::vector<std::string> ids;
        const json body = json::parse(r.body, nullptr, false);
        for (const json &m : body["error"]["@Message.ExtendedInfo"])
            ids.push_back(m["MessageId"].get<std::string>());
        return ids;
    }

    std::unique_ptr<gsensord::Model> model_;
    gsensord::RouteTable routes_;
};

TEST_F(RedfishTest, CriticalThresholdSensorExactly) {
    const Response r = call(Method::Get, std::string(kSensors) + "/CPU1_TEMP");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body), json::parse(R"({
        "@odata.id": "/redfish/v1/Chassis/chassis/Sensors/CPU1_TEMP",
        "@odata.type": "#Sensor.v1_8_0.Sensor",
        "Id": "CPU1_TEMP", "Name": "CPU1_TEMP",
        "Reading": 92, "ReadingType": "Temperature", "ReadingUnits": "Cel",
        "Thresholds": {"UpperCaution": {"Reading": 85}, "UpperCritical": {"Reading": 90},
                       "UpperFatal": {"Reading": 95}},
        "PhysicalContext": "CPU",
        "Status": {"State": "Enabled", "Health": "Critical"},
        "Oem": {"Gsensor": {"@odata.type": "#Gsensor.v1_0_0.Sensor", "SensorNumber": 16, "SensorType": "Temperature", "SensorTypeCode": 1,
                            "Entity": "Processor", "EntityId": 3, "EntityInstance": 1,
                            "StatusText": "Critical", "StatusIndex": 4, "Unit": "degrees C", "ReadingDecimals": 0,
                            "States": []}}})"));
}

TEST_F(RedfishTest, ReadingAndThresholdsKeepTheSensorsPrecision) {
    const Response r = call(Method::Get, std::string(kSensors) + "/P1_VCCIN");
    ASSERT_EQ(r.status, 200);
    // The text itself: 1.80, not 1.8 and not the 4 characters the library keeps.
    EXPECT_NE(r.body.find("\"Reading\":1.80,"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"LowerFatal\":{\"Reading\":1.50}"), std::string::npos) << r.body;
    const json j = json::parse(r.body);
    EXPECT_EQ(j["ReadingUnits"], "V");
    EXPECT_EQ(j["Oem"]["Gsensor"]["ReadingDecimals"], 2);  // result exponent -2
    EXPECT_EQ(j["Thresholds"].size(), 6U);
    EXPECT_EQ(j["Status"]["Health"], "OK");
}

TEST_F(RedfishTest, UnreadableSensorHasNoReadingAndIsOffline) {
    const json j = getJson(std::string(kSensors) + "/FAN2_TACH");
    EXPECT_FALSE(j.contains("Reading"));
    EXPECT_EQ(j["Status"], json::parse(R"({"State": "UnavailableOffline"})"));
    EXPECT_EQ(j["ReadingUnits"], "{rev}/min");
    EXPECT_TRUE(j["Oem"]["Gsensor"].contains("ReadStatus"));
    // The collection lists it, though the alarm list leaves it out.
    const json c = getJson(kSensors);
    EXPECT_EQ(c["Members@odata.count"], 5);
    EXPECT_NE(c["Members"].dump().find("Sensors/FAN2_TACH"), std::string::npos);
}

TEST_F(RedfishTest, DiscreteSensorCarriesItsStates) {
    const json j = getJson(std::string(kSensors) + "/PSU1_STATUS");
    EXPECT_FALSE(j.contains("Reading"));
    EXPECT_FALSE(j.contains("ReadingUnits"));
    EXPECT_EQ(j["PhysicalContext"], "PowerSupply");
    EXPECT_EQ(j["Status"]["Health"], "Critical");
    EXPECT_EQ(j["Oem"]["Gsensor"]["StateWord"], 3);
    EXPECT_EQ(j["Oem"]["Gsensor"]["States"], json::parse(R"(["failed"])"));
}

TEST_F(RedfishTest, OddSensorNamesGetSafeUniqueIdsAndEscapedNames) {
    // Names come from the BMC: they must neither break a URI nor the JSON.
    vplatform::VirtualServer s;
    const char *names[] = {"CPU 1/T", "CPU_1_T", "A\"B\\C", ".."};
    uint8_t number = 0x40;
    for (const char *name : names) {
        s.fullSensor(name)
            .number(number++)
            .entity(7, 1)
            .type(0x01)
            .readingType(0x01)
            .units(1)
            .reading(20);
    }
    vplatform::install(std::move(s));
    const json c = getJson(kSensors, {{"$expand", "."}});
    ASSERT_EQ(c["Members"].size(), 4U);
    std::vector<std::string> ids, gotNames;
    for (const json &m : c["Members"]) {
        ids.push_back(m["Id"]);
        gotNames.push_back(m["Name"]);
        EXPECT_EQ(m["@odata.id"], std::string(kSensors) + "/" + m["Id"].get<std::string>());
        EXPECT_EQ(getJson(m["@odata.id"]), m);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"CPU_1_T", "CPU_1_T_65", "A_B_C", "_.."}));
    EXPECT_EQ(gotNames, (std::vector<std::string>{"CPU 1/T", "CPU_1_T", "A\"B\\C", ".."}));
}

TEST_F(RedfishTest, SupplyWhosePresenceWasNotReadIsUnavailableNotCritical) {
    // The BMC stopped answering: the library gives a supply whose presence it
    // could not read the power state of one not detected; that is no measured fault.
    vplatform::VirtualServer s;
    for (const uint8_t slot : {1, 2}) {
        // The status sensors' numbers of the platform's power-supply table.
        vplatform::Sensor &status = s.fullSensor("PSU" + std::to_string(slot) + "_STATUS")
                                        .number(slot == 1 ? 44 : 38)
                                        .entity(10, slot)
                                        .type(0x08)
                                        .readingType(0x6F)
                                        .readingMask(0x007F)
                                        .state(0x0001);
        if (slot == 2)
            status.refuseReading(0xC3);  // timed out
    }
    vplatform::install(std::move(s));
    const json ok = getJson(std::string(kPowerSupplies) + "/PSU1");
    EXPECT_EQ(ok["Status"], json::parse(R"({"State": "Enabled", "Health": "OK"})"));
    const json lost = getJson(std::string(kPowerSupplies) + "/PSU2");
    EXPECT_EQ(lost["Oem"]["Gsensor"]["PresenceState"], GSENSOR_STATE_NO_READING);
    EXPECT_EQ(lost["Status"], json::parse(R"({"State": "UnavailableOffline"})"));
}

TEST_F(RedfishTest, UnknownMemberIsNotFound) {
    const Response r = call(Method::Get, std::string(kSensors) + "/NO_SUCH");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(messageIds(r), std::vector<std::string>{"Base.1.16.0.ResourceNotFound"});
}

TEST_F(RedfishTest, ExpandPutsEveryMemberInlineAsItsOwnResource) {
    for (const char *value : {".", "*", ".($levels=1)", "*($levels=1)"}) {
        const json c = getJson(kSensors, {{"$expand", value}});
        ASSERT_EQ(c["Members"].size(), 5U) << value;
        EXPECT_EQ(c["Members@odata.count"], 5);
        for (const json &m : c["Members"]) {
            const std::string id = m["@odata.id"];
            EXPECT_EQ(m, getJson(id)) << value << " " << id;
        }
    }
    // Every collection takes it.
    const json dimms = getJson("/redfish/v1/Systems/system/Memory", {{"$expand", "."}});
    EXPECT_EQ(dimms["Members"][0]["@odata.type"], "#Memory.v1_17_0.Memory");
    const json systems = getJson("/redfish/v1/Systems", {{"$expand", "."}});
    EXPECT_EQ(systems["Members"][0]["Id"], "system");
}

TEST_F(RedfishTest, ExpandValuesOutsideWhatIsServedAreRefused) {
    const struct {
        const char *value;
        int status;
        const char *message;
    } cases[] = {
        {"~", 501, "Base.1.16.0.QueryNotSupported"},
        {".($levels=2)", 400, "Base.1.16.0.QueryParameterOutOfRange"},
        {".($levels=x)", 400, "Base.1.16.0.QueryParameterValueFormatError"},
        {".($top=1)", 400, "Base.1.16.0.QueryParameterValueFormatError"},
        {"all", 400, "Base.1.16.0.QueryParameterValueFormatError"},
        {"", 400, "Base.1.16.0.QueryParameterValueFormatError"},
    };
    for (const auto &c : cases) {
        const Response r = call(Method::Get, kSensors, "", {{"$expand", c.value}});
        EXPECT_EQ(r.status, c.status) << c.value;
        EXPECT_EQ(messageIds(r), std::vector<std::string>{c.message}) << c.value;
    }
}

TEST_F(RedfishTest, MemoryListsAbsentSlotsAndTemperatures) {
    const json a1 = getJson("/redfish/v1/Systems/system/Memory/DIMM_A1");
    EXPECT_EQ(a1["Status"], json::parse(R"({"State": "Enabled", "Health": "OK"})"));
    EXPECT_EQ(a1["Oem"]["Gsensor"]["TemperatureCelsius"], 30.0);
    EXPECT_EQ(a1["Oem"]["Gsensor"]["TemperatureSensor"]["@odata.id"],
              std::string(kSensors) + "/DDR4_P1_A1_TEMP");
    const json a2 = getJson("/redfish/v1/Systems/system/Memory/DIMM_A2");
    EXPECT_EQ(a2["Status"], json::parse(R"({"State": "Absent"})"));
    EXPECT_FALSE(a2["Oem"]["Gsensor"].contains("TemperatureCelsius"));
    const json all = getJson("/redfish/v1/Systems/system/Memory");
    EXPECT_EQ(all["Members@odata.count"], all["Members"].size());
    EXPECT_GE(all["Members"].size(), 2U);
}

TEST_F(RedfishTest, PowerLimitPatchChangesOnlyTheNamedField) {
    auto &power = vplatform::server().bmc().power;
    power.exceptionActions = 0x11;
    power.powerLimit = 400;
    power.correctionTime = 6000;
    power.samplingPeriod = 30;
    const Response r = call(Method::Patch, "/redfish/v1/Chassis/chassis/EnvironmentMetrics",
                            R"({"PowerLimitWatts": {"SetPoint": 350}})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["PowerLimitWatts"]["SetPoint"], 350);
    EXPECT_EQ(power.powerLimit, 350);
    EXPECT_EQ(power.exceptionActions, 0x11);
    EXPECT_EQ(power.correctionTime, 6000U);
    EXPECT_EQ(power.samplingPeriod, 30);

    // The older resource: the exception action by name, the limit untouched.
    const Response legacy =
        call(Method::Patch, "/redfish/v1/Chassis/chassis/Power",
             R"({"PowerControl": [{"PowerLimit": {"LimitException": "NoAction"}}]})");
    ASSERT_EQ(legacy.status, 200) << legacy.body;
    EXPECT_EQ(power.exceptionActions, 0x00);
    EXPECT_EQ(power.powerLimit, 350);

    const Response on = call(Method::Patch, "/redfish/v1/Chassis/chassis/EnvironmentMetrics",
                             R"({"PowerLimitWatts": {"ControlMode": "Automatic"}})");
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(power.limitActive, 1);
}

TEST_F(RedfishTest, ARefusedPatchNamesEveryFaultAndChangesNothing) {
    auto &bmc = vplatform::server().bmc();
    bmc.power.powerLimit = 400;
    bmc.restorePolicy = 2;
    bmc.fanPolicy = 1;
    const struct {
        const char *path;
        const char *body;
        std::vector<std::string> messages;
    } cases[] = {
        {"/redfish/v1/Chassis/chassis/EnvironmentMetrics",
         R"({"PowerLimitWatts": {"SetPoint": 300, "Bogus": 1}, "Name": "x"})",
         {"Base.1.16.0.PropertyNotWritable", "Base.1.16.0.PropertyUnknown"}},
        {"/redfish/v1/Chassis/chassis/EnvironmentMetrics",
         R"({"PowerLimitWatts": {"SetPoint": "300"}})",
         {"Base.1.16.0.PropertyValueTypeError"}},
        {"/redfish/v1/Chassis/chassis/EnvironmentMetrics",
         R"({"PowerLimitWatts": {"SetPoint": 70000}})",
         {"Base.1.16.0.PropertyValueOutOfRange"}},
        {"/redfish/v1/Chassis/chassis/EnvironmentMetrics",
         R"({"PowerLimitWatts": {"SetPoint": -1}})",
         {"Base.1.16.0.PropertyValueOutOfRange"}},
        {"/redfish/v1/Chassis/chassis/EnvironmentMetrics",
         R"({"PowerLimitWatts": {"SetPoint": 300.5}})",
         {"Base.1.16.0.PropertyValueTypeError"}},
        {"/redfish/v1/Systems/system",
         R"({"PowerRestorePolicy": "Sometimes"})",
         {"Base.1.16.0.PropertyValueNotInList"}},
        {"/redfish/v1/Systems/system",
         R"({"PowerRestorePolicy": "AlwaysOff", "Colour": 1})",
         {"Base.1.16.0.PropertyUnknown"}},
        {"/redfish/v1/Chassis/chassis",
         R"({"Oem": {"Gsensor": {"FanPolicy": 256}}})",
         {"Base.1.16.0.PropertyValueOutOfRange"}},
        {"/redfish/v1/Chassis/chassis",
         R"({"IndicatorLED": "Lit"})",
         {"Base.1.16.0.PropertyUnknown"}},
        {"/redfish/v1/Chassis/chassis",
         R"({"ChassisType": "Blade"})",
         {"Base.1.16.0.PropertyNotWritable"}},
        {"/redfish/v1/Chassis/chassis", "{}", {"Base.1.16.0.EmptyJSON"}},
        {"/redfish/v1/Chassis/chassis", "{\"Oem\":", {"Base.1.16.0.MalformedJSON"}},
        {"/redfish/v1/Chassis/chassis", "[1]", {"Base.1.16.0.UnrecognizedRequestBody"}},
    };
    for (const auto &c : cases) {
        const Response r = call(Method::Patch, c.path, c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        std::vector<std::string> got = messageIds(r);
        std::vector<std::string> want = c.messages;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.body;
    }
    EXPECT_EQ(bmc.power.powerLimit, 400);
    EXPECT_EQ(bmc.restorePolicy, 2);
    EXPECT_EQ(bmc.fanPolicy, 1);
}

TEST_F(RedfishTest, RestoreAndFanPolicyWrites) {
    const struct {
        const char *name;
        uint8_t policy;
    } policies[] = {{"AlwaysOff", 0}, {"LastState", 1}, {"AlwaysOn", 2}};
    for (const auto &p : policies) {
        const std::string body = std::string(R"({"PowerRestorePolicy": ")") + p.name + "\"}";
        const Response r = call(Method::Patch, "/redfish/v1/Systems/system", body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(vplatform::server().bmc().restorePolicy, p.policy);
        EXPECT_EQ(json::parse(r.body)["PowerRestorePolicy"], p.name);
    }
    const Response fan = call(Method::Patch, "/redfish/v1/Chassis/chassis",
                              R"({"Oem": {"Gsensor": {"FanPolicy": 2}}})");
    ASSERT_EQ(fan.status, 200) << fan.body;
    EXPECT_EQ(vplatform::server().bmc().fanPolicy, 2);
    EXPECT_EQ(json::parse(fan.body)["Oem"]["Gsensor"]["FanPolicy"], 2);
    // A policy the BMC refuses: the write fails and the policy stays.
    const Response refused = call(Method::Patch, "/redfish/v1/Chassis/chassis",
                                  R"({"Oem": {"Gsensor": {"FanPolicy": 200}}})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(messageIds(refused), std::vector<std::string>{"Base.1.16.0.OperationFailed"});
    EXPECT_EQ(vplatform::server().bmc().fanPolicy, 2);
}

TEST_F(RedfishTest, ManagerResetIsAColdResetAndRefusesOtherTypes) {
    const char *target = "/redfish/v1/Managers/bmc/Actions/Manager.Reset";
    const Response bad = call(Method::Post, target, R"({"ResetType": "On"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(messageIds(bad),
              std::vector<std::string>{"Base.1.16.0.ActionParameterValueNotInList"});
    const Response unknown = call(Method::Post, target, R"({"Mode": 1})");
    EXPECT_EQ(messageIds(unknown), std::vector<std::string>{"Base.1.16.0.ActionParameterUnknown"});
    EXPECT_EQ(vplatform::server().bmc().coldResets, 0);

    EXPECT_EQ(call(Method::Post, target, R"({"ResetType": "ForceRestart"})").status, 200);
    EXPECT_EQ(call(Method::Post, target, "").status, 200);
    EXPECT_EQ(vplatform::server().bmc().coldResets, 2);
}

TEST_F(RedfishTest, EveryRouteNamesThePrivilegeOfItsMethod) {
    size_t gets = 0, writes = 0;
    for (const gsensord::Route &r : routes_.routes()) {
        switch (r.method) {
            case Method::Get:
                ++gets;
                EXPECT_EQ(r.privilege, Privilege::Login) << r.pattern;
                break;
            case Method::Patch:
                ++writes;
                EXPECT_EQ(r.privilege, Privilege::ConfigureComponents) << r.pattern;
                break;
            case Method::Post:
                ++writes;
                EXPECT_EQ(r.privilege, Privilege::ConfigureManager) << r.pattern;
                break;
            default:
                ADD_FAILURE() << r.pattern;
        }
    }
    EXPECT_EQ(gets, 26U);
    EXPECT_EQ(writes, 5U);
}

TEST_F(RedfishTest, AReusedSnapshotServesOneTextAndAWriteEndsIt) {
    // The model as the agent runs it, snapshots reused for a second, on a
    // clock that stands still.
    gsensord::ModelOptions options;
    const auto now = std::chrono::steady_clock::now();
    options.now = [now] { return now; };
    gsensord::Model model(options);
    gsensord::RouteTable routes;
    gsensord::addRedfishRoutes(routes, model);
    auto run = [&](Method method, const std::string &path, const std::string &body) {
        Request request;
        request.method = method;
        request.path = path;
        request.body = body;
        Response response;
        const gsensord::Route *route = routes.find(method, path, &request.params, nullptr);
        EXPECT_NE(route, nullptr) << path;
        gsensor_test::captureStdout([&] { route->handler(request, response); });
        return response;
    };
    const std::string chassis = "/redfish/v1/Chassis/chassis";
    const Response first = run(Method::Get, chassis, "");
    vplatform::server().bmc().fanPolicy = 2;  // behind the agent's back: not seen yet
    EXPECT_EQ(run(Method::Get, chassis, "").body, first.body);
    EXPECT_EQ(model.collections(), 1U);
    const Response patched =
        run(Method::Patch, chassis, R"({"Oem": {"Gsensor": {"FanPolicy": 1}}})");
    ASSERT_EQ(patched.status, 200) << patched.body;
    const Response after = run(Method::Get, chassis, "");
    EXPECT_EQ(after.body, patched.body);
    EXPECT_EQ(json::parse(after.body)["Oem"]["Gsensor"]["FanPolicy"], 1);
}

TEST_F(RedfishTest, ManagerAndSelFromTheBmcCommands) {
    vplatform::server().deviceId().firmwareMajor = 3;
    vplatform::server().deviceId().firmwareMinor = 0x45;
    const json m = getJson("/redfish/v1/Managers/bmc");
    EXPECT_EQ(m["FirmwareVersion"], "3.45");
    EXPECT_EQ(m["Actions"]["#Manager.Reset"]["target"],
              "/redfish/v1/Managers/bmc/Actions/Manager.Reset");
    // No fill level sensor on this server: the SEL's state says so.
    const json sel = getJson("/redfish/v1/Managers/bmc/LogServices/SEL");
    EXPECT_EQ(sel["Status"]["State"], "UnavailableOffline");
}

}  // namespace
