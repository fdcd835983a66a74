// Files dropped into a real watched folder become notes exactly once: the inotify monitor, the
// coordinator, the processor, the real ledger, the pipeline with a transcriber that reads the
// audio, the vault writer into a temporary vault and the Trash under the test's own XDG folders.

#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteTextSanitizer.hpp"
#include "SorvelCore/WatchFolder/FakeWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/InotifyWatchFolderMonitor.hpp"
#include "SorvelCore/WatchFolder/WatchFileReadLease.hpp"
#include "SorvelCore/WatchFolder/WatchFolderCoordinator.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sorvel;
using namespace sorvel::test;
using Kind = WatchFileOutcome::Kind;

namespace {

std::string describeImportProgress(const WatchFolderProgress& p) {
    return std::string("(") + (p.isProcessing ? "true" : "false") + ", " +
           p.currentFileName.value_or("-") + ", " + std::to_string(p.remaining) + ")";
}

// A coordinator over the scene with the live monitor, recording what it reports.
struct LiveImport {
    ImportScene& scene;
    double interval;
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<WatchFileOutcome> notes;
    std::vector<WatchFolderFailure> failures;
    WatchFolderCoordinator coordinator;

    explicit LiveImport(ImportScene& s, double stabilityIntervalSeconds = 0,
                        WatchFolderCoordinator::ReadLeaseProbe lease = WatchFileReadLease::tryTake,
                        double monitorLatencySeconds = InotifyWatchFolderMonitor::latencySeconds)
        : scene(s), interval(stabilityIntervalSeconds),
          coordinator(
              {.processor = s.processor(),
               .ledger = s.ledger,
               .monitor = std::make_shared<InotifyWatchFolderMonitor>(monitorLatencySeconds),
               .folder = [&s] { return std::optional(s.watch); },
               .isPaused = [] { return false; },
               .stabilityIntervalSeconds = stabilityIntervalSeconds,
               .takeReadLease = std::move(lease)}) {
        coordinator.setOnProgressChange([this](const WatchFolderProgress& p) {
            std::lock_guard lock(mutex);
            events.push_back("progress " + describeImportProgress(p));
        });
        coordinator.setBeforeProcessing([this] {
            std::lock_guard lock(mutex);
            events.push_back("before");
        });
        coordinator.setOnNoteProcessed([this](const WatchFileOutcome& o) {
            std::lock_guard lock(mutex);
            notes.push_back(o);
        });
        coordinator.setOnFailure([this](const WatchFolderFailure& f) {
            std::lock_guard lock(mutex);
            failures.push_back(f);
        });
        coordinator.startMonitoring();
    }

    std::vector<WatchFileOutcome> noteOutcomes() {
        std::lock_guard lock(mutex);
        return notes;
    }
    std::vector<std::string> loggedEvents() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<WatchFolderFailure> reportedFailures() {
        std::lock_guard lock(mutex);
        return failures;
    }
};

void touchDate(const std::filesystem::path& file, const std::string& date) {
    ASSERT_EQ(
        runCommand("touch -d " + shellQuoted(date) + " " + shellQuoted(file.string())).exitCode, 0);
}

TEST(WatchFolderImport, ThreeDroppedFilesBecomeThreeNotesOldestFirst) {
    ImportScene scene;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"gamma_notes.wav", "2026-03-01 10:30:00"},
        {"beta review.wav", "2026-03-01 10:20:00"},
        {"Alpha plan.wav", "2026-03-01 10:10:00"}};
    for (const auto& [name, date] : files) {
        writeToneWav(scene.watch / name);
        touchDate(scene.watch / name, date);
    }
    LiveImport live(scene);

    live.coordinator.scan();

    const auto events = live.loggedEvents();
    const std::vector<std::string> batch = {"progress (true, Alpha plan.wav, 2)",
                                            "before",
                                            "progress (true, beta review.wav, 1)",
                                            "before",
                                            "progress (true, gamma_notes.wav, 0)",
                                            "before",
                                            "progress (false, -, 0)"};
    ASSERT_GE(events.size(), batch.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 7), batch);
    // The Trash moves are changes too: any pass they cause finds nothing to do.
    for (std::size_t i = batch.size(); i < events.size(); ++i)
        EXPECT_EQ(events[i], "progress (false, -, 0)");

    const auto calls = scene.transcriber->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].audio.filename(), "Alpha plan.wav");
    EXPECT_EQ(calls[1].audio.filename(), "beta review.wav");
    EXPECT_EQ(calls[2].audio.filename(), "gamma_notes.wav");

    const auto outcomes = live.noteOutcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(scene.notes().size(), 3u);
    const std::vector<std::string> titles = {"Alpha plan", "Beta review", "Gamma notes"};
    const std::vector<std::string> names = {"Alpha plan.wav", "beta review.wav", "gamma_notes.wav"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(outcomes[i].kind, Kind::processed) << outcomes[i].description();
        const auto note = readTextFile(outcomes[i].noteURL);
        EXPECT_NE(note.find("\n# Voice note: " + titles[i] + "\n"), std::string::npos) << note;
        EXPECT_TRUE(ImportScene::trashed(names[i]));
        const auto record = scene.ledger->entry(scene.watch / names[i]);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, WatchLedgerState::done);
        EXPECT_EQ(record->planned, outcomes[i].noteURL.filename().string());
    }
    EXPECT_TRUE(visibleNames(scene.watch).empty());
    EXPECT_FALSE(live.coordinator.lastFailure());
}

