/*
 * Checks how FailedAudioFolder puts audio away, using real files in temporary folders.
 * preserveFailed picks a free name in the failed folder under the given base, writes a sidecar
 * text with the error, and only then moves the audio, so a failure at any step leaves the audio
 * where it was. The tests go through name collisions, overlong names, blocked paths and symbolic
 * links, comparing exact file contents and messages. moveToTrash is checked against the desktop
 * trash layout, with the item under files and its description under info.
 */
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "Support/SorvelErrorCapture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <system_error>

using namespace sorvel;
using sorvel::test::errorFrom;
using sorvel::test::readTextFile;
using sorvel::test::TemporaryDirectory;
using sorvel::test::writeTextFile;

TEST(FailedAudioFolder, SuffixGoesBeforeTheLastExtension) {
    // The counter goes in front of the last dot, wherever that is. In ".hidden" the last dot is
    // the first character, so nothing precedes the suffix; in "memo." it is the last, so the bare
    // dot stays behind the number.
    const std::vector<std::tuple<std::string, unsigned long long, std::string>> cases{
        {"mic.caf", 2, "mic-2.caf"},
        {"mic.caf", 3, "mic-3.caf"},
        {"archive.tar.gz", 2, "archive.tar-2.gz"},
        {"notes", 2, "notes-2"},
        {".hidden", 2, "-2.hidden"},
        {"memo.", 12, "memo-12."},
    };
    for (const auto& [name, counter, expected] : cases)
        EXPECT_EQ(FailedAudioFolder::suffixedFilename(name, counter), expected) << name;
}

TEST(FailedAudioFolder, PreservesWithSidecarAndCountsUpOnCollisions) {
    TemporaryDirectory tmp("failed");
    const auto base = tmp / "session";
    std::filesystem::create_directory(base);

    // Three files of the same name arrive one after another: the first keeps its name and the next
    // two get -2 and -3. The numbered contents show that no earlier file was overwritten.
    for (int i = 1; i <= 3; ++i) {
        writeTextFile(base / "mic.caf", "audio " + std::to_string(i));
        // Covers absent, filled and empty details. Empty is not the same as absent: it still adds
        // the blank line after the error, as the third sidecar shows.
        const auto details = i == 2 ? std::optional<std::string>("track 2 of 2")
                                    : (i == 3 ? std::optional<std::string>("") : std::nullopt);
        FailedAudioFolder::preserveFailed(base / "mic.caf", base, SorvelError::noTranscript(),
                                          details);
    }
    EXPECT_FALSE(std::filesystem::exists(base / "mic.caf"));
    EXPECT_EQ(readTextFile(base / "failed/mic.caf"), "audio 1");
    EXPECT_EQ(readTextFile(base / "failed/mic-2.caf"), "audio 2");
    EXPECT_EQ(readTextFile(base / "failed/mic-3.caf"), "audio 3");
    EXPECT_EQ(readTextFile(base / "failed/mic.caf.error.txt"), "noTranscript");
    EXPECT_EQ(readTextFile(base / "failed/mic-2.caf.error.txt"), "noTranscript\n\ntrack 2 of 2");
    EXPECT_EQ(readTextFile(base / "failed/mic-3.caf.error.txt"), "noTranscript\n\n");

    writeTextFile(base / "archive.tar.gz", "x");
    // This file was placed by hand and has no sidecar, yet its name counts as taken and its
    // content must survive.
    writeTextFile(base / "failed/archive.tar.gz", "older");
    // For an exception that is not a SorvelError, the sidecar holds the plain message of the
    // exception. The returned path is the name actually used, not the one asked for.
    const auto moved = FailedAudioFolder::preserveFailed(
        base / "archive.tar.gz", base, std::system_error(ENOSPC, std::generic_category()));
    EXPECT_EQ(moved, base / "failed/archive.tar-2.gz");
    EXPECT_EQ(readTextFile(base / "failed/archive.tar-2.gz.error.txt"), "No space left on device");
    EXPECT_EQ(readTextFile(base / "failed/archive.tar.gz"), "older");
}

TEST(FailedAudioFolder, LeftoverSidecarDoesNotBlockTheNameAndIsReplaced) {
    TemporaryDirectory tmp("failed");
    std::filesystem::create_directories(tmp / "failed");
    // Only an audio file occupies a name, so this lone sidecar must not push the audio to
    // mic-2.caf. The old text has 30 characters and the new one 24, so writing without truncating
    // would leave a visible tail.
    writeTextFile(tmp / "failed/mic.caf.error.txt", "stale explanation that is long");
    writeTextFile(tmp / "mic.caf", "audio");
    const auto moved = FailedAudioFolder::preserveFailed(tmp / "mic.caf", tmp.path(),
                                                         SorvelError::captureFailed("a \"b\""));
    EXPECT_EQ(moved, tmp / "failed/mic.caf");
    // Quotes inside the message are escaped in the sidecar, so the text between the outer quotes
    // stays unambiguous.
    EXPECT_EQ(readTextFile(tmp / "failed/mic.caf.error.txt"), "captureFailed(\"a \\\"b\\\"\")");
}

