// Files whose own container says they are still arriving, told from finished ones and from
// bytes that say nothing.

#include "SorvelCore/WatchFolder/ContainerCompleteness.hpp"
#include "SorvelCore/WatchFolder/FramedAudioStart.hpp"
#include "WatchImportScene.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::test;

namespace {

// Overwrites four bytes in place, lowest byte first: 0x01020304 at offset 4 makes bytes 4 to 7
// read 04 03 02 01. The string never grows and operator[] checks no bounds, so `at` + 4 must not
// pass the end.
void putLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A second of a tone encoded by ffmpeg into `file` with the further options given.
std::string encodedTone(const std::filesystem::path& file, const std::string& options) {
    const auto made = runCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
                                 "sine=frequency=440:duration=1:sample_rate=44100 " +
                                 options + " " + shellQuoted(file.string()));
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed run is
    // recorded here and the caller goes on with whatever can be read.
    EXPECT_EQ(made.exitCode, 0) << "ffmpeg could not make " << file;
    return readTextFile(file);
}

// Where the last Ogg page begins.
std::size_t lastOggPage(const std::string& ogg) {
    // Searches backwards for the capture pattern that opens every Ogg page. The answer is npos
    // when there is none, so callers assert on it before they count from it.
    return ogg.rfind("OggS");
}

} // namespace

TEST(ContainerCompleteness, AContainerThatSaysItIsUnfinishedIsToldApart) {
    TemporaryDirectory folder("containers");
    writeToneM4A(folder / "tone.m4a");
    writeToneWav(folder / "tone.wav");
    writeToneOpus(folder / "tone.opus");
    // Its index first, as a "fast start" file for streaming has it.
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -i " +
                         shellQuoted((folder / "tone.m4a").string()) +
                         " -c copy -movflags +faststart -f mp4 " +
                         shellQuoted((folder / "fast.m4a").string()))
                  .exitCode,
              0);
    const auto fastStart = readTextFile(folder / "fast.m4a");
    // The row that cuts this file at half depends on this order: the index has to come before the
    // media for the cut to leave a file that lists more than it holds.
    ASSERT_LT(fastStart.find("moov"), fastStart.find("mdat"));
    const auto m4a = readTextFile(folder / "tone.m4a");
    const auto wav = readTextFile(folder / "tone.wav");
    const auto ogg = readTextFile(folder / "tone.opus");
    // Both offsets feed arithmetic below. With npos, `find("moov") - 4` would keep the whole file
    // in a row that expects a cut one, and `lastOggPage(ogg) + 5` would wrap round to byte 4 of
    // the first page.
    ASSERT_NE(m4a.find("moov"), std::string::npos);
    ASSERT_NE(lastOggPage(ogg), std::string::npos);

    auto placeholderWav = wav;
    // The RIFF size sits right after the four letters "RIFF", hence offset 4.
    putLittleEndian32(placeholderWav, 4, 0xFFFFFFFF);
    auto streamingWav = wav; // RIFF size right, data size still 0
    // A chunk's size follows its four-letter name, hence + 4 from where "data" begins.
    putLittleEndian32(streamingWav, wav.find("data") + 4, 0);
    auto oggWithoutEnd = ogg;
    // Byte 5 of a page header holds its flags, after "OggS" and the version byte, and 0x04 marks
    // the end of the stream. Clearing that bit alone keeps the file's length and the page's other
    // flags.
    oggWithoutEnd[lastOggPage(ogg) + 5] =
        static_cast<char>(oggWithoutEnd[lastOggPage(ogg) + 5] & ~0x04);

    // An MP4 box begins with its four-byte size, so cutting at "moov" - 4 removes the index box
    // together with its size. The MP3 header is given an explicit length because its last byte is
    // zero and would end a plain literal early. Bytes that state no length, plain text and an
    // empty file all count as not unfinished.
    const struct {
        const char* name;
        std::string bytes;
        bool unfinished;
    } rows[] = {
        {"whole.m4a", m4a, false},
        {"index to come.m4a", m4a.substr(0, m4a.find("moov") - 4), true},
        {"cut in its media.m4a", m4a.substr(0, m4a.size() / 3), true},
        {"whole fast start.m4a", fastStart, false},
        {"fast start cut at half.m4a", fastStart.substr(0, fastStart.size() / 2), true},
        {"whole.wav", wav, false},
        {"placeholder sizes.wav", placeholderWav, true},
        {"data still to come.wav", streamingWav, true},
        {"shorter than it says.wav", wav.substr(0, wav.size() - 1000), true},
        {"whole.ogg", ogg, false},
        {"last page cut.ogg", ogg.substr(0, ogg.size() - 10), true},
        {"no last page yet.ogg", oggWithoutEnd, true},
        {"mp3 frames.mp3", std::string("\xFF\xFB\x90\x00", 4) + std::string(4000, 'x'), false},
        {"text.m4a", "audio of text.m4a, nothing more", false},
        {"empty.m4a", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeTextFile(folder / row.name, row.bytes);
        EXPECT_EQ(ContainerCompleteness::saysUnfinished(folder / row.name), row.unfinished);
    }
    // A file that is not there gives no sign of being unfinished either, so the answer is false.
    EXPECT_FALSE(ContainerCompleteness::saysUnfinished(folder / "missing.wav"));
}