TEST(WatchFolderImport, AFileStillBeingWrittenIsImportedOnceAfterItStopsChanging) {
    ImportScene scene;
    const auto source = scene.base / "long.wav";
    writeFloatWav(source, 16000, {std::vector<float>(16000 * 4, 0.2f)});
    const auto size = std::filesystem::file_size(source);
    const auto chunk = size / 17 + 1;
    const auto target = scene.watch / "dictation.wav";
    LiveImport live(scene, 0.6);

    // Seventeen chunks, 0.3 s apart: about five seconds of a growing file.
    ChildProcess writer("for i in $(seq 0 16); do dd if=" + shellQuoted(source.string()) +
                        " of=" + shellQuoted(target.string()) + " bs=" + std::to_string(chunk) +
                        " skip=$i count=1 oflag=append conv=notrunc status=none; sleep 0.3; done");
    std::atomic<bool> writerDoneAtTranscription = false;
    scene.transcriber->during = [&](const std::filesystem::path&) {
        writerDoneAtTranscription = !writer.running();
    };

    ASSERT_TRUE(waitUntil([&] { return !live.noteOutcomes().empty(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return !writer.running(); }));
    // It rests a few intervals after its note before it leaves the folder.
    ASSERT_TRUE(waitUntil([&] {
        const auto record = scene.ledger->entry(target);
        return record && record->state == WatchLedgerState::done;
    }));

    const auto calls = scene.transcriber->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sizeBytes, size);
    EXPECT_TRUE(writerDoneAtTranscription.load());
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_EQ(scene.ledger->entry(target)->state, WatchLedgerState::done);
    EXPECT_FALSE(std::filesystem::exists(target));
}

// The bytes of an mp3 of a steady tone, `seconds` long, made at `file`; empty when it could not
// be made.
std::string toneMp3(const std::filesystem::path& file, int seconds) {
    if (runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=" +
                   std::to_string(seconds) + ":sample_rate=16000 -c:a libmp3lame -b:a 32k -f mp3 " +
                   shellQuoted(file.string()))
            .exitCode != 0)
        return {};
    return readTextFile(file);
}

// The mp3 with an ID3v1 tag naming `title` after its audio: memos of other titles are other
// recordings, as real ones are, while they sound alike.
std::string taggedMp3(const std::string& mp3, const std::string& title) {
    std::string tag = "TAG" + title.substr(0, 30);
    tag.resize(128, '\0');
    return mp3 + tag;
}

TEST(WatchFolderImport, ACopyThatPausesIsImportedOnceWholeAfterItsWriterCloses) {
    // A copy from a phone, a share or a stalling stick writes in bursts and keeps its descriptor
    // open in between. A pause longer than the stability interval must not pass for the end:
    // the file becomes one note of all its audio, and the Trash gets the bytes that were read.
    constexpr double interval = 0.2;
    ImportScene scene;
    const auto source = toneMp3(scene.base / "source.mp3", 6);
    ASSERT_FALSE(source.empty());
    LiveImport live(scene, interval);

    for (const double pauseInIntervals : {0.5, 2.0, 5.0}) {
        SCOPED_TRACE(pauseInIntervals);
        const std::string name =
            "copy " + std::to_string(static_cast<int>(pauseInIntervals * 10)) + ".mp3";
        const auto target = scene.watch / name;
        const auto bytes = taggedMp3(source, name);
        const auto notesBefore = live.noteOutcomes().size();
        const auto callsBefore = scene.transcriber->calls().size();

        std::atomic<bool> written = true;
        std::thread writer([&] {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                written = false;
                return;
            }
            constexpr std::size_t parts = 4;
            const std::size_t part = bytes.size() / parts + 1;
            for (std::size_t offset = 0; offset < bytes.size(); offset += part) {
                if (offset > 0)
                    std::this_thread::sleep_for(
                        std::chrono::duration<double>(pauseInIntervals * interval));
                const auto count = std::min(part, bytes.size() - offset);
                if (::write(fd, bytes.data() + offset, count) != static_cast<ssize_t>(count))
                    written = false;
            }
            ::close(fd);
        });
        writer.join();
        ASSERT_TRUE(written.load());

        ASSERT_TRUE(waitUntil([&] {
            const auto record = scene.ledger->entry(target);
            return record && record->state == WatchLedgerState::done &&
                   live.noteOutcomes().size() > notesBefore;
        }));

        const auto calls = scene.transcriber->calls();
        ASSERT_EQ(calls.size(), callsBefore + 1);
        EXPECT_EQ(calls.back().sizeBytes, bytes.size());
        const auto outcomes = live.noteOutcomes();
        ASSERT_EQ(outcomes.size(), notesBefore + 1);
        EXPECT_EQ(outcomes.back().kind, Kind::processed) << outcomes.back().description();
        EXPECT_EQ(scene.notes().size(), notesBefore + 1);
        EXPECT_FALSE(std::filesystem::exists(target));
        ASSERT_TRUE(ImportScene::trashed(name));
        EXPECT_EQ(readTextFile(trashFilesFolder() / name), bytes);
    }
    EXPECT_TRUE(live.reportedFailures().empty());
}

