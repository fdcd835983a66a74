// The rest of a memo, which its writer added by reopening the memo's name after the memo left,
// is joined to the memo's first part wherever that part went: the Trash of the drive the watch
// folder lies on, or the Trash of a memo another copy sharing the folder imported. WAV, mp3 and
// AAC rests alike.

#include "OggFixtures.hpp"
#include "SorvelCore/WatchFolder/MemoContinuation.hpp"
#include "Support/PrivateMounts.hpp"
#include "WatchFolderCopy.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;
using Kind = WatchFileOutcome::Kind;

namespace {

// A memo split where its writer paused: what it wrote first, and what it added after.
struct SplitMemo {
    std::string firstPart;
    std::string rest;
    // How long the whole memo lasts; none for a WAV, whose header speaks of its first part only:
    // it is heard whole when all its bytes are.
    std::optional<double> seconds;
};

enum class Cut { midFrame, atFrame };

// Three seconds of a tone encoded by ffmpeg with `codec` into `format`, cut about half way:
// inside a frame, or exactly where one begins (as the encoder's packets lie).
SplitMemo encodedMemo(const std::filesystem::path& folder, const std::string& codec,
                      const std::string& format, Cut cut, int frequency = 440) {
    const auto whole = folder / ("whole." + format);
    const auto made = runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
        ":duration=3:sample_rate=44100 -c:a " + codec + " -b:a 64k -f " + format + " " +
        shellQuoted(whole.string()));
    EXPECT_EQ(made.exitCode, 0) << "ffmpeg could not make " << whole;
    const auto bytes = readTextFile(whole);
    const auto packets = runCommand("ffprobe -v error -show_entries packet=pos -of csv=p=0 " +
                                    shellQuoted(whole.string()));
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < packets.output.size();) {
        const auto end = packets.output.find('\n', at);
        const auto line = packets.output.substr(at, end - at);
        if (!line.empty())
            starts.push_back(std::stoul(line));
        at = end == std::string::npos ? packets.output.size() : end + 1;
    }
    EXPECT_GE(starts.size(), 10u) << packets.output;
    std::size_t split = starts.empty() ? bytes.size() / 2 : starts[starts.size() / 2];
    if (cut == Cut::midFrame)
        split += 37;
    return {bytes.substr(0, split), bytes.substr(split), 3.0};
}

// One second of a tone as a WAV whose header speaks for the whole memo, and the samples its
// writer added after it without a header.
SplitMemo wavMemo(const std::filesystem::path& file) {
    writeCutToneWav(file, 16000);
    const auto firstPart = readTextFile(file);
    std::filesystem::remove(file);
    return {firstPart, std::string(16000, '\x11'), std::nullopt};
}

// Three seconds of Opus on pages of a fifth of a second each, cut between pages after the
// first half: the rest goes on with the page after.
SplitMemo oggMemo(const std::filesystem::path& folder) {
    const auto whole = folder / "whole.ogg";
    const auto made = runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=3:sample_rate=48000 "
        "-c:a libopus -page_duration 200000 -f ogg " +
        shellQuoted(whole.string()));
    EXPECT_EQ(made.exitCode, 0) << "ffmpeg could not make " << whole;
    const auto pages = oggPages(whole);
    EXPECT_GE(pages.size(), 8u);
    SplitMemo memo{.firstPart = {}, .rest = {}, .seconds = 3.0};
    for (std::size_t i = 0; i < pages.size(); ++i)
        (i < 2 + (pages.size() - 2) / 2 ? memo.firstPart : memo.rest) += pages[i];
    return memo;
}

struct Format {
    const char* situation;
    const char* name;
    SplitMemo (*make)(const std::filesystem::path& folder, const std::filesystem::path& file);
};

std::vector<Format> formats() {
    return {
        {"WAV", "memo.wav",
         [](const std::filesystem::path&, const std::filesystem::path& file) {
             return wavMemo(file);
         }},
        {"Ogg", "memo.ogg",
         [](const std::filesystem::path& folder, const std::filesystem::path&) {
             return oggMemo(folder);
         }},
        {"mp3 cut inside a frame", "memo.mp3",
         [](const std::filesystem::path& folder, const std::filesystem::path&) {
             return encodedMemo(folder, "libmp3lame", "mp3", Cut::midFrame);
         }},
        {"mp3 cut where a frame begins", "memo.mp3",
         [](const std::filesystem::path& folder, const std::filesystem::path&) {
             return encodedMemo(folder, "libmp3lame", "mp3", Cut::atFrame);
         }},
        {"AAC cut inside a frame", "memo.aac",
         [](const std::filesystem::path& folder, const std::filesystem::path&) {
             return encodedMemo(folder, "aac", "adts", Cut::midFrame);
         }},
    };
}

