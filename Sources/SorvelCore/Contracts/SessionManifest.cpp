/*
 * Turns a session manifest into JSON text and back. Encoding fills a JSON object, skipping unset
 * optionals, and dumps it. Decoding parses the text, checks the top level, then reads the required
 * keys before the optional ones. The helpers check presence and type and throw an error naming the
 * key, so the first problem ends the read. Keys are spelled out in both directions, so a new field
 * needs a line in each.
 */
#include "SorvelCore/Contracts/SessionManifest.hpp"

#include "SorvelCore/Support/UTCTime.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace sorvel {

namespace {

using Json = nlohmann::json;

// Whole numbers are written without a fraction (48000, not 48000.0); others with the
// shortest digits that read back to the same double.
Json number(double value) {
    // Below this limit every whole double is exact and the cast to long long stays in range:
    // 48000.0 becomes 48000, while 0.5 and 1e300 stay doubles. NaN and infinity also stay doubles,
    // which the library writes as null.
    constexpr double exactIntegerLimit = 9007199254740992.0; // 2^53
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < exactIntegerLimit)
        return static_cast<long long>(value);
    return value;
}

// Being noreturn lets integerValue() end with this call instead of a return.
[[noreturn]] void fail(const std::string& text) {
    throw std::runtime_error(text);
}

// The result points into object, so it must not outlive it. A missing key and a null one give
// different messages.
const Json* required(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        fail(std::string("The key \"") + key + "\" is missing.");
    if (found->is_null())
        fail(std::string("The key \"") + key + "\" is null.");
    return &*found;
}

// A missing key and a null both give a null pointer; a present value of the wrong type still fails
// in the value helper that reads it.
const Json* optional(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::string stringValue(const Json& value, const char* key) {
    if (!value.is_string())
        fail(std::string("The value of \"") + key + "\" is not a string.");
    return value.get<std::string>();
}

// Accepts whole numbers too, so the 48000 that number() writes reads back as 48000.0.
double numberValue(const Json& value, const char* key) {
    if (!value.is_number())
        fail(std::string("The value of \"") + key + "\" is not a number.");
    return value.get<double>();
}

// A whole number written with a fraction is accepted: 2.0 reads as 2, while 2.5 fails.
long long integerValue(const Json& value, const char* key) {
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bound lies just under 2^63 (about 9.22e18), so the cast cannot overflow.
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<long long>(d);
    }
    fail(std::string("The value of \"") + key + "\" is not an integer.");
}

} // namespace

std::string SessionManifest::encoded() const {
    Json object = Json::object(); // std::map underneath: keys come out sorted
    object["sessionID"] = sessionID;
    object["startedAt"] = UTCTime::iso8601(startedAt);
    object["status"] = std::string(rawValue(status));
    if (micTrackPath)
        object["micTrackPath"] = *micTrackPath;
    if (systemTrackPath)
        object["systemTrackPath"] = *systemTrackPath;
    object["sampleRate"] = number(sampleRate);
    object["channelCount"] = channelCount;
    if (micFirstBufferTime)
        object["micFirstBufferTime"] = number(*micFirstBufferTime);
    if (systemFirstBufferTime)
        object["systemFirstBufferTime"] = number(*systemFirstBufferTime);
    if (plannedNoteFilename)
        object["plannedNoteFilename"] = *plannedNoteFilename;
    if (meetingTitle)
        object["meetingTitle"] = *meetingTitle;
    if (noteSha256)
        object["noteSha256"] = *noteSha256;
    if (noteIdentity)
        object["noteIdentity"] = *noteIdentity;
    return object.dump(2) + "\n";
}

SessionManifest SessionManifest::decode(std::string_view bytes) {
    Json object;
    // The library's exceptions derive from std::exception but not from std::runtime_error, so a
    // parse error is raised again as the type that decode() promises.
    try {
        object = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& error) {
        fail(std::string("The data is not valid JSON (") + error.what() + ").");
    }
    // Must come before the lookups: find() on an array or a number gives end(), which would be
    // reported as a missing key.
    if (!object.is_object())
        fail("The top-level value is not an object.");

    SessionManifest manifest;
    manifest.sessionID = stringValue(*required(object, "sessionID"), "sessionID");
    const auto startedText = stringValue(*required(object, "startedAt"), "startedAt");
    const auto started = UTCTime::parseISO8601(startedText);
    if (!started)
        fail("The value of \"startedAt\" is not an ISO 8601 date-time: " + startedText);
    manifest.startedAt = *started;
    const auto statusText = stringValue(*required(object, "status"), "status");
    const auto status = sessionStatusFromRawValue(statusText);
    if (!status)
        fail("The value of \"status\" is not a session status: " + statusText);
    manifest.status = *status;
    manifest.sampleRate = numberValue(*required(object, "sampleRate"), "sampleRate");
    manifest.channelCount = integerValue(*required(object, "channelCount"), "channelCount");

    if (const auto* v = optional(object, "micTrackPath"))
        manifest.micTrackPath = stringValue(*v, "micTrackPath");
    if (const auto* v = optional(object, "systemTrackPath"))
        manifest.systemTrackPath = stringValue(*v, "systemTrackPath");
    if (const auto* v = optional(object, "micFirstBufferTime"))
        manifest.micFirstBufferTime = numberValue(*v, "micFirstBufferTime");
    if (const auto* v = optional(object, "systemFirstBufferTime"))
        manifest.systemFirstBufferTime = numberValue(*v, "systemFirstBufferTime");
    if (const auto* v = optional(object, "plannedNoteFilename"))
        manifest.plannedNoteFilename = stringValue(*v, "plannedNoteFilename");
    if (const auto* v = optional(object, "meetingTitle"))
        manifest.meetingTitle = stringValue(*v, "meetingTitle");
    if (const auto* v = optional(object, "noteSha256"))
        manifest.noteSha256 = stringValue(*v, "noteSha256");
    if (const auto* v = optional(object, "noteIdentity"))
        manifest.noteIdentity = stringValue(*v, "noteIdentity");
    return manifest;
}

} // namespace sorvel