namespace {

// The account of files written by another user.
constexpr uid_t nobody = 65534;

// Drops CAP_LEASE from the calling thread, which the threads it starts afterwards inherit:
// a read lease on a file of another owner is then refused, as for an ordinary user.
bool withoutLeaseCapability() {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const auto bit = 1u << (CAP_LEASE % 32);
    data[CAP_LEASE / 32].effective &= ~bit;
    data[CAP_LEASE / 32].permitted &= ~bit;
    data[CAP_LEASE / 32].inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

TEST(WatchFolderImport, APausingWriterGivesOneNoteOfTheWholeFileAndOneTrashMove) {
    // Writers that pause longer than the stability interval: one that keeps its descriptor open
    // (a phone, a share), and one that opens, appends and closes for every part (a resumed
    // download, a shell's ">>"), each where the kernel grants the read lease and where it
    // refuses it (another user's file). Every memo must become one note of all its audio, and
    // the Trash must get the whole file once: never a part, never a second piece.
    constexpr double interval = 0.2;
    enum class Writer { keepsDescriptorOpen, reopensForEachPart };
    struct Row {
        Writer writer;
        bool leaseRefused;
        double pauseInIntervals;
    };
    std::vector<Row> rows;
    for (const auto writer : {Writer::keepsDescriptorOpen, Writer::reopensForEachPart})
        for (const bool refused : {false, true})
            for (const double pause : {2.0, 5.0})
                rows.push_back({writer, refused, pause});

    ImportScene scene;
    const auto source = toneMp3(scene.base / "source.mp3", 4);
    ASSERT_FALSE(source.empty());
    // As root, the rows without a lease are real: their files belong to another account and
    // this process (its threads yet to come included) gives up the right to lease any file it
    // does not own, so the kernel refuses the processor too. Elsewhere the refusal is simulated
    // for the coordinator alone.
    const bool otherOwner = ::geteuid() == 0 && withoutLeaseCapability();
    if (otherOwner) {
        const auto probe = scene.base / "probe.mp3";
        writeTextFile(probe, "ID3");
        ASSERT_EQ(::chown(probe.c_str(), nobody, nobody), 0);
        const auto attempt = WatchFileReadLease::tryTake(probe);
        ASSERT_TRUE(std::holds_alternative<WatchFileReadLease::Unsupported>(attempt));
        EXPECT_EQ(std::get<WatchFileReadLease::Unsupported>(attempt).error, EACCES);
    }
    const auto nameOf = [](std::size_t index) { return "memo " + std::to_string(index) + ".mp3"; };
    std::set<std::filesystem::path> refused;
    for (std::size_t index = 0; index < rows.size(); ++index)
        if (rows[index].leaseRefused)
            refused.insert(scene.watch / nameOf(index));
    LiveImport live(
        scene, interval,
        [&](const std::filesystem::path& file) -> WatchFileReadLease::Attempt {
            if (refused.contains(file))
                return WatchFileReadLease::Unsupported{EACCES};
            return WatchFileReadLease::tryTake(file);
        },
        interval / 2);

    // All rows at once: the coordinator takes their files one at a time, as it would a folder
    // that several copies fill.
    std::vector<char> written(rows.size(), 1);
    std::vector<std::thread> writers;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        writers.emplace_back([&, index] {
            const auto& row = rows[index];
            const auto target = scene.watch / nameOf(index);
            const auto bytes = taggedMp3(source, nameOf(index));
            constexpr std::size_t parts = 4;
            const std::size_t part = bytes.size() / parts + 1;
            int fd = -1;
            for (std::size_t offset = 0; offset < bytes.size(); offset += part) {
                if (offset > 0)
                    std::this_thread::sleep_for(
                        std::chrono::duration<double>(row.pauseInIntervals * interval));
                if (fd < 0) {
                    fd = ::open(target.c_str(),
                                O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : O_APPEND),
                                0644);
                    if (fd >= 0 && offset == 0 && otherOwner && row.leaseRefused &&
                        ::fchown(fd, nobody, nobody) != 0)
                        written[index] = 0;
                }
                const auto count = std::min(part, bytes.size() - offset);
                if (fd < 0 ||
                    ::write(fd, bytes.data() + offset, count) != static_cast<ssize_t>(count))
                    written[index] = 0;
                if (row.writer == Writer::reopensForEachPart && fd >= 0) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0)
                ::close(fd);
        });
    }
    for (auto& writer : writers)
        writer.join();

    ASSERT_TRUE(waitUntil([&] {
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const auto target = scene.watch / nameOf(index);
            const auto record = scene.ledger->entry(target);
            if (!record || record->state != WatchLedgerState::done ||
                std::filesystem::exists(target))
                return false;
        }
        return true;
    }));

    const auto notes = scene.notes();
    const auto calls = scene.transcriber->calls();
    const auto trashed = visibleNames(trashFilesFolder());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        const bool reopens = row.writer == Writer::reopensForEachPart;
        SCOPED_TRACE(std::string(reopens ? "reopens" : "keeps open") +
                     (row.leaseRefused ? ", no lease, " : ", lease, ") +
                     std::to_string(row.pauseInIntervals) + " intervals");
        const auto name = nameOf(index);
        const auto target = scene.watch / name;
        EXPECT_TRUE(written[index]);

        const auto slug = "-memo-" + std::to_string(index) + ".md";
        EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                                [&](const std::string& note) { return note.ends_with(slug); }),
                  1)
            << testing::PrintToString(notes);
        std::vector<std::uintmax_t> heard;
        for (const auto& call : calls)
            if (call.audio == target)
                heard.push_back(call.sizeBytes);
        ASSERT_FALSE(heard.empty());
        const auto bytes = taggedMp3(source, nameOf(index));
        EXPECT_EQ(heard.back(), bytes.size()) << "the note is of the last import";
        // A writer that holds the file is seen, with or without the lease: nothing of it is
        // heard before it closes.
        if (!reopens) {
            EXPECT_EQ(heard.size(), 1u) << testing::PrintToString(heard);
        }
        std::vector<std::string> trashedPieces;
        for (const auto& entry : trashed)
            if (entry.starts_with(target.stem().string() + "."))
                trashedPieces.push_back(entry);
        EXPECT_EQ(trashedPieces, std::vector<std::string>{name});
        EXPECT_TRUE(readTextFile(trashFilesFolder() / name) == bytes) << "not the whole file";
    }
    EXPECT_TRUE(live.reportedFailures().empty());
}

