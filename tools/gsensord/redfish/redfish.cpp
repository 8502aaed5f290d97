// The routes of the Redfish tree: every GET answered from one snapshot of the
// model (a collection with $expand included), and the writes, each behind its
// privilege, checked whole before anything is sent to the BMC.
#include "redfish/redfish.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gsensor.h"
#include "http/messages.hpp"
#include "model/model.hpp"
#include "redfish/oem_schema.hpp"
#include "redfish/resources.hpp"

namespace gsensord {
namespace {

using nlohmann::json;
using redfish::Kind;
using redfish::View;

// ---------------------------------------------------------------------------
// $expand
// ---------------------------------------------------------------------------

// "." and "*" expand the members of a collection (they are its only
// subordinate resources); "($levels=1)" may follow. Links ("~") are not
// expanded, nor deeper levels.
enum class Expand { No, Yes, Refused };

// Splits the value at its first parenthesis: what stands before it chooses the kind of expansion,
// what stands inside it may set the depth. Each refusal writes its error into `response` before
// returning Refused, so the caller just returns.
Expand parseExpand(const Request &request, Response &response) {
    const std::string *value = request.queryValue("$expand");
    if (value == nullptr)
        return Expand::No;
    std::string v = *value;
    std::string levels;
    const size_t open = v.find('(');
    if (open != std::string::npos) {
        // The parenthesis was found, so `v` is not empty and back() is defined. The closing one
        // has to be the last character; text after it is a format error.
        if (v.back() != ')') {
            setError(response, 400, "QueryParameterValueFormatError", {*value, "$expand"});
            return Expand::Refused;
        }
        // For "*($levels=1)" `open` is 1 and the size 12, so 9 characters from position 2 are
        // taken, "$levels=1", and `v` shrinks to "*".
        const std::string inner = v.substr(open + 1, v.size() - open - 2);
        v.resize(open);
        const std::string prefix = "$levels=";
        if (inner.compare(0, prefix.size(), prefix) != 0) {
            setError(response, 400, "QueryParameterValueFormatError", {*value, "$expand"});
            return Expand::Refused;
        }
        levels = inner.substr(prefix.size());
        // Something that is not a plain number, such as "-1" or "", is a format error; a number
        // other than 1 is a range error below. The comparison is on the text, so "01" is out of
        // range too.
        if (levels.empty() || levels.find_first_not_of("0123456789") != std::string::npos) {
            setError(response, 400, "QueryParameterValueFormatError", {*value, "$expand"});
            return Expand::Refused;
        }
        if (levels != "1") {
            setError(response, 400, "QueryParameterOutOfRange", {levels, "$levels", "1-1"});
            return Expand::Refused;
        }
    }
    if (v == "." || v == "*")
        return Expand::Yes;
    if (v == "~") {
        setError(response, 501, "QueryNotSupported");
        return Expand::Refused;
    }
    // Also reached with an empty value and with "($levels=1)" alone, where nothing is left in
    // front of the parenthesis.
    setError(response, 400, "QueryParameterValueFormatError", {*value, "$expand"});
    return Expand::Refused;
}

// ---------------------------------------------------------------------------
// The views of the model's snapshots
// ---------------------------------------------------------------------------

// The sensors' Ids of a snapshot are worked out once per snapshot, and each
// resource is written once per snapshot: while a snapshot is reused, the
// requests for a resource share its text.
class Views {
public:
    explicit Views(Model &model) : model_(model) {}

    // The model is asked before the mutex is taken, so a request waiting for a slow collection
    // does not hold up others that look up or keep texts. The same snapshot pointer means the same
    // data; the held View is compared through its pointer() and is replaced when they differ.
    std::shared_ptr<const View> get(Parts parts) {
        SnapshotPtr snapshot = model_.get(parts);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!last_ || last_->pointer() != snapshot) {
            last_ = std::make_shared<const View>(std::move(snapshot));
            // The keys of `bodies_` do not name a snapshot, so the texts have to go in the same
            // locked step that replaces the view; otherwise an old text would be served for new
            // data.
            bodies_.clear();
        }
        return last_;
    }

