/*
 * Turns a ledger record into JSON text and back. encoded leaves out what the record does not hold.
 * decoded reads the members through small helpers of two kinds: strict ones throw Malformed, which
 * decoded turns into "no record", while lenient ones answer none, so that a bad value costs only
 * its own member. Values that mean something only together are written together and dropped
 * together. The places a record names are checked by their form before they are kept, since the
 * text may come from a folder others can write to.
 */
#include "SorvelCore/WatchFolder/WatchLedgerEntry.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

namespace sorvel {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A member that is missing or null; nullptr means "absent", a wrong type throws.
const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    // Points into the parsed document, so it is valid only while that document lives; the callers
    // copy the value out.
    return &*found;
}

// Carries no detail, because every strict failure has the same outcome: decoded answers none.
struct Malformed {};

std::string requiredString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string())
        throw Malformed{};
    return value->get<std::string>();
}

// Strict about type: a missing or null member is none, but a number where text belongs rejects the
// whole record, unlike in optionalByteCount and optionalDigest.
std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_string())
        throw Malformed{};
    return value->get<std::string>();
}

double requiredDate(const Json& object, const char* key) {
    const auto parsed = UTCTime::parseISO8601(requiredString(object, key));
    if (!parsed)
        throw Malformed{};
    return *parsed;
}

// A record may lack an identity, but one that is there must be complete: without an integer size
// and a readable mtime the whole record is rejected, rather than kept as one without identity.
std::optional<WatchFileIdentity> optionalIdentity(const Json& object) {
    const Json* value = member(object, "identity");
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_object())
        throw Malformed{};
    const Json* size = member(*value, "size");
    if (size == nullptr || !size->is_number_integer())
        throw Malformed{};
    // An unsigned value above the signed range is not a size this platform can have.
    if (size->is_number_unsigned() &&
        size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw Malformed{};
    // floor rounds towards the past on both sides of 1970: 12.9 becomes 12 and -0.5 becomes -1,
    // where the cast alone would give 0.
    return WatchFileIdentity{
        .sizeBytes = size->get<std::int64_t>(),
        .mtimeSeconds = static_cast<std::int64_t>(std::floor(requiredDate(*value, "mtime"))),
        .resourceIdentifier = optionalString(*value, "resourceIdentifier"),
    };
}

// Lenient: 1.5, "12" and -3 all give none and leave the rest of the record readable.
std::optional<std::uint64_t> optionalByteCount(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number_integer())
        return std::nullopt;
    // The unsigned test comes first because a count of 2^63 or more, read as a signed number,
    // would look negative and be dropped.
    if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0)
        return std::nullopt;
    return value->get<std::uint64_t>();
}

// Lenient, and exact about form: 63 digits or a single upper-case letter give none, so digests can
// later be compared as plain text.
std::optional<std::string> optionalDigest(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    auto text = value->get<std::string>();
    if (text.size() != 64)
        return std::nullopt;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return text;
}

// "/" only ever occurs inside JSON strings, so escaping every one of them is safe.
std::string escapingSolidus(const std::string& json) {
    // a/b becomes a\/b, which a JSON parser reads back as a/b.
    std::string out;
    out.reserve(json.size() + 8);
    for (char c : json) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

// Anyone who may write the watch folder may write a record there: only a Trash's own "files"
// folder is ever looked in for a memo's bytes.
bool isTrashFilesFolder(const std::string& place) {
    // Judges the text alone and never looks at the disk. A path with ".." in it differs from its
    // normal form and is turned down, and so is one ending in "/", whose last component is empty.
    const std::filesystem::path path(place);
    if (!path.is_absolute() || path.lexically_normal() != path || path.filename() != "files")
        return false;
    // Three layouts pass: "/home/u/.local/share/Trash/files", "/mnt/.Trash-1000/files" and,
    // through the grandparent's name, "/mnt/.Trash/1000/files".
    const auto trash = path.parent_path().filename().native();
    return trash == "Trash" || trash.starts_with(".Trash-") ||
           path.parent_path().parent_path().filename() == ".Trash";
}

} // namespace