TEST(WatchFolderImport, AQuitWhileAMemoIsStillAddedToMovesNoPartAndTheNextStartMakesOneWholeNote) {
    // A recorder adds to its memo in three parts, closing it in between, with pauses of three
    // intervals. The application quits the moment its first note of the memo is written; the
    // recorder writes whatever it has left, and the next start imports the folder. Time is a
    // manual clock (interval 10 s) that the recorder's parts follow.
    ImportScene scene;
    const auto bytes = toneMp3(scene.base / "source.mp3", 3);
    ASSERT_FALSE(bytes.empty());
    const auto memo = scene.watch / "memo.mp3";
    const std::size_t part = bytes.size() / 3 + 1;
    std::size_t writtenBytes = 0;
    const auto writePart = [&] {
        const auto count = std::min(part, bytes.size() - writtenBytes);
        std::ofstream(memo, std::ios::binary | std::ios::app)
            << std::string_view(bytes).substr(writtenBytes, count);
        writtenBytes += count;
    };
    writePart();
    std::map<long, bool> partsAt = {{30, true}, {60, true}};
    std::chrono::nanoseconds now{0};
    const auto coordinatorConfiguration = [&] {
        return WatchFolderCoordinator::Configuration{
            .processor = scene.processor(),
            .ledger = scene.ledger,
            .monitor = std::make_shared<FakeWatchFolderMonitor>(),
            .folder = [&] { return std::optional(scene.watch); },
            .isPaused = [] { return false; },
            .stabilityIntervalSeconds = 10,
            .sleep =
                [&](std::chrono::nanoseconds d, std::stop_token) {
                    now += d;
                    const auto due = partsAt.find(now.count() / 1'000'000'000);
                    if (due != partsAt.end()) {
                        partsAt.erase(due);
                        writePart();
                    }
                },
            .clock = [&] { return now; }};
    };
    {
        WatchFolderCoordinator running(coordinatorConfiguration());
        scene.runnerSink = [&](const std::string& line) {
            if (line.find("] Note written: ") != std::string::npos)
                running.requestStop();
        };
        running.scan();
    }
    // The recorder goes on after the quit with what it has left.
    scene.runnerSink = {};
    while (writtenBytes < bytes.size())
        writePart();
    WatchFolderCoordinator restarted(coordinatorConfiguration());
    restarted.scan();

    EXPECT_EQ(scene.notes().size(), 1u) << testing::PrintToString(scene.notes());
    const auto calls = scene.transcriber->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().sizeBytes, bytes.size()) << "the note is not of the whole memo";
    EXPECT_EQ(trashedCopies(bytes), 1u) << "the whole memo is not in the Trash";
    EXPECT_TRUE(visibleNames(scene.watch).empty())
        << testing::PrintToString(visibleNames(scene.watch));
}

TEST(WatchFolderImport, ARecordingRenamedOverANotedMemoOfTheSameNameKeepsBoth) {
    // A recorder or sync tool reuses the name of a memo whose note was just reported: the first
    // recording must already be safe in the Trash, and the second gets a note of its own.
    ImportScene scene;
    const auto memo = scene.watch / "memo.wav";
    writeToneWav(scene.base / "first.wav");
    const auto first = readTextFile(scene.base / "first.wav");
    writeFloatWav(scene.base / "second.wav", 16000, {std::vector<float>(32000, 0.2f)});
    const auto second = readTextFile(scene.base / "second.wav");
    LiveImport live(scene, 0.2);
    std::filesystem::copy_file(scene.base / "first.wav", memo); // written in place

    ASSERT_TRUE(waitUntil([&] { return live.noteOutcomes().size() == 1; }));
    std::filesystem::rename(scene.base / "second.wav", memo);
    ASSERT_TRUE(waitUntil([&] {
        const auto record = scene.ledger->entry(memo);
        return live.noteOutcomes().size() == 2 && trashedCopies(second) == 1 &&
               !std::filesystem::exists(memo) && record && record->state == WatchLedgerState::done;
    }));

    EXPECT_EQ(trashedCopies(first), 1u) << "the first recording is lost";
    EXPECT_EQ(scene.notes().size(), 2u) << testing::PrintToString(scene.notes());
    EXPECT_TRUE(live.reportedFailures().empty());
}

TEST(WatchFolderImport, FilesThatGrowUnlikeAPlainAppendGiveOneNoteOfTheWholeRecording) {
    // Recorders that close the file between parts, pausing 2.5 intervals, each in a thread of
    // its own: an m4a whose index comes last (it cannot be opened until it is whole), a WAV
    // whose header sizes stay zero until the end, when they are written over the start, and an
    // Ogg Opus recorder that starts a new chained stream on resume, its headers first (until
    // its audio follows, the file does not decode). Each must become one note of the whole
    // recording; nothing is set aside as failed.
    constexpr double interval = 0.2;
    ImportScene scene;
    writeToneM4A(scene.base / "source.m4a");
    writeToneWav(scene.base / "source.wav");
    writeToneOpus(scene.base / "first.opus");
    writeToneOpus(scene.base / "second.opus");
    struct Row {
        std::string name;
        std::string bytes;
        // Where each part after the first begins; empty for four equal parts.
        std::vector<std::size_t> partStarts;
        // Written over the start once every part is there; empty for none.
        std::string finalHeader;
        // What the file holds once the writer is done, and how long it plays.
        std::string whole;
        double seconds;
    };
    std::vector<Row> rows;
    {
        const auto m4a = readTextFile(scene.base / "source.m4a");
        rows.push_back({"index at the end.m4a", m4a, {}, {}, m4a, 1.0});
    }
    {
        const auto wav = readTextFile(scene.base / "source.wav");
        const auto data = wav.find("data");
        ASSERT_NE(data, std::string::npos);
        auto unsized = wav;
        std::fill_n(unsized.begin() + 4, 4, '\0');
        std::fill_n(unsized.begin() + static_cast<std::ptrdiff_t>(data) + 4, 4, '\0');
        rows.push_back({"sizes at the end.wav", unsized, {}, wav.substr(0, data + 8), wav, 1.0});
    }
    {
        const auto first = readTextFile(scene.base / "first.opus");
        const auto second = readTextFile(scene.base / "second.opus");
        const std::size_t audioPage = oggAudioStart(second);
        ASSERT_NE(audioPage, std::string::npos);
        rows.push_back({"resumed.ogg",
                        first + second,
                        {first.size(), first.size() + audioPage},
                        {},
                        first + second,
                        2.0});
    }
    std::mutex mutex;
    // What the transcriber heard, by the file it was given.
    std::map<std::filesystem::path, std::vector<std::optional<double>>> heardSeconds;
    scene.transcriber->during = [&](const std::filesystem::path& audio) {
        const auto seconds = WatchFileProcessor::readAudioDuration(audio);
        std::lock_guard lock(mutex);
        heardSeconds[audio].push_back(seconds);
    };
    LiveImport live(scene, interval, WatchFileReadLease::tryTake, interval / 2);

    std::vector<std::thread> writers;
    std::vector<char> written(rows.size(), 1);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        writers.emplace_back([&, index] {
            const auto& row = rows[index];
            const auto target = scene.watch / row.name;
            auto starts = row.partStarts;
            if (starts.empty())
                for (std::size_t part = row.bytes.size() / 4 + 1, at = part; at < row.bytes.size();
                     at += part)
                    starts.push_back(at);
            starts.push_back(row.bytes.size());
            std::size_t offset = 0;
            for (const auto end : starts) {
                if (offset > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double>(2.5 * interval));
                const int fd =
                    ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                const auto count = end - offset;
                if (fd < 0 ||
                    ::write(fd, row.bytes.data() + offset, count) != static_cast<ssize_t>(count))
                    written[index] = 0;
                if (fd >= 0)
                    ::close(fd);
                offset = end;
            }
            if (row.finalHeader.empty())
                return;
            const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::pwrite(fd, row.finalHeader.data(), row.finalHeader.size(), 0) !=
                              static_cast<ssize_t>(row.finalHeader.size()))
                written[index] = 0;
            if (fd >= 0)
                ::close(fd);
        });
    }
    for (auto& writer : writers)
        writer.join();

    ASSERT_TRUE(waitUntil([&] {
        for (const auto& row : rows) {
            const auto record = scene.ledger->entry(scene.watch / row.name);
            if (!record || (record->state != WatchLedgerState::done &&
                            record->state != WatchLedgerState::failed))
                return false;
        }
        return true;
    }));

    const auto notes = scene.notes();
    const auto calls = scene.transcriber->calls();
    std::lock_guard lock(mutex);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(written[index]);
        const auto target = scene.watch / row.name;
        // Ogg Opus is heard through a scratch file of its own, outside the watch folder.
        const bool decoded = target.extension() == ".ogg";
        std::vector<std::uintmax_t> heardBytes;
        std::vector<std::optional<double>> seconds;
        for (const auto& call : calls) {
            if (decoded ? call.audio.parent_path() == scene.watch : call.audio != target)
                continue;
            heardBytes.push_back(call.sizeBytes);
            const auto& heard = heardSeconds[call.audio];
            seconds.insert(seconds.end(), heard.begin(), heard.end());
        }
        if (!decoded) {
            EXPECT_EQ(heardBytes, std::vector<std::uintmax_t>{row.whole.size()})
                << "not one whole import";
        }
        ASSERT_EQ(seconds.size(), 1u) << "not one import";
        ASSERT_TRUE(seconds.front()) << "what was heard does not open as audio";
        EXPECT_NEAR(*seconds.front(), row.seconds, 0.1) << "not the whole recording";
        EXPECT_EQ(scene.ledger->entry(target)->state, WatchLedgerState::done);
        EXPECT_EQ(trashedCopies(row.whole), 1u) << "the whole recording is not in the Trash once";
    }
    EXPECT_EQ(notes.size(), rows.size()) << testing::PrintToString(notes);
    EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed"));
    EXPECT_TRUE(live.reportedFailures().empty());
}