// How many files directly in `folder` hold exactly these bytes.
std::size_t copiesIn(const std::filesystem::path& folder, const std::string& bytes) {
    std::size_t count = 0;
    for (const auto& name : visibleNames(folder))
        if (readTextFile(folder / name) == bytes)
            ++count;
    return count;
}

} // namespace

TEST(WatchRestOfMemo, TheRestOfAMemoWhoseFirstPartWentToItsDrivesOwnTrashIsJoinedToIt) {
    // The watch folder lies on a drive of its own (the vault's, say, as "_inbox/audio" in it):
    // a memo imported from there goes to that drive's Trash, not the home one.
    for (const auto& format : formats()) {
        SCOPED_TRACE(format.situation);
        ImportScene scene;
        // Unmounted before the scene's folder goes.
        PrivateMounts mounts;
        if (!mounts.unavailable().empty())
            GTEST_SKIP() << mounts.unavailable();
        ASSERT_EQ(PrivateMounts::makeExt4Image(scene.base / "drive.img"), std::nullopt);
        const auto drive = scene.base / "Drive";
        std::filesystem::create_directories(drive);
        std::string why;
        if (!mounts.mountImage(scene.base / "drive.img", drive, why))
            GTEST_SKIP() << why;
        scene.watch = drive / "_inbox" / "audio";
        std::filesystem::create_directories(scene.watch);
        const auto file = scene.watch / format.name;
        const auto memo = format.make(scene.base, file);
        writeTextFile(file, memo.firstPart);

        const auto first = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();
        const auto driveTrash = drive / (".Trash-" + std::to_string(::geteuid())) / "files";
        ASSERT_EQ(copiesIn(driveTrash, memo.firstPart), 1u) << "not in the drive's own Trash";
        ASSERT_EQ(trashedCopies(memo.firstPart), 0u);

        const auto earlier = replacedNoteOf(first.noteURL);
        writeTextFile(file, memo.rest);
        std::optional<double> heardSeconds;
        scene.transcriber->during = [&](const std::filesystem::path& audio) {
            const AudioFileReader reader(audio);
            heardSeconds = static_cast<double>(reader.frameCount()) / reader.sampleRateHz();
        };
        const auto outcome = scene.processor()->process(file, *scene.ledger);

        // One note, of the whole memo, where the first part's note was.
        EXPECT_EQ(outcome, inPlaceOf(WatchFileOutcome::processed(first.noteURL), earlier));
        EXPECT_EQ(scene.allNotes(), std::vector<std::filesystem::path>{first.noteURL});
        ASSERT_EQ(scene.transcriber->calls().size(), 2u);
        if (memo.seconds)
            EXPECT_NEAR(heardSeconds.value_or(0), *memo.seconds, 0.1);
        else
            EXPECT_EQ(scene.transcriber->calls().back().sizeBytes,
                      memo.firstPart.size() + memo.rest.size());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed"));
        EXPECT_EQ(copiesIn(driveTrash, memo.firstPart), 1u);
        EXPECT_EQ(copiesIn(driveTrash, memo.rest), 1u);
    }
}

TEST(WatchRestOfMemo, AFileThatBeginsAsARecordingDoesIsAMemoOfItsOwnAfterAMemoOfItsName) {
    // A whole new recording under the name of a memo that left, or one its writer began with
    // bare frames like that memo: each is a memo of its own, never joined to the earlier one.
    struct Row {
        const char* situation;
        const char* codec;
        const char* format;
        const char* name;
    };
    for (const auto& row : {Row{"mp3 with its tag and header", "libmp3lame", "mp3", "memo.mp3"},
                            Row{"AAC of bare frames", "aac", "adts", "memo.aac"}}) {
        SCOPED_TRACE(row.situation);
        std::filesystem::remove_all(trashFilesFolder());
        ImportScene scene;
        const auto file = scene.watch / row.name;
        const auto memo = encodedMemo(scene.base, row.codec, row.format, Cut::atFrame);
        writeTextFile(file, memo.firstPart + memo.rest);
        const auto first = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();

        // Another recording, whole, under the same name.
        const auto other = encodedMemo(scene.base, row.codec, row.format, Cut::atFrame, 660);
        writeTextFile(file, other.firstPart + other.rest);
        const auto outcome = scene.processor()->process(file, *scene.ledger);

        EXPECT_EQ(outcome.kind, Kind::processed) << outcome.description();
        EXPECT_EQ(scene.notes().size(), 2u);
        ASSERT_EQ(scene.transcriber->calls().size(), 2u);
        EXPECT_EQ(scene.transcriber->calls().back().sizeBytes,
                  other.firstPart.size() + other.rest.size());
    }
}

