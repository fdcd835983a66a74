#include "SorvelApp/Support/NoteHistoryStore.hpp"

#include "SorvelApp/Support/ObsidianLink.hpp"
#include "SorvelApp/Support/RecordFiles.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <QDateTime>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace sorvel {
namespace {

using json = nlohmann::json;

// Seconds from 1970-01-01 to 2001-01-01, both UTC: "recordedAt" counts from the later one.
constexpr double secondsFrom1970To2001 = 978307200.0;

// The file-system path a note URL stands for, in composed form so that canonically equivalent
// spellings of one name are one note.
std::string comparablePath(const QUrl& url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    return UnicodeText::nfc(path.toStdString());
}

std::optional<NoteHistoryEntry> decodeItem(const std::string& bytes) {
    if (!RecordFiles::looksLikeFlatObject(bytes))
        return std::nullopt;
    const json document = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return std::nullopt;
    const auto sequence = document.find("sequence");
    const auto noteURL = document.find("noteURL");
    const auto kind = document.find("kind");
    const auto recordedAt = document.find("recordedAt");
    if (sequence == document.end() || !sequence->is_number_unsigned() ||
        noteURL == document.end() || !noteURL->is_string() || kind == document.end() ||
        !kind->is_string() || recordedAt == document.end() || !recordedAt->is_number())
        return std::nullopt;
    const auto parsedKind = noteHistoryKindFromRawValue(kind->get_ref<const std::string&>());
    const QUrl url(QString::fromStdString(noteURL->get<std::string>()), QUrl::StrictMode);
    const double since2001 = recordedAt->get<double>();
    if (!parsedKind || !url.isValid() || url.isRelative() || !std::isfinite(since2001))
        return std::nullopt;
    NoteHistoryEntry entry{.id = sequence->get<std::uint64_t>(),
                           .noteURL = url,
                           .kind = *parsedKind,
                           .recordedAt = since2001 + secondsFrom1970To2001};
    // Known once the note was seen; a record of an older version has none of them.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = document.find(key);
        if (found == document.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    entry.identity = text("noteIdentity");
    entry.sha256 = text("noteSha256");
    if (const auto seen = text("lastSeenURL")) {
        const QUrl at(QString::fromStdString(*seen), QUrl::StrictMode);
        if (at.isValid() && at.isLocalFile())
            entry.lastSeenURL = at;
    }
    return entry;
}

std::string encodeItem(const NoteHistoryEntry& entry) {
    json document = {{"sequence", entry.id},
                     {"noteURL", entry.noteURL.toString(QUrl::FullyEncoded).toStdString()},
                     {"kind", std::string(noteHistoryKindRawValue(entry.kind))},
                     {"recordedAt", entry.recordedAt - secondsFrom1970To2001}};
    if (entry.identity)
        document["noteIdentity"] = *entry.identity;
    if (entry.sha256)
        document["noteSha256"] = *entry.sha256;
    if (entry.lastSeenURL)
        document["lastSeenURL"] = entry.lastSeenURL->toString(QUrl::FullyEncoded).toStdString();
    return RecordFiles::escapingSlashes(document.dump());
}

std::string fileNameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Of the note at the URL now; nothing for a URL that names no readable file.
NoteHistoryStore::NoteMarks marksAt(const QUrl& noteURL) {
    if (!noteURL.isLocalFile())
        return {};
    const std::filesystem::path note = noteURL.toLocalFile().toStdString();
    NoteHistoryStore::NoteMarks marks{.identity = NoteIdentity::ofFile(note)};
    if (const auto digest = WatchFileDigest::ofFile(note))
        marks.sha256 = digest->hexadecimal();
    return marks;
}

// Whether the record speaks for the note at `path`, recorded elsewhere: last seen there, or, when
// its own place is empty, the very bytes or the identity the record keeps (a file still at the
// recorded place is that record's note, and the one at `path` a copy of it).
bool isTheNote(const NoteHistoryEntry& item, const std::string& path,
               const NoteHistoryStore::NoteMarks& marks) {
    if (item.lastSeenURL && comparablePath(*item.lastSeenURL) == path &&
        (marks.sha256 || marks.identity))
        return true;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::path(comparablePath(item.noteURL)), error) ||
        error)
        return false;
    if (item.sha256 && marks.sha256 && *item.sha256 == *marks.sha256)
        return true;
    return item.identity && marks.identity &&
           NoteIdentity::answersFor(*marks.identity, *item.identity);
}

} // namespace