TEST(WatchFolderImport, EveryFileLeavesWithItsNoteAndOneWrittenInPlaceRestsBeforeItsImport) {
    // A finished download is renamed into place, and a file untouched for long rests no more; a
    // copy just written in place may be a writer that closes between parts, so it rests before
    // its import. Each leaves for the Trash with its note.
    constexpr double interval = 0.2;
    ImportScene scene;
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> heardAt;
    scene.transcriber->during = [&](const std::filesystem::path& audio) {
        std::lock_guard lock(mutex);
        heardAt[audio.stem().string()] = std::chrono::steady_clock::now();
    };
    // Declared before the import so that a note handler still running when a check fails
    // never writes into a map already gone.
    std::map<std::string, bool> presentAtItsNote;
    LiveImport live(scene, interval);
    live.coordinator.setOnNoteProcessed([&](const WatchFileOutcome& outcome) {
        const auto name = outcome.noteURL.stem().string();
        std::lock_guard lock(mutex);
        for (const auto* source : {"renamed", "written", "old"})
            if (name.ends_with(source))
                presentAtItsNote[source] =
                    std::filesystem::exists(scene.watch / (std::string(source) + ".wav"));
    });
    writeToneWav(scene.base / "renamed.wav");
    std::filesystem::rename(scene.base / "renamed.wav", scene.watch / "renamed.wav");
    const auto writtenAt = std::chrono::steady_clock::now();
    writeToneWav(scene.watch / "written.wav");
    writeToneWav(scene.watch / "old.wav");
    touchDate(scene.watch / "old.wav", "2026-03-01 10:00:00");

    // The ledger says "done" before the note handler runs, so the wait is for both.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto* name : {"renamed.wav", "written.wav", "old.wav"}) {
            const auto record = scene.ledger->entry(scene.watch / name);
            if (!record || record->state != WatchLedgerState::done)
                return false;
        }
        std::lock_guard lock(mutex);
        return presentAtItsNote.size() == 3;
    }));

    std::lock_guard lock(mutex);
    EXPECT_EQ(presentAtItsNote, (std::map<std::string, bool>{
                                    {"old", false}, {"renamed", false}, {"written", false}}));
    ASSERT_TRUE(heardAt.contains("written"));
    EXPECT_GE(heardAt["written"] - writtenAt,
              std::chrono::duration<double>(interval * WatchFolderCoordinator::restIntervals));
    for (const auto* name : {"renamed.wav", "written.wav", "old.wav"})
        EXPECT_TRUE(ImportScene::trashed(name)) << name;
    EXPECT_EQ(scene.notes().size(), 3u);
}