TEST(WatchRestOfMemo, TheRestOfAMemoAnotherCopySharingTheFolderImportedIsJoinedToIt) {
    using namespace std::chrono_literals;
    // Two users' copies on one folder, each with a ledger of its own. The first imports the
    // memo; its writer then adds the rest under the memo's name, and the other copy sees it. It
    // rests the longest there too, as its writer may still add to it, and is then joined.
    for (const auto& format : formats()) {
        SCOPED_TRACE(format.situation);
        std::filesystem::remove_all(trashFilesFolder());
        ImportScene scene;
        const auto file = scene.watch / format.name;
        const auto memo = format.make(scene.base, file);
        writeTextFile(file, memo.firstPart);
        {
            WatchFolderCopy first(scene, scene.ledger);
            first.coordinator.scan();
            ASSERT_EQ(first.notes.size(), 1u);
        }
        const auto firstNotes = scene.allNotes();
        ASSERT_EQ(firstNotes.size(), 1u);
        ASSERT_EQ(trashedCopies(memo.firstPart), 1u);
        const auto earlier = replacedNoteOf(firstNotes[0]);

        writeTextFile(file, memo.rest);
        std::chrono::nanoseconds now{0};
        std::optional<std::chrono::nanoseconds> heardAt;
        std::optional<double> heardSeconds;
        scene.transcriber->during = [&](const std::filesystem::path& audio) {
            heardAt = now;
            const AudioFileReader reader(audio);
            heardSeconds = static_cast<double>(reader.frameCount()) / reader.sampleRateHz();
        };
        std::vector<WatchFolderFailure> failures;
        std::vector<WatchFileOutcome> notes;
        WatchFolderCoordinator second(
            {.processor = scene.processor(),
             .ledger = std::make_shared<WatchFolderLedger>(scene.base / "ledger 2"),
             .monitor = std::make_shared<FakeWatchFolderMonitor>(),
             .folder = [&] { return std::optional(scene.watch); },
             .isPaused = [] { return false; },
             .stabilityIntervalSeconds = 2,
             .sleep = [&](std::chrono::nanoseconds d, std::stop_token) { now += d; },
             .clock = [&] { return now; },
             .log = [](const std::string&) {}});
        second.setOnFailure([&](const WatchFolderFailure& f) { failures.push_back(f); });
        second.setOnNoteProcessed([&](const WatchFileOutcome& o) { notes.push_back(o); });
        second.scan();

        // The longest rest is 32 intervals of 2 s.
        EXPECT_GE(heardAt.value_or(0s), 62s);
        EXPECT_LT(heardAt.value_or(0s), 70s);
        EXPECT_TRUE(failures.empty()) << failures.front().reason;
        EXPECT_EQ(notes, std::vector<WatchFileOutcome>{
                             inPlaceOf(WatchFileOutcome::processed(firstNotes[0]), earlier)});
        EXPECT_EQ(scene.allNotes(), firstNotes);
        ASSERT_EQ(scene.transcriber->calls().size(), 2u);
        if (memo.seconds)
            EXPECT_NEAR(heardSeconds.value_or(0), *memo.seconds, 0.1);
        else
            EXPECT_EQ(scene.transcriber->calls().back().sizeBytes,
                      memo.firstPart.size() + memo.rest.size());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(scene.watch / "failed"));
        EXPECT_EQ(trashedCopies(memo.rest), 1u);
    }
}