    // The text of a resource of `view` written before, or nullptr.
    std::shared_ptr<const std::string> body(const View &view, const std::string &key) {
        // Another request may have replaced the view since the caller got its own. Comparing
        // addresses is enough because the caller still holds its shared_ptr, so the address cannot
        // have been given to a newer View.
        std::lock_guard<std::mutex> lock(mutex_);
        if (last_.get() != &view)
            return nullptr;
        const auto it = bodies_.find(key);
        return it == bodies_.end() ? nullptr : it->second;
    }
    void keep(const View &view, const std::string &key, std::shared_ptr<const std::string> text) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A text made from a view that has been replaced meanwhile is dropped here; its maker
        // still answers with it. Two requests that write the same resource at once both store it,
        // and the later store stands.
        if (last_.get() == &view)
            bodies_[key] = std::move(text);
    }

private:
    Model &model_;
    // Guards `last_` and `bodies_`, which belong together: each text in the map was written from
    // the view in `last_`.
    std::mutex mutex_;
    std::shared_ptr<const View> last_;
    std::map<std::string, std::shared_ptr<const std::string>> bodies_;
};

// The resource type as named in the 404 message of answerGet(); kinds without a case of their own
// are called "Resource".
const char *typeName(Kind kind) {
    switch (kind) {
        case Kind::Sensor:
            return "Sensor";
        case Kind::Fan:
            return "Fan";
        case Kind::PowerSupply:
            return "PowerSupply";
        case Kind::Drive:
            return "Drive";
        case Kind::Memory:
            return "Memory";
        case Kind::Processor:
            return "Processor";
        default:
            return "Resource";
    }
}

// Works out the parts of the model the answer needs, gets a view that holds them, and takes the
// resource's text from the cache or writes it and keeps it. answerPatch() ends here too, so a
// changed resource is shown just as a GET shows it.
void answerGet(Views &views, Kind kind, const Request &request, Response &response) {
    const bool collection = redfish::isCollection(kind);
    Expand expand = Expand::No;
    if (collection) {
        expand = parseExpand(request, response);
        if (expand == Expand::Refused)
            return;
    }
    // An unexpanded collection asks for its own parts alone; expansion adds those its members are
    // written from, so that all of them come from the same snapshot.
    Parts parts = redfish::partsOf(kind);
    if (expand == Expand::Yes)
        parts |= redfish::partsOf(redfish::memberKind(kind));
    // This shared_ptr has to live until keep() is done: body() and keep() recognise the view by
    // its address.
    const auto view = views.get(parts);
    // The Id is the last parameter of the route, the "{}" of its pattern; patterns without one
    // leave it empty.
    const std::string id = request.params.empty() ? std::string() : request.params.back();
    // The sign tells the expanded text from the plain one and also ends the number: kind 1 with Id
    // "2" gives "1-2", kind 12 without an Id gives "12-".
    std::string key = std::to_string(static_cast<int>(kind));
    key += expand == Expand::Yes ? "+" : "-";
    key += id;
    std::shared_ptr<const std::string> text = views.body(*view, key);
    if (text == nullptr) {
        redfish::JsonText out;
        // An Id that the snapshot does not hold shows up here, as a false return. The partly
        // written text is thrown away and nothing is cached for it.
        if (!redfish::writeResource(*view, kind, id, expand == Expand::Yes, out)) {
            setError(response, 404, "ResourceNotFound", {typeName(kind), id});
            return;
        }
        text = std::make_shared<const std::string>(out.take());
        views.keep(*view, key, text);
    }
    response.status = 200;
    response.contentType = "application/json";
    // The body is a copy, so what is done to this response later leaves the cached text as it was.
    response.body = *text;
}

// ---------------------------------------------------------------------------
// PATCH: the properties a resource takes, checked before anything is written
// ---------------------------------------------------------------------------

struct Writable {
    // Names from the resource's root joined by "/", with array positions as numbers. check()
    // builds the same form while it walks the body, and the paths are compared as whole strings.
    std::string path;  // "PowerLimitWatts/SetPoint"
    enum Type { Integer, Choice } type = Integer;
    // Inclusive bounds, used for Integer entries; Choice entries use `choices` and leave these at
    // 0.
    long long min = 0, max = 0;
    std::vector<std::string> choices;
};