TEST(WatchFolderImport, WhatTheUserDoesOnceTheNoteIsWrittenNeverBringsTheMemoBack) {
    // The moment a memo copied in place has its note, its user renames the note (as a title
    // edit does), moves it into a folder, deletes it, switches the output folder, or renames the
    // memo. The memo is not heard again and no second note appears, now or at a later pass; its
    // audio is in the Trash once.
    enum class Act { renameNote, moveNoteIntoFolder, deleteNote, switchOutputFolder, renameMemo };
    struct Row {
        const char* name;
        Act act;
    };
    for (const Row& row : {Row{"note renamed", Act::renameNote},
                           Row{"note moved into a folder", Act::moveNoteIntoFolder},
                           Row{"note deleted", Act::deleteNote},
                           Row{"output folder switched", Act::switchOutputFolder},
                           Row{"memo renamed", Act::renameMemo}}) {
        SCOPED_TRACE(row.name);
        ImportScene scene;
        const auto memo = scene.watch / "memo.wav";
        const auto renamedMemo = scene.watch / "memo from Tuesday.wav";
        writeToneWav(scene.base / "memo.wav");
        const auto bytes = readTextFile(scene.base / "memo.wav");
        const auto trashedBefore = trashedCopies(bytes);
        std::mutex mutex;
        std::optional<std::string> written;
        scene.runnerSink = [&](const std::string& line) {
            static const std::string said = "] Note written: ";
            const auto at = line.find(said);
            if (at == std::string::npos)
                return;
            std::lock_guard lock(mutex);
            if (written)
                return; // only the first note is the user's to act on
            const std::filesystem::path note = line.substr(at + said.size());
            written = note.filename().string();
            switch (row.act) {
            case Act::renameNote:
                std::filesystem::rename(note, scene.vault / "Plants.md");
                break;
            case Act::moveNoteIntoFolder:
                std::filesystem::create_directory(scene.vault / "Garden");
                std::filesystem::rename(note, scene.vault / "Garden" / note.filename());
                break;
            case Act::deleteNote:
                std::filesystem::remove(note);
                break;
            case Act::switchOutputFolder:
                std::filesystem::create_directory(scene.vault / "Inbox");
                scene.destination = scene.vault / "Inbox";
                break;
            case Act::renameMemo:
                std::filesystem::rename(memo, renamedMemo);
                break;
            }
        };
        LiveImport live(scene, 0.2);
        // Written in place, as a copy into the folder is.
        writeToneWav(memo);

        ASSERT_TRUE(waitUntil([&] {
            return !std::filesystem::exists(memo) && !std::filesystem::exists(renamedMemo) &&
                   trashedCopies(bytes) > trashedBefore;
        }));
        // A later pass, as a change in the folder or a restart brings, finds nothing to do.
        live.coordinator.scan();
        LiveImport restarted(scene, 0.2);
        restarted.coordinator.scan();

        std::lock_guard lock(mutex);
        ASSERT_TRUE(written);
        std::vector<std::string> expected;
        switch (row.act) {
        case Act::renameNote:
            expected = {"Plants.md"};
            break;
        case Act::moveNoteIntoFolder:
            expected = {"Garden"};
            EXPECT_EQ(visibleNames(scene.vault / "Garden"), std::vector<std::string>{*written});
            break;
        case Act::deleteNote:
            break;
        case Act::switchOutputFolder:
            expected = {*written, "Inbox"};
            std::sort(expected.begin(), expected.end());
            EXPECT_TRUE(visibleNames(scene.vault / "Inbox").empty());
            break;
        case Act::renameMemo:
            expected = {*written};
            break;
        }
        EXPECT_EQ(visibleNames(scene.vault), expected);
        EXPECT_EQ(scene.transcriber->calls().size(), 1u);
        EXPECT_EQ(trashedCopies(bytes), trashedBefore + 1);
        EXPECT_TRUE(visibleNames(scene.watch).empty())
            << testing::PrintToString(visibleNames(scene.watch));
        EXPECT_TRUE(live.reportedFailures().empty());
        EXPECT_TRUE(restarted.reportedFailures().empty());
        EXPECT_TRUE(restarted.noteOutcomes().empty());
    }
}

TEST(WatchFolderImport, OutcomesOfAMixedFolderAreReportedAndFailedFilesStayAside) {
    ImportScene scene;
    writeTextFile(scene.watch / "x.m4a", "garbage");
    touchDate(scene.watch / "x.m4a", "2026-03-01 10:00:00");
    writeToneWav(scene.watch / "quiet.wav", true);
    touchDate(scene.watch / "quiet.wav", "2026-03-01 10:01:00");
    writeToneOpus(scene.watch / "voice.opus");
    touchDate(scene.watch / "voice.opus", "2026-03-01 10:02:00");
    LiveImport live(scene);

    live.coordinator.scan();

    const auto failures = live.reportedFailures();
    ASSERT_EQ(failures.size(), 2u);
    // Each told with its own reason, the one its sidecar gives.
    EXPECT_EQ(failures[0].file, scene.watch / "failed" / "x.m4a");
    EXPECT_EQ(failures[0].reason, scene.ledger->entry(scene.watch / "x.m4a")->reason);
    EXPECT_EQ(failures[0].reason.rfind("Could not open audio file x.m4a: ", 0), 0u)
        << failures[0].reason;
    EXPECT_EQ(failures[1], (WatchFolderFailure{scene.watch / "failed" / "quiet.wav",
                                               "No transcript could be produced"}));
    EXPECT_EQ(live.coordinator.lastFailure(), failures[1]);
    const auto outcomes = live.noteOutcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, Kind::processed);
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_EQ(visibleNames(scene.watch), std::vector<std::string>{"failed"});

    // Another garbage file of the same name goes beside the first; nothing in failed/ is
    // offered again.
    writeTextFile(scene.watch / "x.m4a", "more garbage");
    live.coordinator.scan();
    EXPECT_EQ(visibleNames(scene.watch / "failed"),
              (std::vector<std::string>{"quiet.wav", "quiet.wav.error.txt", "x-2.m4a",
                                        "x-2.m4a.error.txt", "x.m4a", "x.m4a.error.txt"}));
    EXPECT_EQ(scene.transcriber->calls().size(), 2u);
}

