// The messages of the Base registry that the agent answers with.
#include "http/messages.hpp"

#include <cstring>

namespace gsensord {
namespace {

// Builds the JSON bodies of the agent's answers, above all its Redfish errors. A Message carries
// an id and arguments; messageObject looks the id up in a constant table and fills the arguments
// into its text, and setError wraps one or more such objects in the "error" envelope with the HTTP
// status. Both setError and ordinary answers go through setJson, which alone turns a document into
// body text. parseJsonObject works the other way, reading a request body and writing the error
// itself when that fails. Nothing is kept between calls.
struct RegistryEntry {
    // Compared with Message::id, case included, and also the last part of the MessageId sent to
    // the client.
    const char *id;
    const char *text;  // with %1, %2, ...
    // Sent twice, as MessageSeverity and as Severity.
    const char *severity;
    // Sent as it stands: placeholders are filled in `text` only, so a %1 here would reach the
    // client literally.
    const char *resolution;
};

// GeneralError has to stay first, because entryOf falls back to the first entry. The order of the
// others does not matter as long as ids are unique; of two equal ids the earlier would win. The
// placeholder numbers are a contract with the callers, who pass arguments by position: for
// ResourceAtUriUnauthorized the dispatcher gives the path as %1 and the reason as %2. Renumbering
// a text means changing each call that uses it.
constexpr RegistryEntry kEntries[] = {
    {"GeneralError",
     "A general error has occurred.  See Resolution for information on how to resolve the error, "
     "or @Message.ExtendedInfo if Resolution is not provided.",
     "Critical", "None."},
    {"Success", "The request completed successfully.", "OK", "None"},
    {"Created", "The resource has been created successfully.", "OK", "None."},
    {"PropertyUnknown", "The property %1 is not in the list of valid properties for the resource.",
     "Warning",
     "Remove the unknown property from the request body and resubmit the request if the operation "
     "failed."},
    {"PropertyValueTypeError",
     "The value '%1' for the property %2 is of a different type than the property can accept.",
     "Warning",
     "Correct the value for the property in the request body and resubmit the request if the "
     "operation failed."},
    {"PropertyValueNotInList",
     "The value '%1' for the property %2 is not in the list of acceptable values.", "Warning",
     "Choose a value from the enumeration list that the implementation can support and resubmit "
     "the request if the operation failed."},
    {"PropertyValueOutOfRange",
     "The value '%1' for the property %2 is not in the supported range of acceptable values.",
     "Warning",
     "Correct the value for the property in the request body and resubmit the request if the "
     "operation failed."},
    {"PropertyNotWritable",
     "The property %1 is a read only property and cannot be assigned a value.", "Warning",
     "Remove the property from the request body and resubmit the request if the operation "
     "failed."},
    {"PropertyMissing",
     "The property %1 is a required property and must be included in the request.", "Warning",
     "Ensure that the property is in the request body and has a valid value and resubmit the "
     "request if the operation failed."},
    {"MalformedJSON",
     "The request body submitted was malformed JSON and could not be parsed by the receiving "
     "service.",
     "Critical", "Ensure that the request body is valid JSON and resubmit the request."},
    {"EmptyJSON",
     "The request body submitted contained an empty JSON object and the service is unable to "
     "process it.",
     "Warning", "Add properties in the JSON object and resubmit the request."},
    {"UnrecognizedRequestBody",
     "The service detected a malformed request body that it was unable to interpret.", "Warning",
     "Correct the request body and resubmit the request if it failed."},
    {"ActionNotSupported", "The action %1 is not supported by the resource.", "Critical",
     "The action supplied cannot be resubmitted to the implementation.  Perhaps the action was "
     "invalid, the wrong resource was the target or the implementation documentation may be of "
     "assistance."},
    {"ActionParameterMissing",
     "The action %1 requires the parameter %2 to be present in the request body.", "Critical",
     "Supply the action with the required parameter in the request body when the request is "
     "resubmitted."},
    {"ActionParameterUnknown", "The action %1 was submitted with the invalid parameter %2.",
     "Warning",
     "Correct the invalid action parameter and resubmit the request if the operation failed."},
    {"ActionParameterValueNotInList",
     "The value '%1' for the parameter %2 in the action %3 is not in the list of acceptable "
     "values.",
     "Warning",
     "Choose a value from the enumeration list that the implementation can support and resubmit "
     "the request if the operation failed."},
    {"ActionParameterValueTypeError",
     "The value '%1' for the parameter %2 in the action %3 is of a different type than the "
     "parameter can accept.",
     "Warning",
     "Correct the value for the parameter in the request body and resubmit the request if the "
     "operation failed."},
    {"QueryParameterValueFormatError",
     "The value '%1' for the parameter %2 is of a different format than the parameter can "
     "accept.",
     "Warning",
     "Correct the value for the query parameter in the request and resubmit the request if the "
     "operation failed."},
    {"QueryParameterOutOfRange", "The value '%1' for the query parameter %2 is out of range %3.",
     "Warning",
     "Reduce the value for the query parameter to a value that is within range, such as a start "
     "or count value that is within bounds of the number of resources in a collection or a page "
     "that is within the range of valid pages."},
    {"QueryNotSupportedOnResource", "Querying is not supported on the requested resource.",
     "Warning", "Remove the query parameters and resubmit the request if the operation failed."},
    {"QueryNotSupportedOnOperation", "Querying is not supported with the requested operation.",
     "Warning", "Remove the query parameters and resubmit the request if the operation failed."},
    {"QueryNotSupported", "Querying is not supported by the implementation.", "Warning",
     "Remove the query parameters and resubmit the request if the operation failed."},
    {"QueryParameterUnsupported", "Query parameter '%1' is not supported.", "Warning",
     "Correct or remove the query parameter and resubmit the request."},
    {"SessionLimitExceeded",
     "The session establishment failed due to the number of simultaneous sessions exceeding the "
     "limit of the implementation.",
     "Critical",
     "Reduce the number of other sessions before trying to establish the session or increase the "
     "limit of simultaneous sessions, if supported."},
    {"ResourceNotFound", "The requested resource of type %1 named '%2' was not found.", "Critical",
     "Provide a valid resource identifier and resubmit the request."},
    {"ResourceMissingAtURI", "The resource at the URI '%1' was not found.", "Critical",
     "Place a valid resource at the URI or correct the URI and resubmit the request."},
    {"ResourceCannotBeDeleted",
     "The delete request failed because the resource requested cannot be deleted.", "Critical",
     "Do not attempt to delete a non-deletable resource."},
    {"ResourceInUse",
     "The change to the requested resource failed because the resource is in use or in "
     "transition.",
     "Warning", "Remove the condition and resubmit the request if the operation failed."},
    {"PayloadTooLarge", "The supplied payload exceeds the maximum size supported by the service.",
     "Critical", "Check that the supplied payload is correct and supported by this service."},
    {"NoValidSession", "There is no valid session established with the implementation.", "Critical",
     "Establish a session before attempting any operations."},
    {"InsufficientPrivilege",
     "There are insufficient privileges for the account or credentials associated with the "
     "current session to perform the requested operation.",
     "Critical",
     "Either abandon the operation or change the associated access rights and resubmit the "
     "request if the operation failed."},
    {"ResourceAtUriUnauthorized",
     "While accessing the resource at '%1', the service received an authorization error '%2'.",
     "Critical",
     "Ensure that the appropriate access is provided for the service in order for it to access "
     "the URI."},
    {"InternalError",
     "The request failed due to an internal service error.  The service is still operational.",
     "Critical", "Resubmit the request.  If the problem persists, consider resetting the service."},
    {"ServiceTemporarilyUnavailable",
     "The service is temporarily unavailable.  Retry in %1 seconds.", "Critical",
     "Wait for the indicated retry duration and retry the operation."},
    {"ServiceShuttingDown",
     "The operation failed because the service is shutting down and can no longer take incoming "
     "requests.",
     "Critical",
     "When the service becomes available, resubmit the request if the operation failed."},
    {"OperationFailed",
     "An error occurred internal to the service as part of the overall request.  Partial results "
     "may have been returned.",
     "Warning",
     "Resubmit the request.  If the problem persists, consider resetting the service or provider."},
    {"OperationNotAllowed", "The HTTP method is not allowed on this resource.", "Critical",
     "None."},
    {"PreconditionFailed",
     "The ETag supplied did not match the ETag required to change this resource.", "Critical",
     "Try the operation again using the appropriate ETag."},
    {"HeaderInvalid", "Header '%1' is invalid.", "Critical",
     "Resubmit the request with a valid request header."},
    {"SessionTerminated", "The session was successfully terminated.", "OK",
     "No resolution is required."},
    {"AccountForSessionNoLongerExists",
     "The account for the current session has been removed, thus the current session has been "
     "removed as well.",
     "OK", "Attempt to connect with a valid account."},
};

// A linear search. The reference points into the constant table, so it stays valid for the whole
// run.
const RegistryEntry &entryOf(const std::string &id) {
    for (const RegistryEntry &e : kEntries)
        if (id == e.id)
            return e;
    // An id missing from the table, such as a misspelt one, becomes GeneralError instead of
    // failing, so the mistake shows only in the answer.
    return kEntries[0];
}

// Replaces %1 to %9 by position. "The property %1 is" with the argument "Name" gives "The property
// Name is". Inserted arguments are not scanned again, so a "%2" that came from a client stays as
// it is.
std::string fill(const char *text, const std::vector<std::string> &args) {
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        // Looking at p[1] is within bounds even on the last character, where it is the terminating
        // zero. A % not followed by 1 to 9 is copied as plain text. Only one digit counts: %12 is
        // the first argument followed by a 2.
        if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            const size_t index = static_cast<size_t>(p[1] - '1');
            // A placeholder without an argument disappears from the text; with no arguments,
            // "Retry in %1 seconds" leaves just the two blanks around it.
            if (index < args.size())
                out += args[index];
            // Skips the digit; the loop's own step then moves past it.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

// One entry of @Message.ExtendedInfo. It takes the id from the table entry, not from the message,
// so MessageId, text and severity agree even when the lookup fell back to GeneralError.
nlohmann::json messageObject(const Message &message) {
    const RegistryEntry &e = entryOf(message.id);
    // Made an array explicitly: a default json value is null, and a message without arguments must
    // show [] instead. Arguments that the text does not use are still listed.
    nlohmann::json args = nlohmann::json::array();
    for (const std::string &a : message.args)
        args.push_back(a);
    // Each inner pair starts with a string, which is what makes the json library build an object
    // from this list and not an array of arrays.
    return {
        {"@odata.type", "#Message.v1_1_1.Message"},
        {"MessageId", std::string(kBaseRegistry) + "." + e.id},
        {"Message", fill(e.text, message.args)},
        {"MessageArgs", args},
        {"MessageSeverity", e.severity},
        {"Severity", e.severity},
        {"Resolution", e.resolution},
    };
}

// Replaces status, content type and body but leaves the headers alone, so a caller may add Allow
// or WWW-Authenticate before or after, and one that wants earlier headers gone must reset the
// response itself.
void setError(Response &response, int status, const std::vector<Message> &messages) {
    nlohmann::json info = nlohmann::json::array();
    for (const Message &m : messages)
        info.push_back(messageObject(m));
    // The envelope's code and message repeat the first message, so put the most important one
    // first: with PropertyUnknown and then PropertyMissing, the code names PropertyUnknown and the
    // extended info lists both. An empty list gives the GeneralError code with an empty extended
    // info.
    nlohmann::json first = info.empty() ? messageObject({"GeneralError", {}}) : info[0];
    response.status = status;
    // Keeps Dispatcher::finish from adding an ETag to an error body or answering it with 304.
    response.etag = false;
    setJson(response, {{"error",
                        {{"code", first["MessageId"]},
                         {"message", first["Message"]},
                         {"@Message.ExtendedInfo", info}}}});
}

void setError(Response &response, int status, const std::string &id,
              std::vector<std::string> args) {
    // Naming the vector type selects the overload above.
    setError(response, status, std::vector<Message>{{id, std::move(args)}});
}

// Returns false with a 400 already in `response`, so a handler has only to return; *object is then
// unchanged. An empty body counts as malformed. Valid JSON that is no object, such as [] or 5, is
// UnrecognizedRequestBody. An empty object {} passes, and a handler that needs properties must
// check for that.
bool parseJsonObject(const Request &request, Response &response, nlohmann::json *object) {
    // The last argument turns exceptions off: a syntax error gives a discarded value, tested
    // below, and not a throw that the dispatcher would report as a 500.
    nlohmann::json parsed = nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_discarded()) {
        setError(response, 400, "MalformedJSON");
        return false;
    }
    if (!parsed.is_object()) {
        setError(response, 400, "UnrecognizedRequestBody");
        return false;
    }
    *object = std::move(parsed);
    return true;
}

void setJson(Response &response, const nlohmann::json &document) {
    // Exactly this string, since Dispatcher::finish adds the charset only when the type equals it.
    response.contentType = "application/json";
    // Compact output, with non-ASCII characters left as UTF-8. `replace` puts U+FFFD where a
    // string holds invalid UTF-8; the default handler would throw, and a stray byte in one value
    // would cost the whole answer. The same document gives the same text each time, which the ETag
    // relies on.
    response.body = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace gsensord