TEST(WatchRestOfMemo, AFirstPartToldAsFailedIsNamedAgainByTheWholeNoteOfItAndItsRest) {
    // An AAC memo whose writer paused before writing its index: what it wrote is told as failed
    // and set aside under failed/. The rest it adds later is heard with it, and the note says
    // which part told as failed it covers, under the name that failure was told with.
    std::filesystem::remove_all(trashFilesFolder());
    ImportScene scene;
    const auto whole = scene.base / "whole.m4a";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
                         "sine=frequency=440:duration=3:sample_rate=16000 -c:a aac -f mp4 " +
                         shellQuoted(whole.string()))
                  .exitCode,
              0);
    const auto bytes = readTextFile(whole);
    const auto file = scene.watch / "memo.m4a";
    // Another memo set aside under the name before: the part takes a name of its own there.
    std::filesystem::create_directories(scene.watch / "failed");
    writeTextFile(scene.watch / "failed" / "memo.m4a", "an older memo");
    writeTextFile(file, bytes.substr(0, bytes.size() / 2));
    WatchFolderCopy copy(scene, scene.ledger);
    copy.coordinator.scan();
    ASSERT_EQ(copy.failures.size(), 1u);
    ASSERT_TRUE(copy.notes.empty());
    const auto toldAs = copy.failures[0].file;
    ASSERT_NE(toldAs, scene.watch / "failed" / "memo.m4a");

    writeTextFile(file, bytes.substr(bytes.size() / 2));
    copy.coordinator.scan();

    EXPECT_EQ(copy.failures.size(), 1u);
    ASSERT_EQ(copy.notes.size(), 1u);
    EXPECT_EQ(copy.notes[0].kind, Kind::processed) << copy.notes[0].description();
    EXPECT_EQ(copy.notes[0].joinedPart, toldAs);
    EXPECT_EQ(scene.notes().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(toldAs));
}

namespace {

// Ages the record of the memo that left under `file`'s name: as if it had left `seconds` ago.
void ageRecord(const WatchFolderLedger& ledger, const std::filesystem::path& file, double seconds) {
    const auto recordFile = ledger.baseDirectory() / (WatchFolderLedger::pathKey(file) + ".json");
    auto record = WatchLedgerEntry::decoded(readTextFile(recordFile));
    ASSERT_TRUE(record.has_value());
    record->updatedAt -= seconds;
    writeTextFile(recordFile, record->encoded());
}

// Three seconds of a tone as an mp3 of bare MPEG frames: no ID3 tag, no Xing or Info header.
std::string bareMp3(const std::filesystem::path& folder, int frequency, int sampleRate) {
    const auto file = folder / "bare.mp3";
    const auto made = runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
        ":duration=3:sample_rate=" + std::to_string(sampleRate) +
        " -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 -f mp3 " +
        shellQuoted(file.string()));
    EXPECT_EQ(made.exitCode, 0) << "ffmpeg could not make " << file;
    return readTextFile(file);
}

// An APE tag with no items, header and footer, as some taggers put in front of a stream.
std::string apeTag() {
    std::string tag;
    for (const bool header : {true, false}) {
        std::string part = "APETAGEX";
        const auto put = [&](std::uint32_t value) {
            for (int i = 0; i < 4; ++i)
                part += static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        put(2000);
        put(32);
        put(0);
        put(0x80000000u | (header ? 0x20000000u : 0u));
        part += std::string(8, '\0');
        tag += part;
    }
    return tag;
}

} // namespace