TEST(WatchFolderImport, WithoutAVaultTheFileIsToldAsWaitingNotFailedAndBecomesANoteOnceOneIs) {
    ImportScene scene;
    const auto vault = *scene.destination;
    scene.destination.reset();
    writeToneWav(scene.watch / "memo.wav");
    LiveImport live(scene);

    live.coordinator.scan();
    live.coordinator.scan();

    // Waiting, on every scan: no failure to tell.
    EXPECT_EQ(live.reportedFailures(), std::vector<WatchFolderFailure>{});
    EXPECT_EQ(live.coordinator.lastFailure(), std::nullopt);
    EXPECT_FALSE(live.coordinator.progress().isProcessing);
    EXPECT_EQ(live.coordinator.progress().awaitingVault, 1);
    EXPECT_TRUE(std::filesystem::exists(scene.watch / "memo.wav"));
    EXPECT_EQ(scene.ledger->entry(scene.watch / "memo.wav")->state, WatchLedgerState::discovered);

    scene.destination = vault;
    live.coordinator.scan();

    EXPECT_EQ(live.reportedFailures(), std::vector<WatchFolderFailure>{});
    ASSERT_EQ(live.noteOutcomes().size(), 1u);
    EXPECT_EQ(live.noteOutcomes()[0].kind, Kind::processed);
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_EQ(live.coordinator.progress(), WatchFolderProgress::idle());
    EXPECT_FALSE(std::filesystem::exists(scene.watch / "memo.wav"));
}