std::filesystem::path NoteHistoryStore::defaultHistoryDirectory() {
    return RecordFiles::defaultStoreFolder("history");
}

NoteHistoryStore::NoteHistoryStore(std::filesystem::path historyDirectory,
                                   std::shared_ptr<const Clock> clock, QLocale locale)
    : historyDirectory_(std::move(historyDirectory)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      locale_(std::move(locale)) {}

std::vector<NoteHistoryEntry> NoteHistoryStore::loadItems() const {
    std::vector<NoteHistoryEntry> items;
    try {
        for (auto& [file, entry] : reader_.load(historyDirectory_, decodeItem))
            items.push_back(std::move(entry));
    } catch (const std::exception&) {
        // A folder that cannot be listed reads as an empty history.
    }
    return items;
}

NoteHistoryStore::Followed
NoteHistoryStore::follow(const QUrl& noteURL, const std::optional<NoteMarks>& replaced) const {
    Followed followed{.marks = marksAt(noteURL)};
    const std::string path = comparablePath(noteURL);
    for (auto& [file, item] : reader_.load(historyDirectory_, decodeItem)) {
        const bool atItsPlace = comparablePath(item.noteURL) == path;
        // A note that took another's place (its user may have renamed that one, unseen by any
        // look since) is found by what the other was known by.
        if (!atItsPlace && !isTheNote(item, path, followed.marks) &&
            !(replaced && isTheNote(item, path, *replaced)))
            continue;
        // The note is one of the history's: written again in its place (a whole memo's note
        // swapped in, a queued note delivered, a summary filled in), or left with by a memo
        // that came back. Its record follows what is there now.
        followed.known = true;
        NoteHistoryEntry kept = item;
        if (followed.marks.identity)
            kept.identity = followed.marks.identity;
        if (followed.marks.sha256)
            kept.sha256 = followed.marks.sha256;
        if (!atItsPlace)
            kept.lastSeenURL = noteURL;
        if (!(kept == item)) {
            atomicWriteFile(file, encodeItem(kept));
            followed.changed = true;
        }
        break;
    }
    return followed;
}

void NoteHistoryStore::record(const QUrl& noteURL, NoteHistoryKind kind, double recordedAt,
                              const std::optional<NoteMarks>& replaced) const {
    if (!noteURL.isValid() || noteURL.isRelative() || !std::isfinite(recordedAt))
        return;
    Followed followed;
    try {
        followed = follow(noteURL, replaced);
    } catch (const std::exception&) {
        return;
    }
    if (followed.known)
        return;
    try {
        std::filesystem::create_directories(historyDirectory_);
        const std::uint64_t sequence = RecordFiles::sequenceFor(clock_->now());
        NoteHistoryEntry entry{.id = sequence,
                               .noteURL = noteURL,
                               .kind = kind,
                               .recordedAt = recordedAt,
                               .identity = followed.marks.identity,
                               .sha256 = followed.marks.sha256};
        atomicWriteFile(historyDirectory_ / RecordFiles::freshFileName(sequence),
                        encodeItem(entry));
    } catch (const std::exception&) {
        // The note simply stays unrecorded.
    }
}

bool NoteHistoryStore::noteRewritten(const QUrl& noteURL) const {
    if (!noteURL.isValid() || !noteURL.isLocalFile())
        return false;
    try {
        return follow(noteURL).changed;
    } catch (const std::exception&) {
        return false;
    }
}

bool NoteHistoryStore::relocate(const QUrl& noteURL) const {
    if (!noteURL.isValid() || noteURL.isRelative())
        return false;
    const std::string path = comparablePath(noteURL);
    const std::string name = fileNameOf(path);
    if (name.empty())
        return false;
    std::vector<std::pair<std::filesystem::path, NoteHistoryEntry>> same;
    bool movedAway = false;
    try {
        for (auto& [file, entry] : reader_.load(historyDirectory_, decodeItem)) {
            const std::string recorded = comparablePath(entry.noteURL);
            if (fileNameOf(recorded) != name)
                continue;
            if (recorded == path) {
                same.emplace_back(file, std::move(entry));
                continue;
            }
            // A file still at the recorded place is another note of the same name.
            std::error_code error;
            if (std::filesystem::exists(std::filesystem::path(recorded), error) || error)
                continue;
            same.emplace_back(file, std::move(entry));
            movedAway = true;
        }
    } catch (const std::exception&) {
        return false;
    }
    if (!movedAway)
        return false;
    // The first record keeps its place in the list and its date; the others were made for the
    // same note later.
    std::stable_sort(same.begin(), same.end(),
                     [](const auto& a, const auto& b) { return a.second.id < b.second.id; });
    try {
        NoteHistoryEntry kept = same.front().second;
        kept.noteURL = noteURL;
        // Delivered just now: what the note there is known by.
        const auto marks = marksAt(noteURL);
        if (marks.identity)
            kept.identity = marks.identity;
        if (marks.sha256)
            kept.sha256 = marks.sha256;
        atomicWriteFile(same.front().first, encodeItem(kept));
    } catch (const std::exception&) {
        return false;
    }
    for (std::size_t i = 1; i < same.size(); ++i) {
        std::error_code ignored;
        std::filesystem::remove(same[i].first, ignored);
    }
    return true;
}

bool NoteHistoryStore::noteSeen(std::uint64_t id, const Seen& seen) const {
    if (!seen.at.isValid() || !seen.at.isLocalFile())
        return false;
    try {
        for (auto& [file, entry] : reader_.load(historyDirectory_, decodeItem)) {
            if (entry.id != id)
                continue;
            NoteHistoryEntry kept = entry;
            kept.lastSeenURL = seen.at;
            if (!kept.identity)
                kept.identity = seen.identity;
            if (!kept.sha256)
                kept.sha256 = seen.sha256;
            if (kept == entry)
                return false;
            atomicWriteFile(file, encodeItem(kept));
            return true;
        }
    } catch (const std::exception&) {
        // Not kept: the next look searches again.
    }
    return false;
}

bool NoteHistoryStore::holdsNoteDated(double second) const {
    const auto items = loadItems();
    return std::any_of(items.begin(), items.end(), [second](const NoteHistoryEntry& item) {
        return item.identity && NoteIdentity::isDated(*item.identity, second);
    });
}

std::vector<NoteHistoryEntry> NoteHistoryStore::recent(int limit) const {
    if (limit <= 0)
        return {};
    auto items = loadItems();
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.id > b.id; });
    if (items.size() > static_cast<std::size_t>(limit))
        items.resize(static_cast<std::size_t>(limit));
    return items;
}