TEST(WatchRestOfMemo, ADifferentRecordingUnderAReusedNameIsAMemoOfItsOwnAndTheEarlierNoteStays) {
    // A recorder or a stream dump reuses the name of a memo that left: seconds later, or a day.
    // Only a memo whose first part ended cut has a rest, only what goes on with its very stream
    // is that rest, and only within the longest pause after it left. Anything else is a memo of
    // its own, and the earlier note stays as it was.
    enum class Earlier { whole, cutInsideAFrame, cutWhereAFrameBegins };
    struct Row {
        const char* situation;
        Earlier earlier;
        double secondsLater;
        std::string (*make)(const std::filesystem::path& folder, const SplitMemo& earlier);
    };
    const auto bare = [](const std::filesystem::path& folder, const SplitMemo&) {
        return bareMp3(folder, 660, 44100);
    };
    const auto padded = [](const std::filesystem::path& folder, const SplitMemo&) {
        return std::string(5, '\0') + bareMp3(folder, 660, 44100);
    };
    const auto tagged = [](const std::filesystem::path& folder, const SplitMemo&) {
        return apeTag() + bareMp3(folder, 660, 44100);
    };
    const auto mp4 = [](const std::filesystem::path& folder, const SplitMemo&) {
        const auto file = folder / "other.m4a";
        writeToneM4A(file);
        return readTextFile(file);
    };
    const auto riff = [](const std::filesystem::path& folder, const SplitMemo&) {
        const auto file = folder / "other.wav";
        writeToneWav(file);
        return readTextFile(file);
    };
    const auto otherRate = [](const std::filesystem::path& folder, const SplitMemo&) {
        return bareMp3(folder, 660, 48000);
    };
    const auto itsOwnRest = [](const std::filesystem::path&, const SplitMemo& earlier) {
        return earlier.rest;
    };
    constexpr double day = 24 * 3600;
    const std::vector<Row> rows = {
        {"bare MPEG frames, seconds after a whole memo", Earlier::whole, 0, bare},
        {"bare MPEG frames, a day after a whole memo", Earlier::whole, day, bare},
        {"padding in front, seconds after a whole memo", Earlier::whole, 0, padded},
        {"padding in front, a day after a whole memo", Earlier::whole, day, padded},
        {"an APE tag in front, seconds after a whole memo", Earlier::whole, 0, tagged},
        {"an APE tag in front, a day after a whole memo", Earlier::whole, day, tagged},
        {"an MP4 stream named .mp3, seconds after a whole memo", Earlier::whole, 0, mp4},
        {"an MP4 stream named .mp3, seconds after a memo cut inside a frame",
         Earlier::cutInsideAFrame, 0, mp4},
        {"a RIFF stream named .mp3, seconds after a memo cut inside a frame",
         Earlier::cutInsideAFrame, 0, riff},
        {"bare frames at another rate, seconds after a memo cut where a frame begins",
         Earlier::cutWhereAFrameBegins, 0, otherRate},
        {"the very rest of a memo cut inside a frame, a day after it left",
         Earlier::cutInsideAFrame, day, itsOwnRest},
        {"the very rest of a memo cut where a frame begins, a day after it left",
         Earlier::cutWhereAFrameBegins, day, itsOwnRest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        std::filesystem::remove_all(trashFilesFolder());
        ImportScene scene;
        const auto file = scene.watch / "Voice 001.mp3";
        const auto memo =
            encodedMemo(scene.base, "libmp3lame", "mp3",
                        row.earlier == Earlier::cutInsideAFrame ? Cut::midFrame : Cut::atFrame);
        const auto earlierBytes =
            row.earlier == Earlier::whole ? memo.firstPart + memo.rest : memo.firstPart;
        writeTextFile(file, earlierBytes);
        const auto first = scene.processor()->process(file, *scene.ledger);
        ASSERT_EQ(first.kind, Kind::processed) << first.description();
        const auto earlierNote = readTextFile(first.noteURL);
        if (row.secondsLater > 0)
            ageRecord(*scene.ledger, file, row.secondsLater);

        const auto other = row.make(scene.base, memo);
        writeTextFile(file, other);
        const auto outcome = scene.processor()->process(file, *scene.ledger);

        ASSERT_EQ(outcome.kind, Kind::processed) << outcome.description();
        EXPECT_NE(outcome.noteURL, first.noteURL);
        EXPECT_EQ(scene.notes().size(), 2u);
        EXPECT_EQ(readTextFile(first.noteURL), earlierNote) << "the earlier note was replaced";
        ASSERT_EQ(scene.transcriber->calls().size(), 2u);
        EXPECT_EQ(scene.transcriber->calls().back().sizeBytes, other.size())
            << "the new recording was heard with the earlier one";
        EXPECT_EQ(trashedCopies(earlierBytes), 1u);
        EXPECT_EQ(trashedCopies(other), 1u);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST(WatchRestOfMemo, AFileContinuesAFirstPartOnlyWhenThatPartEndedCutAndItsStreamGoesOn) {
    // What tells a rest, format by format: how the first part ended, and whether the file goes
    // on with that very stream.
    TemporaryDirectory tmp{"continuation"};
    const auto& folder = tmp.path();
    const auto mp3Cut = encodedMemo(folder, "libmp3lame", "mp3", Cut::midFrame);
    const auto mp3AtFrame = encodedMemo(folder, "libmp3lame", "mp3", Cut::atFrame);
    const auto aacCut = encodedMemo(folder, "aac", "adts", Cut::midFrame);
    const auto aacAtFrame = encodedMemo(folder, "aac", "adts", Cut::atFrame);
    const auto bare = bareMp3(folder, 440, 44100);
    const auto ogg = oggMemo(folder);
    // The same pages, of a stream with another serial number.
    std::string otherStream = ogg.rest;
    for (auto at = otherStream.find("OggS"); at != std::string::npos;
         at = otherStream.find("OggS", at + 4))
        otherStream[at + 14] = static_cast<char>(otherStream[at + 14] ^ 0x5A);
    const auto m4aFile = tmp / "whole.m4a";
    writeToneM4A(m4aFile);
    const auto m4a = readTextFile(m4aFile);
    const auto m4aHalf = m4a.size() / 2;
    writeCutToneWav(tmp / "cut.wav", 16000);
    const auto wavCut = readTextFile(tmp / "cut.wav");
    writeToneWav(tmp / "whole.wav");
    const auto wavWhole = readTextFile(tmp / "whole.wav");
    // Sizes that say exactly what it holds, but its samples end two bytes into a frame.
    auto wavInsideAFrame = wavWhole.substr(0, wavWhole.size() - 2);
    for (const std::size_t at : {std::size_t{4}, wavWhole.find("data") + 4}) {
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i)
            size = (size << 8) |
                   static_cast<unsigned char>(wavInsideAFrame[at + static_cast<std::size_t>(i)]);
        size -= 2;
        for (std::size_t i = 0; i < 4; ++i)
            wavInsideAFrame[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    const std::string samples(3200, '\x11');

    struct Row {
        const char* situation;
        const char* extension;
        std::string firstPart;
        std::string file;
        bool continues;
    };
    const std::vector<Row> rows = {
        {"mp3 cut inside a frame, then the rest of that frame", ".mp3", mp3Cut.firstPart,
         mp3Cut.rest, true},
        {"mp3 cut inside a frame, then its rest a byte short", ".mp3", mp3Cut.firstPart,
         mp3Cut.rest.substr(1), false},
        {"mp3 whose Info header promises more, then its next frame", ".mp3", mp3AtFrame.firstPart,
         mp3AtFrame.rest, true},
        {"mp3 whose Info header says it is whole, then frames of the same stream", ".mp3",
         mp3AtFrame.firstPart + mp3AtFrame.rest, bare, false},
        {"bare mp3 frames ending where a frame ends: nothing shows a cut", ".mp3",
         bare.substr(0, bare.size() / 2), bare.substr(bare.size() / 2), false},
        {"AAC cut inside a frame, then the rest of that frame", ".aac", aacCut.firstPart,
         aacCut.rest, true},
        {"AAC ending where a frame ends: nothing shows a cut", ".aac", aacAtFrame.firstPart,
         aacAtFrame.rest, false},
        {"Ogg without its last page, then the pages after", ".ogg", ogg.firstPart, ogg.rest, true},
        {"Ogg without its last page, then pages of another stream", ".ogg", ogg.firstPart,
         otherStream, false},
        {"a whole Ogg stream, then more pages", ".ogg", ogg.firstPart + ogg.rest, ogg.rest, false},
        {"m4a without its index, then the boxes that end it", ".m4a", m4a.substr(0, m4aHalf),
         m4a.substr(m4aHalf), true},
        {"m4a without its index, then boxes that do not meet its end", ".m4a",
         m4a.substr(0, m4aHalf), m4a.substr(m4aHalf + 3), false},
        {"a whole m4a, then more bytes", ".m4a", m4a, m4a.substr(m4aHalf), false},
        {"WAV whose header promises more, then samples", ".wav", wavCut, samples, true},
        {"WAV whose header promises more, then another WAV", ".wav", wavCut, wavWhole, false},
        {"WAV whose samples end inside a frame, then samples", ".wav", wavInsideAFrame, samples,
         true},
        {"whole WAV, then samples", ".wav", wavWhole, samples, false},
        {"WAV whose header promises more, then an MP4 stream", ".wav", wavCut, m4a, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.situation);
        const auto first = tmp / (std::string("first") + row.extension);
        const auto file = tmp / (std::string("file") + row.extension);
        writeTextFile(first, row.firstPart);
        writeTextFile(file, row.file);
        EXPECT_EQ(MemoContinuation::continues(first, file, row.extension), row.continues);
    }
}
