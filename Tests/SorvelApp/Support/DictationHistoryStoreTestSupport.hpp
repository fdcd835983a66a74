/*
 * Gives the history tests a store whose Trash moves, file writes, clock and expiry waits they
 * control, plus helpers that put entry files on disk in the store's own format. The callbacks
 * handed to the store read the fixture's members at each call, so a test can change a refusal or
 * the time while the store is alive. For that reason the fixture must outlive the stores it makes.
 * Seeding runs from writeEntry through entryJson to writeEntryFile, with one capture time giving
 * both the sequence and the stored date.
 */
#pragma once

#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelCore/Contracts/FixedClock.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SorvelCore/Platform/GioTrash.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TrashFolders.hpp"
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sorvel::test {

// 2026-12-14 00:00:00 UTC, seconds since 1970.
inline constexpr double historyTestNow = 1'797'206'400.0;

// The expiry waits a store asked for; the test fires them instead of waiting.
class ManualExpirySleep {
public:
    // One requested wait. Nothing runs on its own: a test calls fired itself, usually after moving
    // the clock.
    struct Wait {
        double seconds = 0;
        std::function<void()> fired;
        // Shared with the handle given to the store, so the flag can still be read here after that
        // handle is gone.
        std::shared_ptr<bool> cancelled;
    };

    DictationHistoryStore::ExpirySleep operation();
    // The wait that is still pending (the latest one not cancelled), or null.
    Wait* pending();

    // Cancelled waits stay in the list, which lets a test count how often the timer was armed.
    std::vector<Wait> waits;
};

// A store over the test's default history folder, the desktop Trash (GIO) with chosen file
// names refused, and a clock the test sets.
struct HistoryFixture {
    HistoryFixture();

    std::unique_ptr<DictationHistoryStore> makeStore();

    // Read when makeStore runs, so a test that wants another folder changes it first.
    std::filesystem::path folder;
    // Shared with the stores, so setting its date also moves the time for one already built.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(historyTestNow);
    ManualExpirySleep sleep;
    std::set<std::string> refusedTrashNames; // file names whose move fails
    // Counts refused moves as well as successful ones.
    int trashAttempts = 0;
    // While true, each write throws before it touches the disk, so earlier contents stay as they
    // were.
    bool failWrites = false;
};

namespace detail {

// Turns the handle's lifetime into a cancel signal: when the store drops or replaces its wait, the
// destructor sets the flag. It is a QObject because the expiry operation has to return one.
class CancelOnDestroy final : public QObject {
public:
    explicit CancelOnDestroy(std::shared_ptr<bool> flag) : flag_(std::move(flag)) {}
    ~CancelOnDestroy() override { *flag_ = true; }

private:
    std::shared_ptr<bool> flag_;
};

} // namespace detail

// Records the request instead of starting a timer. The returned function keeps a pointer to this
// object, which must therefore stay in place for as long as a store uses it.
inline DictationHistoryStore::ExpirySleep ManualExpirySleep::operation() {
    return [this](double seconds, std::function<void()> fired) -> std::unique_ptr<QObject> {
        auto cancelled = std::make_shared<bool>(false);
        waits.push_back({seconds, std::move(fired), cancelled});
        return std::make_unique<detail::CancelOnDestroy>(cancelled);
    };
}

// Searches from the newest wait back. The pointer leads into the vector and can dangle once
// another wait is added, so copy what is needed before firing.
inline ManualExpirySleep::Wait* ManualExpirySleep::pending() {
    for (auto it = waits.rbegin(); it != waits.rend(); ++it)
        if (!*it->cancelled)
            return &*it;
    return nullptr;
}

inline HistoryFixture::HistoryFixture()
    : folder(DictationHistoryStore::defaultHistoryDirectory()) {}

inline std::unique_ptr<DictationHistoryStore> HistoryFixture::makeStore() {
    return std::make_unique<DictationHistoryStore>(
        folder, DictationHistoryStore::Operations{
                    .trashMove =
                        [this](const std::filesystem::path& file) {
                            // Counted before the refusal check, so an attempt that throws is
                            // included.
                            ++trashAttempts;
                            // Compares the bare file name, so the same set can refuse entries and
                            // the pending-sweep.json marker.
                            if (refusedTrashNames.contains(file.filename().string()))
                                throw std::runtime_error("refused by the test");
                            GioTrash::moveToTrash(file);
                        },
                    .fileWrite =
                        [this](std::string_view bytes, const std::filesystem::path& file) {
                            if (failWrites)
                                throw std::runtime_error("write refused by the test");
                            atomicWriteFile(file, bytes);
                        },
                    .clock = clock,
                    .expirySleep = sleep.operation()});
}

// Creates the folder first, because some tests delete it or point to one that does not exist yet.
inline void writeEntryFile(const std::filesystem::path& folder, const std::string& name,
                           const std::string& json) {
    std::filesystem::create_directories(folder);
    writeTextFile(folder / name, json);
}

// Sequence and capture time are separate arguments, so a test can make them disagree with each
// other or with the file name. The date is stored with the 978307200 offset taken off.
inline std::string entryJson(std::uint64_t sequence, double capturedAtSince1970,
                             const std::string& text = "text",
                             const std::string& outcome = "pasted") {
    return nlohmann::json{{"sequence", sequence},
                          {"text", text},
                          {"capturedAt", capturedAtSince1970 - 978307200.0},
                          {"outcome", outcome}}
        .dump();
}

inline std::string writeEntry(const std::filesystem::path& folder, double capturedAtSince1970,
                              const std::string& text = "text") {
    // Seconds become whole microseconds, so 1797206390 gives 1797206390000000. The time must not
    // be negative, as converting a negative double to an unsigned type is undefined.
    const auto sequence = static_cast<std::uint64_t>(capturedAtSince1970 * 1'000'000.0);
    // Runs on through the whole process, so two entries with the same capture time still get
    // different names.
    static int counter = 0;
    char uuid[40];
    // The result has 36 characters plus the terminator, which fits the buffer as long as the
    // counter has at most twelve digits.
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", ++counter);
    const auto name = DictationHistoryStore::entryFileName(sequence, uuid);
    writeEntryFile(folder, name, entryJson(sequence, capturedAtSince1970, text));
    return name;
}

inline std::vector<std::string> fileNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // Passing an error code makes a missing folder an empty list instead of an exception.
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error))
        names.push_back(item.path().filename().string());
    // Directory order is unspecified, and sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace sorvel::test