TEST(FailedAudioFolder, LongNamesArePreservedUnderAShorterNameThatTheSidecarExplains) {
    const auto repeated = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    // bytes repeats the expected length to guard the table itself, since the names contain
    // multi-byte characters. shortened says whether the name is too long to be kept.
    struct Case {
        std::string name;
        std::size_t bytes;
        bool shortened;
    };
    // Names of up to 200 bytes are kept. The sidecar's ".error.txt" adds 10 bytes, so a 246-byte
    // name would need 256 for its sidecar, one more than the 255 the file system allows, although
    // the audio's own name would fit.
    const std::vector<Case> cases{
        {repeated("a", 196) + ".m4a", 200, false},
        // Two-byte characters whose cut at 200 bytes would fall inside one.
        {"x" + repeated("\xC3\xA9", 120) + "b.m4a", 246, true},
        // Three-byte characters, and a name at the file system's limit.
        {"x" + repeated("\xE4\xBC\x9A", 83) + "z.m4a", 255, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        ASSERT_EQ(c.name.size(), c.bytes);
        // A new folder for each case, so the count of entries at the end covers this case alone.
        TemporaryDirectory tmp("failed");
        // Twice: the second file of the same name must find a free name of its own.
        for (const std::string audio : {"first", "second"}) {
            writeTextFile(tmp / c.name, audio);
            const auto moved = FailedAudioFolder::preserveFailed(
                tmp / c.name, tmp.path(), SorvelError::captureFailed("unsupported"));
            EXPECT_FALSE(std::filesystem::exists(tmp / c.name));
            EXPECT_EQ(moved.parent_path(), tmp / "failed");
            EXPECT_EQ(readTextFile(moved), audio);
            const auto sidecar = readTextFile(moved.string() + ".error.txt");
            const auto movedName = moved.filename().string();
            // Only the first file with a name that fits can keep it unchanged, and its sidecar
            // then holds nothing but the error.
            if (!c.shortened && audio == "first") {
                EXPECT_EQ(movedName, c.name);
                EXPECT_EQ(sidecar, "captureFailed(\"unsupported\")");
                continue;
            }
            // Only the start is compared, because a shortened name adds the original file name
            // after the error.
            EXPECT_EQ(sidecar.find("captureFailed(\"unsupported\")"), 0u) << sidecar;
            if (!c.shortened)
                continue; // "-2" fits: the name is its own explanation
            EXPECT_LE(movedName.size(), 200u);
            // The extension survives the cut, so the file can still be recognised as audio.
            EXPECT_TRUE(movedName.ends_with(".m4a")) << movedName;
            // The shortened name is the original's start, cut between whole characters.
            const auto stem = movedName.substr(0, movedName.rfind('~'));
            EXPECT_TRUE(c.name.starts_with(stem)) << movedName;
            // Looks at the first byte that was cut off. UTF-8 continuation bytes have the form
            // 10xxxxxx, so a result of 0x80 would mean the cut split a character: 0xA9 gives 0x80,
            // while the lead byte 0xC3 gives 0xC0.
            const auto next = static_cast<unsigned char>(c.name[stem.size()]);
            EXPECT_NE(next & 0xC0, 0x80) << movedName;
            EXPECT_NE(sidecar.find("\n\nOriginal file name: " + c.name), std::string::npos)
                << sidecar;
        }
        // Two audio files and two sidecars: the second round replaced nothing from the first.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "failed"),
                                std::filesystem::directory_iterator()),
                  4);
    }
}

