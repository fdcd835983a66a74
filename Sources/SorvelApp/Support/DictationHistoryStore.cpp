/*
 * Files dictations as JSON in one folder and keeps that folder within its limits of age and
 * number. The mode file and the clear marker on disk steer the work, so a turn-off or clear left
 * half done is picked up again by a later process. A new dictation passes through the mode check,
 * gets a sequence from the clock, is written, and is followed by a retention pass. That pass also
 * runs at construction, on activation once monitoring has started, and when the expiry wait ends.
 * Files are written and trashed through replaceable operations whose exceptions become plain
 * results here.
 */
#include "SorvelApp/Support/DictationHistoryStore.hpp"

#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Dictation/DictationAudioStore.hpp"
#include "SorvelCore/Platform/GioTrash.hpp"
#include "SorvelCore/Support/FileOperations.hpp"

#include <QGuiApplication>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <system_error>

namespace sorvel {

namespace {

// Files store dates against 2001-01-01 00:00:00 UTC; the code counts from 1970.
constexpr double referenceDateOffset = 978307200.0;
// Neither the mode file nor the marker begins with this prefix, so listings, sweeps and pruning
// pass over them.
constexpr std::string_view entryPrefix = "entry-";
constexpr std::string_view entrySuffix = ".json";

using Json = nlohmann::json;

// A missing file, a failed read, malformed JSON and JSON that is not an object all give the same
// empty answer. A caller that must tell "missing" from "damaged" has to look first, as currentMode
// does.
std::optional<Json> readJsonObject(const std::filesystem::path& file) {
    std::string bytes;
    try {
        bytes = readWholeFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    Json json = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

// A date member: any JSON number, turned into seconds since 1970.
std::optional<double> dateMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return std::nullopt;
    // A stored 0 becomes 978307200, and a stored 721692800.25 becomes 1700000000.25.
    const double date = found->get<double>() + referenceDateOffset;
    if (!std::isfinite(date))
        return std::nullopt;
    return date;
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// The encoder refuses text that is not UTF-8; that counts as a failed encoding.
std::optional<std::string> encode(const Json& json) {
    try {
        return json.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// The timer is both sender and context of the connection, so destroying the returned object stops
// it and drops the callback. A coarse timer may end somewhat off the mark; that does no harm,
// because the pass it starts works out the expiries afresh from the files.
std::unique_ptr<QObject> timerSleep(double seconds, std::function<void()> fired) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::CoarseTimer);
    // QTimer takes int milliseconds; a wait beyond that range just wakes early and re-arms.
    const double milliseconds = std::clamp(std::ceil(seconds * 1000.0), 0.0, 2'000'000'000.0);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fired));
    // The upper clamp of 2,000,000,000 ms, about 23 days, is below the largest 32-bit int, so the
    // cast stays in range. Seven days are 604,800,000 ms, so the clamp matters just for entries
    // dated well into the future.
    timer->start(static_cast<int>(milliseconds));
    return timer;
}

} // namespace

DictationHistoryStore::DictationHistoryStore(std::filesystem::path historyDirectory,
                                             Operations operations, QObject* parent)
    : QObject(parent), historyDirectory_(std::move(historyDirectory)),
      trashMove_(operations.trashMove ? std::move(operations.trashMove)
                                      : TrashMove(&GioTrash::moveToTrash)),
      fileWrite_(operations.fileWrite
                     ? std::move(operations.fileWrite)
                     : FileWrite([](std::string_view bytes, const std::filesystem::path& file) {
                           // The lambda is needed because the two functions take their arguments
                           // in opposite order.
                           atomicWriteFile(file, bytes);
                       })),
      clock_(operations.clock ? std::move(operations.clock) : std::make_shared<SystemClock>()),
      expirySleep_(operations.expirySleep ? std::move(operations.expirySleep)
                                          : ExpirySleep(&timerSleep)) {
    // Must stay after the initialisers: the pass may move files, write the mode, read the clock
    // and start a wait. Signals emitted here come before a caller can connect, so the properties
    // have to be read once after construction.
    runRetentionPass();
}

// Destroying expiryWait_ cancels the wait, and Qt discards queued calls whose context object is
// gone, so no retention pass reaches a dead store.
DictationHistoryStore::~DictationHistoryStore() = default;

// Besides the filesystem error of a failed creation, this throws std::runtime_error when there is
// no base folder at all, so a caller has to expect both.
std::filesystem::path DictationHistoryStore::defaultHistoryDirectory() {
    const auto base = DictationAudioStore::defaultRecoveryBaseDirectory();
    if (!base)
        throw std::runtime_error("no folder for the dictation history");
    auto folder = *base / "history";
    std::filesystem::create_directories(folder);
    return folder;
}

void DictationHistoryStore::startMonitoring() {
    if (monitoring_)
        return;
    monitoring_ = true;
    // The flag is already set at this point, so a call made before the QGuiApplication exists uses
    // up the one chance to connect. Create the application first.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    return;
                // Queued, so the pass never runs inside whatever delivered the activation.
                QMetaObject::invokeMethod(
                    this, [this] { runRetentionPass(); }, Qt::QueuedConnection);
            });
}

// The order matters. Sweeps go first so that entries already given up do not take places in the
// prune, and the timer comes last so that it is set from the files that remain.
void DictationHistoryStore::runRetentionPass() {
    retryPendingSweeps();
    prune();
    rearmExpiryTimer();
}

// ---- names ----

std::string DictationHistoryStore::entryFileName(std::uint64_t sequence, std::string_view uuid) {
    std::string name(entryPrefix);
    name += std::to_string(sequence);
    name += '-';
    name += uuid;
    name += entrySuffix;
    return name;
}

// Looks at the two ends and nothing between them, so "entry-abc.json" passes although
// entrySequence finds no number in it. That keeps files with damaged names within reach of sweeps
// and pruning.
bool DictationHistoryStore::isEntryFileName(std::string_view fileName) {
    return fileName.starts_with(entryPrefix) && fileName.ends_with(entrySuffix);
}

// "entry-1500000-AB-CD.json" gives 1500000, since the first dash after the prefix ends the number.
// "entry-12.json" has no such dash and "entry--5-X.json" has no digits before it, so both give
// none.
std::optional<std::uint64_t> DictationHistoryStore::entrySequence(std::string_view fileName) {
    if (!isEntryFileName(fileName))
        return std::nullopt;
    const std::string_view rest = fileName.substr(entryPrefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return std::nullopt;
    const std::string_view digits = rest.substr(0, dash);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone can still be too large: 18446744073709551615 is accepted, and one more is
    // reported as out of range.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// 1.5 seconds become 1500000; a fraction of a microsecond is cut off. The range check must come
// before the cast, because converting a double that does not fit is undefined behaviour.
std::optional<std::uint64_t> DictationHistoryStore::sequenceOf(double secondsSince1970) {
    const double microseconds = secondsSince1970 * 1'000'000.0;
    // 2^64 exactly; NaN fails both comparisons.
    if (!(microseconds >= 0.0) || !(microseconds < 18446744073709551616.0))
        return std::nullopt;
    return static_cast<std::uint64_t>(microseconds);
}

// For a clear, a name without a usable sequence counts as a target, since nothing in it shows that
// the file is newer than the request.
bool DictationHistoryStore::isTargeted(std::string_view fileName,
                                       const DictationHistorySweepGoal& goal) {
    if (!isEntryFileName(fileName))
        return false;
    if (goal.kind == DictationHistorySweepGoal::Kind::disable)
        return true;
    const auto sequence = entrySequence(fileName);
    if (!sequence)
        return true;
    // A moment before 1970 precedes every sequence; one past 64 bits follows every sequence.
    if (!(goal.requestedAt >= 0.0))
        return false;
    // Negative moments and NaN have been turned away above, so a missing limit here can only mean
    // a moment past 64 bits.
    const auto limit = sequenceOf(goal.requestedAt);
    // The limit itself is included: a clear requested at 2.0 has the limit 2000000, so sequence
    // 2000000 goes and 2000001 stays.
    return !limit || *sequence <= *limit;
}

// ---- reading ----

std::vector<DictationHistoryStore::EntryFile> DictationHistoryStore::listEntryFiles() const {
    std::vector<EntryFile> files;
    std::error_code error;
    // A folder that is missing or cannot be opened is listed as empty. The order of the result is
    // whatever the file system gives, so callers that need an order sort for themselves.
    std::filesystem::directory_iterator it(historyDirectory_, error);
    if (error)
        return files;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        std::string name = it->path().filename().string();
        if (isEntryFileName(name))
            files.push_back({it->path(), std::move(name)});
    }
    return files;
}

// All four members must be present with the right type, otherwise the whole entry counts as
// unreadable. The inner sequence is not compared with the one in the file name; recent sorts by
// the inner one, prune by the name.
std::optional<DictationHistoryEntry>
DictationHistoryStore::readEntry(const std::filesystem::path& file) const {
    const auto json = readJsonObject(file);
    if (!json)
        return std::nullopt;
    const auto sequence = json->find("sequence");
    // Accepts non-negative whole numbers only: -5 and 5.0 are both refused.
    if (sequence == json->end() || !sequence->is_number_unsigned())
        return std::nullopt;
    const auto text = stringMember(*json, "text");
    const auto capturedAt = dateMember(*json, "capturedAt");
    const auto outcomeText = stringMember(*json, "outcome");
    if (!text || !capturedAt || !outcomeText)
        return std::nullopt;
    // An unknown outcome makes the entry unreadable, and the next prune moves it to the Trash.
    // Changing the raw values of existing outcomes would therefore cost users their stored
    // entries.
    const auto outcome = dictationOutcomeFromRawValue(*outcomeText);
    if (!outcome)
        return std::nullopt;
    return DictationHistoryEntry{.id = sequence->get<std::uint64_t>(),
                                 .text = *text,
                                 .capturedAt = *capturedAt,
                                 .outcome = *outcome};
}

DictationHistoryMode DictationHistoryStore::currentMode() const {
    const auto file = historyDirectory_ / modeFileName;
    std::error_code error;
    // The link itself is examined, not its target. A dangling link thus counts as a present mode
    // file and goes on to the reader, while a file that is truly absent means history is on.
    const auto status = std::filesystem::symlink_status(file, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return DictationHistoryMode::on();
    const auto json = readJsonObject(file);
    if (!json)
        return DictationHistoryMode::invalid();
    const auto state = stringMember(*json, "state");
    if (!state)
        return DictationHistoryMode::invalid();
    if (*state == "on")
        return DictationHistoryMode::on();
    if (*state == "off")
        return DictationHistoryMode::off();
    if (*state == "turningOff") {
        const auto requestedAt = dateMember(*json, "requestedAt");
        if (!requestedAt)
            return DictationHistoryMode::invalid();
        return DictationHistoryMode::turningOff(*requestedAt);
    }
    // Unknown states end up as invalid, not as on or off. While that lasts, saving, clearing and
    // unfinished sweeps stand still, but pruning goes on.
    return DictationHistoryMode::invalid();
}

// The mode is not consulted, so entries left behind by a failed turn-off still show up. Each entry
// file is read before the limit cuts the list, because the order depends on the contents.
std::vector<DictationHistoryEntry> DictationHistoryStore::recent(std::size_t limit) const {
    std::vector<DictationHistoryEntry> entries;
    for (const auto& file : listEntryFiles())
        if (auto entry = readEntry(file.path))
            entries.push_back(std::move(*entry));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.id > b.id; });
    if (entries.size() > limit)
        entries.resize(limit);
    return entries;
}

// A marker whose moment is not a representable sequence cannot say which entries it means, so
// it counts as unreadable.
std::optional<double> DictationHistoryStore::readPendingSweepMarker() const {
    const auto json = readJsonObject(historyDirectory_ / markerFileName);
    if (!json || !stringMember(*json, "goal"))
        return std::nullopt;
    const auto requestedAt = dateMember(*json, "requestedAt");
    if (!requestedAt || !sequenceOf(*requestedAt))
        return std::nullopt;
    return requestedAt;
}

// ---- writing ----

bool DictationHistoryStore::writeFile(const std::string& fileName, const std::string& bytes) {
    // Brings the folder back if it vanished while the store was running. A failure here can be
    // ignored, since the write that follows then fails and reports it.
    std::error_code ignored;
    std::filesystem::create_directories(historyDirectory_, ignored);
    try {
        fileWrite_(bytes, historyDirectory_ / fileName);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DictationHistoryStore::writeMode(const DictationHistoryMode& mode) {
    Json json = Json::object();
    switch (mode.kind) {
    case DictationHistoryMode::Kind::on:
        json["state"] = "on";
        break;
    case DictationHistoryMode::Kind::off:
        json["state"] = "off";
        break;
    case DictationHistoryMode::Kind::turningOff:
        json["state"] = "turningOff";
        json["requestedAt"] = mode.requestedAt - referenceDateOffset;
        break;
    // Invalid is purely a result of reading and has no form on disk.
    case DictationHistoryMode::Kind::invalid:
        return false;
    }
    const auto bytes = encode(json);
    return bytes && writeFile(modeFileName, *bytes);
}

bool DictationHistoryStore::writePendingSweepMarker(double requestedAt) {
    const auto bytes =
        encode(Json{{"goal", "clear"}, {"requestedAt", requestedAt - referenceDateOffset}});
    return bytes && writeFile(markerFileName, *bytes);
}

bool DictationHistoryStore::clearPendingMarker() {
    const auto marker = historyDirectory_ / markerFileName;
    std::error_code error;
    // No marker means there is nothing to do, which counts as success; a clear that converges at
    // the first try normally ends here.
    if (std::filesystem::symlink_status(marker, error).type() ==
        std::filesystem::file_type::not_found)
        return true;
    return moveToTrash(marker);
}

// Turns an exception into false so that loops over many files can count a failure and carry on
// with the next file. A replacement operation must throw something derived from std::exception, or
// it escapes from here.
bool DictationHistoryStore::moveToTrash(const std::filesystem::path& file) {
    try {
        trashMove_(file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

DictationHistoryRecordResult DictationHistoryStore::record(const std::string& text,
                                                           DictationOutcome outcome) {
    // The lambda gathers the early returns, so that the revision and the retention pass below
    // follow on each path, refused and failed saves included.
    const auto result = [&]() -> DictationHistoryRecordResult {
        switch (currentMode().kind) {
        case DictationHistoryMode::Kind::off:
        case DictationHistoryMode::Kind::turningOff:
            return DictationHistoryRecordResult::historyOff();
        case DictationHistoryMode::Kind::invalid:
            return DictationHistoryRecordResult::failed(unreadableStateMessage);
        case DictationHistoryMode::Kind::on:
            break;
        }
        const double now = clock_->now();
        // A clock before 1970 or beyond 64 bits of microseconds has no sequence to file under.
        const auto sequence = sequenceOf(now);
        if (!sequence)
            return DictationHistoryRecordResult::failed(saveFailedMessage);
        // Sequence and date come from one clock reading and so agree: 1700000000.25 gives the
        // sequence 1700000000250000 and a stored capturedAt of 721692800.25.
        const auto bytes = encode(Json{{"sequence", *sequence},
                                       {"text", text},
                                       {"capturedAt", now - referenceDateOffset},
                                       {"outcome", std::string(rawValue(outcome))}});
        if (!bytes)
            return DictationHistoryRecordResult::failed(saveFailedMessage);
        // The UUID keeps two entries apart that share a sequence, for instance after the clock was
        // set back; without it the second would replace the first.
        const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (!writeFile(entryFileName(*sequence, uuid.toStdString()), *bytes))
            return DictationHistoryRecordResult::failed(saveFailedMessage);
        return DictationHistoryRecordResult::saved();
    }();
    bumpRevision();
    runRetentionPass();
    return result;
}

// ---- retention ----

void DictationHistoryStore::prune() {
    const auto files = listEntryFiles();
    if (files.empty()) {
        setShowsPruneRetryWarning(false);
        bumpRevision();
        return;
    }
    struct Candidate {
        // Points into the files vector, which must stay unchanged while the candidates are in use.
        const EntryFile* file;
        std::optional<DictationHistoryEntry> entry;
        std::uint64_t nameSequence;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(files.size());
    for (const auto& file : files)
        candidates.push_back({&file, readEntry(file.path), entrySequence(file.name).value_or(0)});
    // Sorting by the name's sequence gives unreadable files a place too. Names without a usable
    // number count as 0 and sink to the end, where they are the first to fall over the limit.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.nameSequence > b.nameSequence; });

    const double now = clock_->now();
    std::size_t failures = 0;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const auto& candidate = candidates[index];
        const bool unreadable = !candidate.entry;
        // Places are counted over all files, including those removed for another reason. With 51
        // files and an unreadable one at index 10, that one and the one at index 50 both go,
        // leaving 49.
        const bool overLimit = index >= maxEntries;
        // The boundary belongs to expired: an entry captured at 1000 goes at exactly 605800.
        const bool expired = candidate.entry && now - candidate.entry->capturedAt >= maxAge;
        if ((unreadable || overLimit || expired) && !moveToTrash(candidate.file->path))
            ++failures;
    }
    // Describes this pass alone, so a later pass without failures takes the warning back.
    setShowsPruneRetryWarning(failures > 0);
    bumpRevision();
}

void DictationHistoryStore::rearmExpiryTimer() {
    // Dropping the old wait first means that at most one is pending, and none when no entry has an
    // expiry ahead.
    expiryWait_.reset();
    const double now = clock_->now();
    std::optional<double> next;
    for (const auto& file : listEntryFiles()) {
        std::optional<double> captured;
        // A file that cannot be read falls back on the sequence in its name: 1700000000000000
        // stands for second 1700000000. Such a file is usually left from a failed move in the
        // prune, and its expiry gives it another try.
        if (const auto entry = readEntry(file.path))
            captured = entry->capturedAt;
        else if (const auto sequence = entrySequence(file.name))
            captured = static_cast<double>(*sequence) / 1'000'000.0;
        if (!captured)
            continue;
        const double expiry = *captured + maxAge;
        // Strictly later than now, which complements the test in prune. An expired entry whose
        // move failed sets no timer, so the store does not spin on it; the next record, activation
        // or other expiry tries again.
        if (expiry > now && (!next || expiry < *next))
            next = expiry;
    }
    if (!next)
        return;
    // The clock is read again because going through the files took time; if the expiry has passed
    // meanwhile, the wait is zero.
    const double delay = std::max(0.0, *next - clock_->now());
    // The wait belongs to this store: destroying the store or re-arming cancels it.
    expiryWait_ = expirySleep_(delay, [this] {
        // Queued because the pass resets expiryWait_. Run directly, it would destroy the timer
        // while that timer is still delivering its timeout signal.
        QMetaObject::invokeMethod(
            this, [this] { runRetentionPass(); }, Qt::QueuedConnection);
    });
}

// ---- mode and clearing ----

DictationHistorySweepResult
DictationHistoryStore::performSweep(const DictationHistorySweepGoal& goal) {
    DictationHistorySweepResult result;
    for (const auto& file : listEntryFiles()) {
        if (!isTargeted(file.name, goal))
            continue;
        if (moveToTrash(file.path))
            ++result.moved;
        else
            ++result.failed;
    }
    // A sweep that finds nothing to move converges as well, which lets a repeated sweep finish its
    // bookkeeping.
    result.converged = result.failed == 0;
    return result;
}

// Overwriting turningOff also abandons an unfinished turn-off, as the mode file is its sole
// record; entries not yet moved then stay. A pending clear marker is left in force.
bool DictationHistoryStore::enableHistory() {
    if (!writeMode(DictationHistoryMode::on()))
        return false;
    bumpRevision();
    return true;
}

bool DictationHistoryStore::beginDisableSweep() {
    // Written before any file moves: from here on record refuses new entries, and a process
    // stopped midway finds turningOff at its next start. If the write fails, no entry is touched.
    if (!writeMode(DictationHistoryMode::turningOff(clock_->now())))
        return false;
    bumpRevision();
    performDisableSweep();
    return true;
}

void DictationHistoryStore::performDisableSweep() {
    // A failed "off" write leaves turningOff; the next pass sweeps an empty folder and retries.
    if (performSweep(DictationHistorySweepGoal::disable()).converged)
        writeMode(DictationHistoryMode::off());
    bumpRevision();
}

bool DictationHistoryStore::requestDisable() {
    if (currentMode().kind == DictationHistoryMode::Kind::invalid)
        return false;
    return beginDisableSweep();
}

bool DictationHistoryStore::recoverFromInvalidModeByDisabling() {
    // The mode is not checked, so calling this with a readable mode turns history off and sweeps
    // the entries just the same.
    return beginDisableSweep();
}

// The entries are already gone here and just the marker can still fail. If it stays, the next pass
// repeats the clear with the same old moment, which spares newer entries, and tries to remove it
// again.
DictationHistorySweepOutcome
DictationHistoryStore::settleConvergedClear(const DictationHistorySweepResult& result) {
    if (clearPendingMarker()) {
        setPendingClearMarkerIOFailed(false);
        return DictationHistorySweepOutcome::completed(result);
    }
    setPendingClearMarkerIOFailed(true);
    return DictationHistorySweepOutcome::markerIOFailed(result);
}

DictationHistorySweepOutcome DictationHistoryStore::clearAll() {
    if (currentMode().kind == DictationHistoryMode::Kind::invalid)
        return DictationHistorySweepOutcome::refusedInvalidMode();
    // One reading serves both the sweep and the marker, so a retry aims at the same entries as
    // this first attempt.
    const double now = clock_->now();
    const auto result = performSweep(DictationHistorySweepGoal::clear(now));
    bumpRevision();
    if (result.converged)
        return settleConvergedClear(result);
    // Written only now: a process stopped mid-sweep leaves no marker behind.
    setPendingClearMarkerIOFailed(false);
    // Replaces an earlier marker. The new moment is normally the later one, so it covers the older
    // request too. The outcome is "completed" even though moves failed; callers have to look at
    // the counts in the result.
    if (writePendingSweepMarker(now))
        return DictationHistorySweepOutcome::completed(result);
    return DictationHistorySweepOutcome::markerIOFailed(result);
}

std::optional<DictationHistorySweepOutcome> DictationHistoryStore::retryPendingClear() {
    if (currentMode().kind == DictationHistoryMode::Kind::invalid)
        return DictationHistorySweepOutcome::refusedInvalidMode();
    const auto requestedAt = readPendingSweepMarker();
    if (!requestedAt) {
        setPendingClearMarkerIOFailed(false);
        return std::nullopt;
    }
    const auto result = performSweep(DictationHistorySweepGoal::clear(*requestedAt));
    bumpRevision();
    if (result.converged)
        return settleConvergedClear(result);
    // The marker keeps its original moment when moves fail again, so entries recorded since the
    // request are not drawn in by repeated tries.
    setPendingClearMarkerIOFailed(false);
    return DictationHistorySweepOutcome::completed(result);
}

void DictationHistoryStore::retryPendingSweeps() {
    const auto mode = currentMode();
    if (mode.kind == DictationHistoryMode::Kind::invalid)
        return;
    if (mode.kind == DictationHistoryMode::Kind::turningOff)
        performDisableSweep();
    // Runs after a turn-off as well: if that emptied the folder, the clear finds nothing and
    // merely removes its marker. The outcome is dropped here; a marker that could not be removed
    // shows in pendingClearMarkerIOFailed.
    retryPendingClear();
}

// A turn-off takes precedence over a marker because it covers all entries. The remaining count can
// be 0, when just the "off" write or the removal of the marker is outstanding.
std::optional<DictationHistoryPendingSweep> DictationHistoryStore::pendingSweep() const {
    if (currentMode().kind == DictationHistoryMode::Kind::turningOff)
        return DictationHistoryPendingSweep{.goal = DictationHistoryPendingSweep::Goal::disable,
                                            .remaining = listEntryFiles().size()};
    const auto requestedAt = readPendingSweepMarker();
    if (!requestedAt)
        return std::nullopt;
    const auto goal = DictationHistorySweepGoal::clear(*requestedAt);
    const auto files = listEntryFiles();
    const auto remaining = std::count_if(
        files.begin(), files.end(), [&](const auto& file) { return isTargeted(file.name, goal); });
    return DictationHistoryPendingSweep{.goal = DictationHistoryPendingSweep::Goal::clear,
                                        .remaining = static_cast<std::size_t>(remaining)};
}

// ---- observable fields ----

void DictationHistoryStore::bumpRevision() {
    // A change signal, not a count of changes: one record raises it at least twice, once itself
    // and once through prune.
    ++revision_;
    emit revisionChanged();
}

void DictationHistoryStore::setShowsPruneRetryWarning(bool value) {
    if (showsPruneRetryWarning_ == value)
        return;
    showsPruneRetryWarning_ = value;
    emit showsPruneRetryWarningChanged();
}

// Becomes true in settleConvergedClear alone, so it means that the entries were cleared but their
// marker is still there.
void DictationHistoryStore::setPendingClearMarkerIOFailed(bool value) {
    if (pendingClearMarkerIOFailed_ == value)
        return;
    pendingClearMarkerIOFailed_ = value;
    emit pendingClearMarkerIOFailedChanged();
}

} // namespace sorvel