double NoteHistoryStore::startOfWeek(double now) const {
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::floor(now * 1000.0)), Qt::LocalTime);
    const QDate today = moment.date();
    const int daysBack = (today.dayOfWeek() - static_cast<int>(locale_.firstDayOfWeek()) + 7) % 7;
    const QDateTime start(today.addDays(-daysBack), QTime(0, 0), Qt::LocalTime);
    return static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0;
}

NoteHistoryStore::WeekCounts NoteHistoryStore::countThisWeek() const {
    return countThisWeek({});
}

NoteHistoryStore::WeekCounts
NoteHistoryStore::countThisWeek(const std::function<bool(const NoteHistoryEntry&)>& accepts) const {
    const double weekStart = startOfWeek(clock_->now());
    WeekCounts counts;
    for (const auto& item : loadItems()) {
        if (item.recordedAt < weekStart || (accepts && !accepts(item)))
            continue;
        if (item.kind == NoteHistoryKind::meeting)
            ++counts.meetings;
        else
            ++counts.voiceNotes;
    }
    return counts;
}

std::optional<QUrl> NoteHistoryStore::obsidianOpenURL(const NoteHistoryEntry& entry) {
    const QString path =
        entry.noteURL.isLocalFile() ? entry.noteURL.toLocalFile() : entry.noteURL.path();
    return ObsidianLink::openURL(path.toStdString());
}

} // namespace sorvel
