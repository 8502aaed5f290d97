// Redfish answers built the same way everywhere: error bodies with
// @Message.ExtendedInfo from the Base message registry, the JSON body of a
// request parsed or refused, and a JSON document put into a response.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/routes.hpp"

namespace gsensord {

// The Base registry version whose MessageIds the agent uses.
constexpr const char *kBaseRegistry = "Base.1.16.0";

struct Message {
    std::string id;                 // "PropertyUnknown": a key of the Base registry
    std::vector<std::string> args;  // its %1, %2, ... in order
};

// A Base registry message as a Message object (MessageId, Message with the
// arguments put in, MessageArgs, MessageSeverity, Resolution). An id that the
// agent does not know gives GeneralError.
nlohmann::json messageObject(const Message &message);

// `status` with the Redfish error body: "error": {code, message,
// @Message.ExtendedInfo: [each message]}. The first message gives code and message.
void setError(Response &response, int status, const std::vector<Message> &messages);
void setError(Response &response, int status, const std::string &id,
              std::vector<std::string> args = {});

// The request's body as a JSON object; false with the answer already in
// `response` (400 MalformedJSON, or 400 UnrecognizedRequestBody for a body
// that is JSON but not an object).
bool parseJsonObject(const Request &request, Response &response, nlohmann::json *object);

// `document` as the response body (application/json), status unchanged.
void setJson(Response &response, const nlohmann::json &document);

}  // namespace gsensord