// Walks the body against the resource as it is now: a property that a
// writable entry names is checked; another one that the resource has is not
// writable; the rest are unknown. Annotations (@odata.*, ...) are passed over.
void check(const json &body, const json &current, const std::string &prefix,
           const std::vector<Writable> &writable, std::vector<Message> *errors,
           std::map<std::string, json> *accepted) {
    // Tells whether some writable property lies below `path`. The slash is part of the comparison,
    // so "PowerLimitWatts" leads to "PowerLimitWatts/SetPoint" but "Power" does not.
    auto under = [&](const std::string &path) {
        for (const Writable &w : writable)
            if (w.path.compare(0, path.size() + 1, path + "/") == 0)
                return true;
        return false;
    };
    // Judges one property; `now` is its present value, or null when the resource does not show it.
    // The writable entries come first, so a writable property is taken even if the resource leaves
    // it out at the moment, as long as the objects around it are there.
    auto visit = [&](const std::string &name, const json &value, const json *now) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        for (const Writable &w : writable) {
            if (w.path != path)
                continue;
            // The value as the messages quote it: a string without its quotes, anything else as
            // JSON text.
            const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
            if (w.type == Writable::Integer) {
                // A number written with a fraction, such as 5.0, is a floating-point value to the
                // parser and counts as a wrong type.
                if (!value.is_number_integer()) {
                    errors->push_back({"PropertyValueTypeError", {shown, path}});
                } else if ((value.is_number_unsigned() &&
                            value.get<unsigned long long>() >
                                static_cast<unsigned long long>(w.max)) ||
                           (!value.is_number_unsigned() &&
                            (value.get<long long>() < w.min || value.get<long long>() > w.max))) {
                    // The parser stores integers from 0 up as unsigned and negative ones as
                    // signed, hence the two comparisons. With bounds 0 to 255, 256 fails the first
                    // and -1 the second, and a value above the signed range is not wrapped into a
                    // negative one. The unsigned side compares with `max` alone, which relies on
                    // the integer entries having a `min` of 0.
                    errors->push_back({"PropertyValueOutOfRange", {shown, path}});
                } else {
                    (*accepted)[path] = value;
                }
            } else {
                if (!value.is_string()) {
                    errors->push_back({"PropertyValueTypeError", {shown, path}});
                } else {
                    bool known = false;
                    // The match is exact, including upper and lower case.
                    for (const std::string &c : w.choices)
                        known = known || c == value.get<std::string>();
                    if (known)
                        (*accepted)[path] = value;
                    else
                        errors->push_back(
                            {"PropertyValueNotInList", {value.get<std::string>(), path}});
                }
            }
            return;
        }
        // Descends where the resource has an object and something writable lies below it. An empty
        // object adds neither an error nor an accepted value; a value of another type, say a
        // number for "PowerLimitWatts", falls through and is reported as not writable.
        if (now != nullptr && under(path) && value.is_object() && now->is_object()) {
            check(value, *now, path, writable, errors, accepted);
            return;
        }
        // Array items are matched by position: item 0 of "PowerControl" gives paths starting with
        // "PowerControl/0". An empty object leaves its item unchanged, while a position past the
        // end of the resource's array, or an item that is not an object, is an error.
        if (now != nullptr && under(path) && value.is_array() && now->is_array()) {
            for (size_t i = 0; i < value.size(); ++i) {
                const std::string item = path + "/" + std::to_string(i);
                if (i >= now->size() || !value[i].is_object()) {
                    errors->push_back({"PropertyUnknown", {item}});
                    continue;
                }
                check(value[i], (*now)[i], item, writable, errors, accepted);
            }
            return;
        }
        errors->push_back({now != nullptr ? "PropertyNotWritable" : "PropertyUnknown", {path}});
    };
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!it.key().empty() && it.key().find('@') != std::string::npos)
            continue;
        // The lookup on a const JSON value needs the key to exist, so contains() has to be asked
        // first. It is also false when `current` is not an object.
        const json *now = current.contains(it.key()) ? &current[it.key()] : nullptr;
        visit(it.key(), it.value(), now);
    }
}