std::string WatchLedgerEntry::encoded() const {
    OrderedJson object;
    object["pathKey"] = pathKey;
    object["state"] = std::string(watchLedgerStateName(state));
    // An absent value is left out rather than written as null; decoded takes both the same way.
    if (planned)
        object["planned"] = *planned;
    if (reason)
        object["reason"] = *reason;
    object["updatedAt"] = UTCTime::iso8601(updatedAt);
    if (identity) {
        OrderedJson fingerprint;
        fingerprint["size"] = identity->sizeBytes;
        fingerprint["mtime"] = UTCTime::iso8601(static_cast<double>(identity->mtimeSeconds));
        if (identity->resourceIdentifier)
            fingerprint["resourceIdentifier"] = *identity->resourceIdentifier;
        object["identity"] = std::move(fingerprint);
    }
    if (sourceName)
        object["sourceName"] = *sourceName;
    if (audioSize)
        object["audioSize"] = *audioSize;
    if (audioSha256)
        object["audioSha256"] = *audioSha256;
    if (noteSha256)
        object["noteSha256"] = *noteSha256;
    if (notePlace)
        object["notePlace"] = *notePlace;
    if (noteIdentity)
        object["noteIdentity"] = *noteIdentity;
    if (restSeconds)
        object["restSeconds"] = *restSeconds;
    if (left)
        object["left"] = true;
    // An earlier note is named only together with its digest, and its identity only along with
    // both, matching what decoded accepts.
    if (replacesNote && replacesNoteSha256) {
        object["replacesNote"] = *replacesNote;
        object["replacesNoteSha256"] = *replacesNoteSha256;
        if (replacesNoteIdentity)
            object["replacesNoteIdentity"] = *replacesNoteIdentity;
    }
    if (wholeSize && wholeSha256) {
        object["wholeSize"] = *wholeSize;
        object["wholeSha256"] = *wholeSha256;
    }
    if (trashedIn)
        object["trashedIn"] = *trashedIn;
    // File names may hold bytes that are not UTF-8, on which dump would throw by default; replace
    // writes U+FFFD instead, so such a name does not read back byte for byte.
    return escapingSolidus(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<WatchLedgerEntry> WatchLedgerEntry::decoded(std::string_view json) {
    // With exceptions turned off, broken JSON comes back as a discarded value, tested next.
    const Json object = Json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    try {
        WatchLedgerEntry entry;
        entry.pathKey = requiredString(object, "pathKey");
        const auto state = watchLedgerStateNamed(requiredString(object, "state"));
        if (!state)
            return std::nullopt;
        entry.state = *state;
        entry.planned = optionalString(object, "planned");
        // A stored name is joined to the vault folder later: it must not be able to leave it.
        if (entry.planned && !isPlainPathComponent(*entry.planned))
            return std::nullopt;
        entry.reason = optionalString(object, "reason");
        entry.updatedAt = requiredDate(object, "updatedAt");
        entry.identity = optionalIdentity(object);
        entry.sourceName = optionalString(object, "sourceName");
        entry.audioSize = optionalByteCount(object, "audioSize");
        entry.audioSha256 = optionalDigest(object, "audioSha256");
        entry.noteSha256 = optionalDigest(object, "noteSha256");
        entry.noteIdentity = optionalDigest(object, "noteIdentity");
        entry.notePlace = optionalString(object, "notePlace");
        // Unlike a bad planned name, a bad place is merely forgotten and the record stands.
        if (entry.notePlace && !NoteSwap::isStorablePlace(*entry.notePlace))
            entry.notePlace.reset();
        // Whole numbers and fractions both count, from 0 up to but not including 1e7 seconds
        // (about 115 days); anything else is ignored.
        if (const Json* rest = member(object, "restSeconds");
            rest != nullptr && rest->is_number() && rest->get<double>() >= 0 &&
            rest->get<double>() < 1e7)
            entry.restSeconds = rest->get<double>();
        // Anything but true is a record that never saw its file leave.
        if (const Json* left = member(object, "left"); left != nullptr && left->is_boolean())
            entry.left = left->get<bool>();
        // Half of a replacement is none: the earlier note is never touched on a guess.
        entry.replacesNote = optionalString(object, "replacesNote");
        entry.replacesNoteSha256 = optionalDigest(object, "replacesNoteSha256");
        entry.replacesNoteIdentity = optionalDigest(object, "replacesNoteIdentity");
        // A missing identity does not undo the pair, but without a usable place and digest the
        // identity goes too.
        if (!entry.replacesNote || !NoteSwap::isStorablePlace(*entry.replacesNote) ||
            !entry.replacesNoteSha256) {
            entry.replacesNote.reset();
            entry.replacesNoteSha256.reset();
            entry.replacesNoteIdentity.reset();
        }
        entry.wholeSize = optionalByteCount(object, "wholeSize");
        entry.wholeSha256 = optionalDigest(object, "wholeSha256");
        // A size without its digest, or the reverse, cannot identify the whole recording, so
        // neither is kept.
        if (!entry.wholeSize || !entry.wholeSha256) {
            entry.wholeSize.reset();
            entry.wholeSha256.reset();
        }
        entry.trashedIn = optionalString(object, "trashedIn");
        if (entry.trashedIn && !isTrashFilesFolder(*entry.trashedIn))
            entry.trashedIn.reset();
        return entry;
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

} // namespace sorvel