TEST(FailedAudioFolder, FailuresSayWhereTheAudioIsAndMoveNothing) {
    TemporaryDirectory tmp("failed");
    writeTextFile(tmp / "mic.caf", "audio");

    // The failed folder's place is taken by a file.
    writeTextFile(tmp / "failed", "in the way");
    // The message has to name the folder, the system's reason and the place where the audio still
    // is, so the whole text is compared.
    auto error = errorFrom([&] {
        FailedAudioFolder::preserveFailed(tmp / "mic.caf", tmp.path(), SorvelError::noTranscript());
    });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
    EXPECT_EQ(error.message(),
              "Could not create failed/ directory at " + (tmp / "failed").string() +
                  ": Not a directory. The audio remains at " + (tmp / "mic.caf").string() + ".");
    EXPECT_EQ(readTextFile(tmp / "mic.caf"), "audio");
    // Clears the way, so that the next two failures happen at later steps than creating the
    // folder.
    std::filesystem::remove(tmp / "failed");

    // The file to preserve is missing: the sidecar was written first and stays.
    error = errorFrom([&] {
        FailedAudioFolder::preserveFailed(tmp / "gone.caf", tmp.path(),
                                          SorvelError::noTranscript());
    });
    EXPECT_EQ(error.message(), "Could not move " + (tmp / "gone.caf").string() + " to " +
                                   (tmp / "failed/gone.caf").string() +
                                   ": No such file or directory. The audio remains at " +
                                   (tmp / "gone.caf").string() + ".");
    // Confirms the order of steps: the explanation exists although the move after it failed.
    EXPECT_EQ(readTextFile(tmp / "failed/gone.caf.error.txt"), "noTranscript");

    // The sidecar cannot be written because a folder stands at its name: audio not moved.
    std::filesystem::create_directories(tmp / "failed/mic.caf.error.txt/inner");
    // The folder at the sidecar's name is not empty, so a simple remove could not clear it away
    // either.
    error = errorFrom([&] {
        FailedAudioFolder::preserveFailed(tmp / "mic.caf", tmp.path(), SorvelError::noTranscript());
    });
    EXPECT_EQ(error.message().rfind("Could not write the error sidecar at " +
                                        (tmp / "failed/mic.caf.error.txt").string() + ": ",
                                    0),
              0u)
        << error.message();
    EXPECT_EQ(readTextFile(tmp / "mic.caf"), "audio");
    EXPECT_FALSE(std::filesystem::exists(tmp / "failed/mic.caf"));
}

TEST(FailedAudioFolder, MovesToTheDesktopTrashWithItsInfoFile) {
    TemporaryDirectory tmp("trash");
    const auto item = tmp / "system.caf";
    writeTextFile(item, "done with");
    FailedAudioFolder::moveToTrash(item);
    EXPECT_FALSE(std::filesystem::exists(item));

    // The desktop trash lives under the user's data folder. The plain names expected below appear
    // only if the trash holds no item called system.caf or session yet.
    const auto trash = *XDGPaths::dataHome() / "Trash";
    EXPECT_EQ(readTextFile(trash / "files/system.caf"), "done with");
    const auto info = readTextFile(trash / "info/system.caf.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    // The info file records the original path, which a file manager needs to restore the item.
    // Paths are stored percent-encoded there, so this plain comparison relies on a temporary path
    // without characters that need escaping.
    EXPECT_NE(info.find("Path=" + item.string()), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;

    // A folder goes whole.
    std::filesystem::create_directories(tmp / "session/failed");
    writeTextFile(tmp / "session/failed/mic.caf", "a");
    FailedAudioFolder::moveToTrash(tmp / "session");
    EXPECT_EQ(readTextFile(trash / "files/session/failed/mic.caf"), "a");
}

TEST(FailedAudioFolder, TrashingAMissingItemReportsGiosReason) {
    TemporaryDirectory tmp("trash");
    const auto missing = tmp / "never-there.caf";
    const auto error = errorFrom([&] { FailedAudioFolder::moveToTrash(missing); });
    EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
    const std::string prefix = "Could not move " + missing.string() + " to Trash: ";
    // Must hold before the prefix is cut off below, hence an assertion that ends the test.
    ASSERT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
    const auto reason = error.message().substr(prefix.size());
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
    // The reason is passed on without a closing full stop, unlike the messages of preserveFailed.
    EXPECT_NE(reason.back(), '.');
}

TEST(FailedAudioFolder, AFailedFolderThatIsALinkIsRefusedAndNothingMoves) {
    TemporaryDirectory tmp("failed");
    const auto session = tmp / "session";
    const auto elsewhere = tmp / "elsewhere";
    std::filesystem::create_directories(session);
    std::filesystem::create_directories(elsewhere);
    writeTextFile(session / "mic.caf", "audio");
    struct Case {
        const char* name;
        std::filesystem::path target;
    };
    // The two links fool different checks: one to a real folder looks like a folder when followed,
    // and a dangling one looks as if nothing were there.
    for (const auto& c : {Case{"to a folder", elsewhere}, Case{"dangling", tmp / "nowhere"}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directory_symlink(c.target, session / "failed");
        const auto error = errorFrom([&] {
            FailedAudioFolder::preserveFailed(session / "mic.caf", session,
                                              SorvelError::noTranscript());
        });
        EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
        EXPECT_EQ(error.message().rfind("Could not create failed/ directory at " +
                                            (session / "failed").string() + ": ",
                                        0),
                  0u)
            << error.message();
        EXPECT_EQ(readTextFile(session / "mic.caf"), "audio");
        // Nothing may be written through the link, neither the audio nor a sidecar, and the
        // dangling link's target must not be created.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        EXPECT_FALSE(std::filesystem::exists(tmp / "nowhere"));
        // Removes the link itself and not its target, so the next case can put its own link at the
        // same place.
        std::filesystem::remove(session / "failed");
    }
}