// A library write that failed, as the client sees it.
void writeFailed(Response &response, const WriteResult &result, const char *what) {
    // The buffer bounds the text; snprintf cuts a longer one. The client gets the general
    // OperationFailed message, while the detail goes to stderr.
    char text[128];
    if (result.status == STATUS_COMPLETION_CODE)
        std::snprintf(text, sizeof text, "%s: the BMC answered completion code 0x%02X", what,
                      result.completionCode);
    else
        std::snprintf(text, sizeof text, "%s: the BMC gave no good answer (status %d)", what,
                      result.status);
    std::fprintf(stderr, "gsensord: %s\n", text);
    // A completion code is the BMC refusing the request; anything else (no
    // answer, a refusal the library does not tell apart) fails on our side.
    setError(response, result.status == STATUS_COMPLETION_CODE ? 400 : 500, "OperationFailed");
}

using Apply = bool (*)(Model &model, const std::map<std::string, json> &accepted,
                       Response &response);

// One resource that takes PATCH: what check() may accept and the function that writes it. `apply`
// gets values already checked and returns false once it has put the failure into the response.
struct PatchRoute {
    const char *path;
    Kind kind;
    std::vector<Writable> writable;
    Apply apply;
};

bool applyChassis(Model &model, const std::map<std::string, json> &accepted, Response &response) {
    const auto it = accepted.find("Oem/Gsensor/FanPolicy");
    if (it == accepted.end())
        return true;
    // The conversion to a byte does not check the range itself; it relies on the 0 to 0xFF bounds
    // of this path in patchRoutes().
    const WriteResult r = model.setFanPolicy(it->second.get<uint8_t>());
    if (!r.ok()) {
        writeFailed(response, r, "fan policy");
        return false;
    }
    return true;
}

// The power limit: the named fields change, the others keep the BMC's values.
bool applyPowerLimit(Model &model, const std::map<std::string, json> &accepted, Response &response,
                     const std::map<std::string, std::string> &fields) {
    // `fields` maps a path of the resource to the role it plays here, so two resources that spell
    // the same setting differently share this function. The result is null both when the resource
    // has no path for the role and when the client did not send it.
    auto find = [&](const char *field) -> const json * {
        for (const auto &f : fields) {
            if (f.second == field) {
                const auto it = accepted.find(f.first);
                if (it != accepted.end())
                    return &it->second;
            }
        }
        return nullptr;
    };
    const json *limit = find("limit");
    const json *exception = find("exception");
    const json *actions = find("actions");
    const json *correction = find("correction");
    const json *sampling = find("sampling");
    // A request that changes the mode alone skips this block, so the limit is not rewritten for
    // it.
    if (limit || exception || actions || correction || sampling) {
        // The model reads the present limit, runs this function on it and writes it back with the
        // library held, so calling the Model from inside it has to be avoided. The pointers it
        // uses lead into `accepted`, which outlives the call.
        const WriteResult r = model.changePowerLimit([&](PowerLimitSnapshot &l) {
            if (limit)
                l.limitW = limit->get<uint16_t>();
            if (actions)
                l.exceptionActions = actions->get<uint8_t>();
            if (exception) {
                // "NoAction" gives 0x00 and "HardPowerOff" 0x01; the remaining choice that check()
                // lets through, "LogEventOnly", gives 0x11.
                const std::string e = exception->get<std::string>();
                l.exceptionActions = e == "NoAction" ? 0x00 : e == "HardPowerOff" ? 0x01 : 0x11;
            }
            if (correction)
                l.correctionMs = correction->get<uint32_t>();
            if (sampling)
                l.samplingS = sampling->get<uint16_t>();
        });
        if (!r.ok()) {
            writeFailed(response, r, "power limit");
            return false;
        }
    }
    // Activation comes after the values: for a SetPoint of 400 with ControlMode "Automatic", 400
    // is written first and the limit is switched on afterwards. If writing the values fails, the
    // function has returned and the activation is not touched. "Disabled" switches it off.
    if (const json *mode = find("mode")) {
        const WriteResult r = model.activatePowerLimit(mode->get<std::string>() == "Automatic");
        if (!r.ok()) {
            writeFailed(response, r, "power limit activation");
            return false;
        }
    }
    return true;
}