TEST(ContainerCompleteness, BytesThatBeginInTheMiddleOfTheirContainerAreToldApart) {
    TemporaryDirectory folder("containers");
    writeToneM4A(folder / "tone.m4a");
    writeToneWav(folder / "tone.wav");
    writeToneOpus(folder / "tone.opus");
    const auto m4a = readTextFile(folder / "tone.m4a");
    const auto wav = readTextFile(folder / "tone.wav");
    const auto ogg = readTextFile(folder / "tone.opus");
    // The search starts at 4 to step over the "OggS" at byte 0.
    const auto secondPage = ogg.find("OggS", 4);
    ASSERT_NE(secondPage, std::string::npos);
    // Without a tag and without the encoder's header frame the file opens directly with sound, so
    // dropping its first 37 bytes leaves no marker that could stand in for a beginning.
    const auto mp3 = encodedTone(folder / "tone.mp3", "-c:a libmp3lame -id3v2_version 0 "
                                                      "-write_xing 0 -f mp3");
    const auto aac = encodedTone(folder / "tone.aac", "-c:a aac -f adts");

    // Starting at `secondPage + 7` skips that page's "OggS", so no page begins at byte 0. Starting
    // at `secondPage` itself does begin with a page, yet not the stream's first. The m4b row shows
    // that unrecognisable bytes are not taken for the rest of a file, and neither are three bytes
    // or none.
    const struct {
        const char* name;
        std::string bytes;
        bool midStream;
    } rows[] = {
        {"whole.m4a", m4a, false},
        {"rest.m4a", m4a.substr(m4a.size() / 2), true},
        {"whole.wav", wav, false},
        {"upper case.WAV", wav, false},
        {"rest.wav", wav.substr(44), true},
        {"whole.opus", ogg, false},
        {"whole as.ogg", ogg, false},
        {"from its second page.opus", ogg.substr(secondPage), true},
        {"rest between pages.ogg", ogg.substr(secondPage + 7), true},
        {"whole.mp3", mp3, false},
        {"cut inside a frame.mp3", mp3.substr(37), true},
        {"whole.aac", aac, false},
        {"cut inside a frame.aac", aac.substr(37), true},
        {"other bytes.m4b", std::string(4000, 'x'), false},
        {"shorter than a header.wav", "abc", false},
        {"empty.wav", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeTextFile(folder / row.name, row.bytes);
        EXPECT_EQ(ContainerCompleteness::startsMidStream(folder / row.name), row.midStream);
    }
    EXPECT_FALSE(ContainerCompleteness::startsMidStream(folder / "missing.wav"));
}

TEST(FramedAudioStart, ATagOrAnEncodersHeaderBeginsAFileAndBareFramesOrACutFrameDoNot) {
    using Kind = FramedAudioStart::Kind;
    TemporaryDirectory folder("frames");
    const auto tagged = encodedTone(folder / "tagged.mp3", "-c:a libmp3lame -f mp3");
    // Only the tag is switched off here, so the encoder's own header frame still comes first and
    // is enough for `marked`.
    const auto headed =
        encodedTone(folder / "headed.mp3", "-c:a libmp3lame -id3v2_version 0 -f mp3");
    const auto bare =
        encodedTone(folder / "bare.mp3", "-c:a libmp3lame -id3v2_version 0 -write_xing 0 -f mp3");
    const auto aac = encodedTone(folder / "frames.aac", "-c:a aac -f adts");
    // In an MP3, bytes that start no frame count as `midFrame`, even 4000 letters x. Two bytes are
    // too few for a four-byte frame header and give `unknown`. So do real frames under .wav, since
    // the extension decides whether frames are looked for.
    const struct {
        const char* name;
        std::string bytes;
        Kind kind;
    } rows[] = {
        {"tagged.mp3", tagged, Kind::marked},
        {"encoder header.mp3", headed, Kind::marked},
        {"bare.mp3", bare, Kind::bare},
        {"upper case.MP3", bare, Kind::bare},
        {"cut inside a frame.mp3", bare.substr(37), Kind::midFrame},
        {"not audio.mp3", std::string(4000, 'x'), Kind::midFrame},
        {"frames.aac", aac, Kind::bare},
        {"cut inside a frame.aac", aac.substr(37), Kind::midFrame},
        {"shorter than a header.mp3", "\xff\xfb", Kind::unknown},
        {"another format.wav", bare, Kind::unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeTextFile(folder / row.name, row.bytes);
        auto extension = std::filesystem::path(row.name).extension().string();
        // `of` is handed the extension in lower case, which is how "upper case.MP3" comes out as
        // `bare`. The cast to unsigned char is needed because std::tolower is undefined for
        // negative values.
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(FramedAudioStart::of(folder / row.name, extension), row.kind);
    }
}