TEST(WatchFolderImport, HostileNamesEachBecomeOneNoteAndAWellFormedRecord) {
    ImportScene scene;
    const std::vector<std::string> names = {"-rf.m4a",
                                            "line\nfeed.m4a",
                                            "bad\xff"
                                            "byte.m4a",
                                            "[[x]] #tag.m4a",
                                            std::string(251, 'a') + ".m4a",
                                            "e\xcc\x81t\xcc\x81\xc3\xa9.m4a"};
    // Each its own recording: the very same bytes under two names would be one memo.
    for (const auto& name : names)
        writeToneM4A(scene.watch / name);
    LiveImport live(scene);

    live.coordinator.scan();

    for (const auto& failure : live.reportedFailures())
        ADD_FAILURE() << failure.file << ": " << failure.reason;
    const auto outcomes = live.noteOutcomes();
    EXPECT_EQ(outcomes.size(), names.size());
    for (const auto& o : outcomes)
        EXPECT_EQ(o.kind, Kind::processed) << o.description();
    EXPECT_EQ(scene.notes().size(), names.size());
    for (const auto& name : names) {
        SCOPED_TRACE(UnicodeText::repaired(name));
        const auto file = scene.watch / name;
        // Also the name of 255 bytes, which leaves no room for "<name>.trashinfo": it goes to
        // the Trash under a shorter name.
        EXPECT_FALSE(std::filesystem::exists(file));
        const auto recordFile =
            scene.ledger->baseDirectory() / (WatchFolderLedger::pathKey(file) + ".json");
        const auto json = nlohmann::json::parse(readTextFile(recordFile), nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << readTextFile(recordFile);
        EXPECT_EQ(json.value("state", ""), "done");
        const auto planned = json.value("planned", "");
        ASSERT_TRUE(std::filesystem::exists(scene.vault / planned)) << planned;
        const auto note = readTextFile(scene.vault / planned);
        EXPECT_TRUE(UnicodeText::isValidUTF8(note));
        // The name, repaired, is the note's source file.
        EXPECT_NE(note.find("**Source file:** " +
                            NoteTextSanitizer::sanitizeBodyText(UnicodeText::repaired(name))),
                  std::string::npos)
            << note;
    }
    // Another scan finds nothing left to do.
    live.coordinator.scan();
    EXPECT_EQ(scene.notes().size(), names.size());
    EXPECT_EQ(live.noteOutcomes().size(), names.size());
    EXPECT_TRUE(visibleNames(scene.watch).empty());
    // File operations kept the raw bytes.
    EXPECT_TRUE(std::filesystem::exists(trashFilesFolder() / ("bad\xff"
                                                              "byte.m4a")));
}

// Where the child process is killed, in the order of the durable steps.
enum class KillPoint {
    afterPlanned,     // the name is planned and recorded; no note anywhere
    afterQueueing,    // the vault is unreachable and the note went to the queue
    afterWrite,       // the note is in the vault; the ledger still says "planned"
    afterNoteWritten, // "noteWritten" is recorded; the source is still here
    duringTrashMove,  // the Trash's info file exists; the source did not move yet
};

[[noreturn]] void killThisProcess() {
    raise(SIGKILL);
    std::abort();
}

// Entry point of the child process; does nothing in an ordinary test run.
TEST(WatchImportCrashChild, Run) {
    const char* base = std::getenv("SORVEL_WATCH_CRASH_BASE");
    if (base == nullptr)
        GTEST_SKIP() << "runs only as the child of WatchFolderImport crash tests";
    const auto point = static_cast<KillPoint>(std::atoi(std::getenv("SORVEL_WATCH_CRASH_POINT")));
    ImportScene scene{std::filesystem::path(base)};
    switch (point) {
    case KillPoint::afterPlanned:
    case KillPoint::afterQueueing:
        scene.destination = scene.base / "Unplugged";
        break;
    case KillPoint::afterWrite:
        scene.runnerSink = [](const std::string& line) {
            if (line.find("] Note written: ") != std::string::npos)
                killThisProcess();
        };
        break;
    case KillPoint::afterNoteWritten:
        scene.trashMove = [](const std::filesystem::path&) { killThisProcess(); };
        break;
    case KillPoint::duringTrashMove:
        scene.trashMove = [](const std::filesystem::path& item) {
            const auto info = trashFilesFolder().parent_path() / "info";
            std::filesystem::create_directories(info);
            writeTextFile(info / (item.filename().string() + ".trashinfo"),
                          "[Trash Info]\nPath=" + item.string() +
                              "\nDeletionDate=2026-03-01T10:00:00\n");
            killThisProcess();
        };
        break;
    }
    auto ops = scene.operations();
    if (point == KillPoint::afterPlanned)
        ops.onVaultUnwritable = [](const std::string&, const std::string&,
                                   const std::optional<WatchFolderLedger::Replacement>&) {
            killThisProcess();
        };
    if (point == KillPoint::afterQueueing)
        ops.onVaultUnwritable = [&](const std::string& text, const std::string& name,
                                    const std::optional<WatchFolderLedger::Replacement>&) {
            writeTextFile(scene.queue / name, text);
            killThisProcess();
        };
    WatchFileProcessor(ops).process(scene.watch / "memo.wav", *scene.ledger);
    FAIL() << "the child was not killed";
}

TEST(WatchFolderImport, AProcessKilledAtEveryStepLeavesExactlyOneNoteOnTheNextScan) {
    for (const auto point :
         {KillPoint::afterPlanned, KillPoint::afterQueueing, KillPoint::afterWrite,
          KillPoint::afterNoteWritten, KillPoint::duringTrashMove}) {
        SCOPED_TRACE(static_cast<int>(point));
        ImportScene scene;
        const auto file = scene.watch / "memo.wav";
        writeFloatWav(file, 16000, {std::vector<float>(16000 + static_cast<int>(point), 0.2f)});
        const auto bytes = readTextFile(file);
        const auto trashedBefore = trashedCopies(bytes);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("SORVEL_TEST_INHERIT_HOME", "1", 1);
            setenv("SORVEL_WATCH_CRASH_BASE", scene.base.c_str(), 1);
            setenv("SORVEL_WATCH_CRASH_POINT", std::to_string(static_cast<int>(point)).c_str(), 1);
            execl("/proc/self/exe", "crash-child", "--gtest_filter=WatchImportCrashChild.Run",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const auto planned = scene.ledger->plannedNoteFilename(file);
        ASSERT_TRUE(planned);
        ASSERT_TRUE(std::filesystem::exists(file));

        LiveImport live(scene);
        live.coordinator.scan();

        const auto outcomes = live.noteOutcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        if (point == KillPoint::afterQueueing) {
            EXPECT_EQ(outcomes[0], WatchFileOutcome::queued(*planned));
            EXPECT_TRUE(scene.notes().empty()); // no vault write
            EXPECT_EQ(visibleNames(scene.queue), std::vector<std::string>{*planned});
        } else {
            EXPECT_EQ(outcomes[0], WatchFileOutcome::processed(scene.vault / *planned));
            EXPECT_EQ(scene.notes(), std::vector<std::string>{*planned});
            EXPECT_TRUE(visibleNames(scene.queue).empty());
        }
        // Only a note that was never written is transcribed again.
        EXPECT_EQ(scene.transcriber->calls().size(), point == KillPoint::afterPlanned ? 1u : 0u);
        const auto record = scene.ledger->entry(file);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, WatchLedgerState::done);
        EXPECT_EQ(record->planned, planned);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(trashedCopies(bytes), trashedBefore + 1);
    }
}

TEST(WatchFolderImport, ARecordLeftUnfinishedAfterItsFileLeftIsFinishedByTheNextPass) {
    const std::string planned = "2026-03-05-1407-b7c2-memo.md";
    enum class Note { inVault, inQueue, missing };
    struct Case {
        const char* name;
        Note note;
        bool fileGone;
        WatchLedgerState after;
        bool reported; // the import's outcome reaches onNoteProcessed
    };
    const std::vector<Case> cases{
        {"note in the vault, file gone", Note::inVault, true, WatchLedgerState::done, true},
        {"note in the queue, file gone", Note::inQueue, true, WatchLedgerState::done, true},
        // A memo that left without finishing is finished too: its record is no claim on those
        // bytes, which are imported again should they come back while their note is gone.
        {"note missing, file gone", Note::missing, true, WatchLedgerState::done, false},
        // The ordinary cleanup-only resume.
        {"note in the vault, file still there", Note::inVault, false, WatchLedgerState::done, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportScene scene;
        const auto file = scene.watch / "memo.wav";
        writeToneWav(file);
        scene.ledger->recordDiscovered(file);
        scene.ledger->recordNoteWritten(file, planned);
        if (c.note == Note::inVault)
            writeTextFile(scene.vault / planned, "# Voice note: memo\n");
        if (c.note == Note::inQueue)
            writeTextFile(scene.queue / planned, "# Voice note: memo\n");
        if (c.fileGone)
            std::filesystem::remove(file);

        LiveImport live(scene);
        live.coordinator.scan();

        const auto record = scene.ledger->entry(file);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, c.after);
        EXPECT_EQ(record->planned, planned);
        std::vector<WatchFileOutcome> expected;
        if (c.reported)
            expected.push_back(c.note == Note::inQueue
                                   ? WatchFileOutcome::queued(planned)
                                   : WatchFileOutcome::processed(scene.vault / planned));
        EXPECT_EQ(live.noteOutcomes(), expected);
        EXPECT_TRUE(live.reportedFailures().empty());
        EXPECT_TRUE(scene.transcriber->calls().empty());
        EXPECT_EQ(scene.notes().size(), c.note == Note::inVault ? 1u : 0u);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// Each import leaves a record in the ledger and one in the folder; once the files are long gone,
// a later start of the watch removes them, so they do not pile up with every memo.
TEST(WatchFolderImport, RecordsOfFilesLongGoneArePrunedByALaterStart) {
    ImportScene scene;
    for (const char* name : {"a.wav", "b.wav"})
        writeToneWav(scene.watch / name);
    {
        LiveImport live(scene);
        live.coordinator.scan();
        ASSERT_EQ(live.noteOutcomes().size(), 2u);
    }
    const auto records = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& folder :
             {scene.ledger->baseDirectory(), scene.watch / WatchFolderLedger::folderRecordsName})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                found.push_back(entry.path());
        return found;
    };
    ASSERT_EQ(records().size(), 4u);
    // A relaunch soon after keeps them.
    {
        LiveImport live(scene);
        live.coordinator.scan();
    }
    ASSERT_EQ(records().size(), 4u);
    // Written longer ago than records of gone files are kept.
    for (const auto& path : records()) {
        auto record = WatchLedgerEntry::decoded(readTextFile(path));
        ASSERT_TRUE(record) << path;
        record->updatedAt -= WatchFolderLedger::finishedRecordLifetimeSeconds + 60;
        writeTextFile(path, record->encoded());
    }

    LiveImport live(scene);
    live.coordinator.scan();

    EXPECT_TRUE(records().empty());
    EXPECT_EQ(scene.notes().size(), 2u);
}

} // namespace