// The paths here have to be spelled as in patchRoutes(): a path accepted there but missing here
// would be answered as a success without being written.
bool applyEnvironment(Model &model, const std::map<std::string, json> &accepted,
                      Response &response) {
    return applyPowerLimit(model, accepted, response,
                           {{"PowerLimitWatts/SetPoint", "limit"},
                            {"PowerLimitWatts/ControlMode", "mode"},
                            {"Oem/Gsensor/PowerLimit/ExceptionActions", "actions"},
                            {"Oem/Gsensor/PowerLimit/CorrectionTimeMs", "correction"},
                            {"Oem/Gsensor/PowerLimit/SamplingPeriodSeconds", "sampling"}});
}

// This resource names the action by "exception" instead of the raw "actions" byte, and has no
// "mode", so a PATCH to it leaves the activation as it is.
bool applyPower(Model &model, const std::map<std::string, json> &accepted, Response &response) {
    return applyPowerLimit(model, accepted, response,
                           {{"PowerControl/0/PowerLimit/LimitInWatts", "limit"},
                            {"PowerControl/0/PowerLimit/LimitException", "exception"},
                            {"PowerControl/0/PowerLimit/CorrectionInMs", "correction"}});
}

bool applySystem(Model &model, const std::map<std::string, json> &accepted, Response &response) {
    const auto it = accepted.find("PowerRestorePolicy");
    if (it == accepted.end())
        return true;
    const std::string p = it->second.get<std::string>();
    // The numbers are those setRestorePolicy() takes. 2 stands for "AlwaysOn", the one choice left
    // once check() has passed the value.
    const uint8_t policy = p == "AlwaysOff" ? 0 : p == "LastState" ? 1 : 2;
    const WriteResult r = model.setRestorePolicy(policy);
    if (!r.ok()) {
        writeFailed(response, r, "power restore policy");
        return false;
    }
    return true;
}

// These bounds match the 16-bit and 32-bit fields of PowerLimitSnapshot that applyPowerLimit()
// fills; a wider bound would let a value be cut in the conversion.
constexpr long long kMaxU16 = 0xFFFF;
constexpr long long kMaxU32 = 0xFFFFFFFFLL;

// Each entry ties a resource's writable paths to the function that applies them. A new writable
// property needs its line here and its handling in that function; its bounds have to fit the type
// the function converts to.
std::vector<PatchRoute> patchRoutes() {
    return {
        {redfish::kChassisUri,
         Kind::Chassis,
         {{"Oem/Gsensor/FanPolicy", Writable::Integer, 0, 0xFF, {}}},
         applyChassis},
        {redfish::kEnvironmentMetricsUri,
         Kind::EnvironmentMetrics,
         {{"PowerLimitWatts/SetPoint", Writable::Integer, 0, kMaxU16, {}},
          {"PowerLimitWatts/ControlMode", Writable::Choice, 0, 0, {"Automatic", "Disabled"}},
          {"Oem/Gsensor/PowerLimit/ExceptionActions", Writable::Integer, 0, 0xFF, {}},
          {"Oem/Gsensor/PowerLimit/CorrectionTimeMs", Writable::Integer, 0, kMaxU32, {}},
          {"Oem/Gsensor/PowerLimit/SamplingPeriodSeconds", Writable::Integer, 0, kMaxU16, {}}},
         applyEnvironment},
        {redfish::kPowerUri,
         Kind::Power,
         {{"PowerControl/0/PowerLimit/LimitInWatts", Writable::Integer, 0, kMaxU16, {}},
          {"PowerControl/0/PowerLimit/LimitException",
           Writable::Choice,
           0,
           0,
           {"NoAction", "HardPowerOff", "LogEventOnly"}},
          {"PowerControl/0/PowerLimit/CorrectionInMs", Writable::Integer, 0, kMaxU32, {}}},
         applyPower},
        {redfish::kSystemUri,
         Kind::System,
         {{"PowerRestorePolicy", Writable::Choice, 0, 0, {"AlwaysOff", "LastState", "AlwaysOn"}}},
         applySystem},
    };
}

// The resource as it is now, as JSON, for the check and the answer.
json currentResource(Views &views, Kind kind) {
    // The Id is empty and nothing is expanded, as the resources that take PATCH are single ones.
    // Parsing runs with exceptions off, so text that is not JSON would give a discarded value
    // instead of a throw.
    const auto view = views.get(redfish::partsOf(kind));
    redfish::JsonText out;
    redfish::writeResource(*view, kind, "", false, out);
    return json::parse(out.str(), nullptr, false);
}

void answerPatch(Model &model, Views &views, const PatchRoute &route, const Request &request,
                 Response &response) {
    // Reads the body, checks it against the present resource, applies it and answers with the new
    // state. Each step that fails has already filled the response, so the function just returns.
    json body;
    if (!parseJsonObject(request, response, &body))
        return;
    if (body.empty()) {
        setError(response, 400, "EmptyJSON");
        return;
    }
    const json current = currentResource(views, route.kind);
    std::vector<Message> errors;
    std::map<std::string, json> accepted;
    // The whole body is walked before the result is looked at, so the client gets all errors in
    // one answer, and a single bad property keeps the good ones from being written.
    check(body, current, "", route.writable, &errors, &accepted);
    if (!errors.empty()) {
        setError(response, 400, errors);
        return;
    }
    // A body holding nothing but annotations gets here with `accepted` empty: nothing is written
    // and the answer is the resource as it stands.
    if (!route.apply(model, accepted, response))
        return;
    // The resource after the change, read afresh (the write invalidated the model).
    Request get = request;
    // The copy is turned into a plain GET. What the client sent with the PATCH must not influence
    // how the resource is shown.
    get.method = Method::Get;
    get.query.clear();
    get.body.clear();
    answerGet(views, route.kind, get, response);
}

// ---------------------------------------------------------------------------
// #Manager.Reset
// ---------------------------------------------------------------------------

void answerReset(Model &model, const Request &request, Response &response) {
    // ResetType may be left out: a missing body, or one of blanks alone, counts as an empty object
    // and passes the checks below.
    json body = json::object();
    if (request.body.find_first_not_of(" \t\r\n") != std::string::npos &&
        !parseJsonObject(request, response, &body))
        return;
    std::vector<Message> errors;
    // "ForceRestart" is the one type accepted. Names containing "@" are passed over as
    // annotations, other unknown names are errors, and all errors are gathered before answering.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.key() == "ResetType") {
            if (!it.value().is_string())
                errors.push_back({"ActionParameterValueTypeError",
                                  {it.value().dump(), "ResetType", "Manager.Reset"}});
            else if (it.value().get<std::string>() != "ForceRestart")
                errors.push_back({"ActionParameterValueNotInList",
                                  {it.value().get<std::string>(), "ResetType", "Manager.Reset"}});
        } else if (it.key().find('@') == std::string::npos) {
            errors.push_back({"ActionParameterUnknown", {"Manager.Reset", it.key()}});
        }
    }
    if (!errors.empty()) {
        setError(response, 400, errors);
        return;
    }
    const WriteResult r = model.coldReset();
    if (!r.ok()) {
        writeFailed(response, r, "cold reset");
        return;
    }
    response.status = 200;
    // The answer is a message, not the state of a resource, so the response's etag flag is turned
    // off.
    response.etag = false;
    setJson(response,
            json{{"@Message.ExtendedInfo", json::array({messageObject({"Success", {}})})}});
}

}  // namespace

// The GET and PATCH handlers share one Views through the shared_ptr they capture, so it lives as
// long as they do. The model is held by reference and has to outlive the route table.
void addRedfishRoutes(RouteTable &routes, Model &model) {
    auto views = std::make_shared<Views>(model);
    struct GetRoute {
        const char *pattern;
        Kind kind;
    };
    // A "{}" in a pattern becomes the request parameter that answerGet() takes as the Id. The
    // other patterns name a single resource or a collection.
    static const GetRoute kGets[] = {
        {"/redfish/v1/Chassis", Kind::ChassisCollection},
        {"/redfish/v1/Chassis/chassis", Kind::Chassis},
        {"/redfish/v1/Chassis/chassis/Sensors", Kind::SensorCollection},
        {"/redfish/v1/Chassis/chassis/Sensors/{}", Kind::Sensor},
        {"/redfish/v1/Chassis/chassis/ThermalSubsystem", Kind::ThermalSubsystem},
        {"/redfish/v1/Chassis/chassis/ThermalSubsystem/Fans", Kind::FanCollection},
        {"/redfish/v1/Chassis/chassis/ThermalSubsystem/Fans/{}", Kind::Fan},
        {"/redfish/v1/Chassis/chassis/PowerSubsystem", Kind::PowerSubsystem},
        {"/redfish/v1/Chassis/chassis/PowerSubsystem/PowerSupplies", Kind::PowerSupplyCollection},
        {"/redfish/v1/Chassis/chassis/PowerSubsystem/PowerSupplies/{}", Kind::PowerSupply},
        {"/redfish/v1/Chassis/chassis/EnvironmentMetrics", Kind::EnvironmentMetrics},
        {"/redfish/v1/Chassis/chassis/Thermal", Kind::Thermal},
        {"/redfish/v1/Chassis/chassis/Power", Kind::Power},
        {"/redfish/v1/Chassis/chassis/Drives", Kind::DriveCollection},
        {"/redfish/v1/Chassis/chassis/Drives/{}", Kind::Drive},
        {"/redfish/v1/Systems", Kind::SystemCollection},
        {"/redfish/v1/Systems/system", Kind::System},
        {"/redfish/v1/Systems/system/Memory", Kind::MemoryCollection},
        {"/redfish/v1/Systems/system/Memory/{}", Kind::Memory},
        {"/redfish/v1/Systems/system/Processors", Kind::ProcessorCollection},
        {"/redfish/v1/Systems/system/Processors/{}", Kind::Processor},
        {"/redfish/v1/Managers", Kind::ManagerCollection},
        {"/redfish/v1/Managers/bmc", Kind::Manager},
        {"/redfish/v1/Managers/bmc/LogServices", Kind::LogServiceCollection},
        {"/redfish/v1/Managers/bmc/LogServices/SEL", Kind::LogService},
    };
    for (const GetRoute &g : kGets) {
        Route route;
        route.pattern = g.pattern;
        route.method = Method::Get;
        route.privilege = Privilege::Login;
        // Copied so that the handler captures the value itself, not the loop's reference.
        const Kind kind = g.kind;
        route.handler = [views, kind](const Request &request, Response &response) {
            answerGet(*views, kind, request, response);
        };
        // answerGet() parses $expand for collections alone, and the routes declare it for the same
        // kinds; the two have to stay in step.
        if (redfish::isCollection(kind))
            route.queryParams = {"$expand"};
        routes.add(std::move(route));
    }
    for (PatchRoute &p : patchRoutes()) {
        Route route;
        route.pattern = p.path;
        route.method = Method::Patch;
        route.privilege = Privilege::ConfigureComponents;
        // The table is a temporary that ends with the loop, so each entry is moved into shared
        // storage that its handler keeps alive. Capturing `p` by reference would leave the handler
        // with a dangling one.
        auto shared = std::make_shared<PatchRoute>(std::move(p));
        route.handler = [&model, views, shared](const Request &request, Response &response) {
            answerPatch(model, *views, *shared, request, response);
        };
        routes.add(std::move(route));
    }
    // The schema of the Oem objects, for clients and validators that read
    // $metadata's references.
    Route schema;
    schema.pattern = redfish::kOemSchemaUri;
    schema.method = Method::Get;
    schema.privilege = Privilege::Login;
    // A constant text that needs no snapshot, so this request does not touch the library.
    schema.handler = [](const Request &, Response &response) {
        response.status = 200;
        response.contentType = "application/xml";
        response.body = redfish::kOemSchemaCsdl;
    };
    routes.add(std::move(schema));

    Route reset;
    reset.pattern = redfish::kResetTarget;
    reset.method = Method::Post;
    // A reset asks for a different privilege than the PATCH routes, which take
    // ConfigureComponents.
    reset.privilege = Privilege::ConfigureManager;
    reset.handler = [&model](const Request &request, Response &response) {
        answerReset(model, request, response);
    };
    routes.add(std::move(reset));
}

}  // namespace gsensord
