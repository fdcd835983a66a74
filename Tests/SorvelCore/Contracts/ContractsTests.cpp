/*
 * Exercises the small value types of the contracts layer directly, without files or services.
 * Scopes and transcript records are compared by value, so a difference in list order or in one
 * optional level makes two of them unequal. Errors are checked through their text form, which
 * carries the case name and, where there is one, the quoted message. The remaining checks cover
 * the ID generators and the exact spelling that raw strings need to be recognised.
 */
#include "SorvelCore/Contracts/CaptureScope.hpp"
#include "SorvelCore/Contracts/FilteredTranscriptSegment.hpp"
#include "SorvelCore/Contracts/FixedIDGenerator.hpp"
#include "SorvelCore/Contracts/NoteTemplate.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Contracts/TrackTranscript.hpp"

#include <gtest/gtest.h>

#include <map>
#include <system_error>

using namespace sorvel;

TEST(CaptureScope, TogglingAddsRemovesSortsAndFallsBackToAllSystemAudio) {
    // The first toggle puts B into an empty list. The second takes it out again, and the emptied
    // list must equal the all-audio scope, not become a scope that includes nothing.
    const auto withB = CaptureScope::allSystemAudio().togglingApp("B");
    EXPECT_EQ(withB, CaptureScope::includingApps({"B"}));
    EXPECT_EQ(withB.togglingApp("B"), CaptureScope::allSystemAudio());

    // includingApps keeps the order it is given, here C, A, and it is the toggle that sorts:
    // adding B yields A, B, C.
    const auto abc = CaptureScope::includingApps({"C", "A"}).togglingApp("B");
    EXPECT_EQ(abc, CaptureScope::includingApps({"A", "B", "C"}));
    EXPECT_EQ(abc.togglingApp("C"), CaptureScope::includingApps({"A", "B"}));

    // Toggling never changes the scope it was called on.
    const auto original = CaptureScope::includingApps({"C", "A"});
    (void)original.togglingApp("A");
    EXPECT_EQ(original, CaptureScope::includingApps({"C", "A"}));
}

TEST(CaptureScope, IncludedSetCollapsesDuplicatesAndOrderMattersForEquality) {
    EXPECT_EQ(CaptureScope::includingApps({"A", "A"}).includedAppBundleIDs(),
              (std::set<std::string>{"A"}));
    // An empty set here stands for no restriction, so callers must not read it as "no app is
    // captured".
    EXPECT_TRUE(CaptureScope::allSystemAudio().includedAppBundleIDs().empty());
    EXPECT_NE(CaptureScope::includingApps({"A", "B"}), CaptureScope::includingApps({"B", "A"}));
    EXPECT_EQ(CaptureScope::defaultScope(), CaptureScope::allSystemAudio());
}

TEST(SorvelError, TextFormQuotesTheMessageAndEscapes) {
    EXPECT_EQ(SorvelError::captureFailed("a").textForm(), "captureFailed(\"a\")");
    EXPECT_EQ(SorvelError::noTranscript().textForm(), "noTranscript");
    // Each quote and each backslash in the message gains one backslash. The literals carry a
    // second layer of C++ escaping on top of that.
    EXPECT_EQ(SorvelError::vaultUnwritable("say \"hi\" \\ now").textForm(),
              "vaultUnwritable(\"say \\\"hi\\\" \\\\ now\")");
    EXPECT_STREQ(SorvelError::recoveryFailed("x").what(), "recoveryFailed(\"x\")");
    // A platform error is described by the platform alone.
    EXPECT_EQ(errorTextForm(std::system_error(ENOENT, std::generic_category())),
              "No such file or directory");
}

TEST(SorvelError, EveryCaseHasItsName) {
    const std::map<SorvelError::Case, std::string> names{
        {SorvelError::Case::vaultUnwritable, "vaultUnwritable"},
        {SorvelError::Case::noteAlreadyExists, "noteAlreadyExists"},
        {SorvelError::Case::captureFailed, "captureFailed"},
        {SorvelError::Case::modelUnavailable, "modelUnavailable"},
        {SorvelError::Case::recoveryFailed, "recoveryFailed"},
        {SorvelError::Case::cleanupCheckpointFailed, "cleanupCheckpointFailed"},
        {SorvelError::Case::audioPreservationFailed, "audioPreservationFailed"},
        {SorvelError::Case::noTranscript, "noTranscript"},
    };
    // The map is filled by hand, so a new case is checked only once it has an entry above.
    for (const auto& [errorCase, name] : names)
        EXPECT_EQ(SorvelError::caseName(errorCase), name);
}

TEST(IDGenerators, SystemGivesFourLowerHexAndFixedGivesItsValue) {
    SystemIDGenerator ids;
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto id = ids.hex4();
        ASSERT_EQ(id.size(), 4u);
        for (char c : id) {
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
            seen.insert(c);
        }
    }
    // With even draws, one given digit stays absent with probability (15/16)^8000, far too small
    // to make this check fail by chance.
    EXPECT_EQ(seen.size(), 16u); // all sixteen characters turn up in 8000 draws
    // "zz" is not hexadecimal, which shows that the fixed generator returns its value as given, on
    // every call.
    FixedIDGenerator fixed("zz");
    EXPECT_EQ(fixed.hex4(), "zz");
    EXPECT_EQ(fixed.hex4(), "zz");
}

TEST(RawValues, TemplatesAndFilterReasonsReadExactly) {
    // Matching is case-sensitive, and an unknown string gives an empty result instead of a default
    // template.
    EXPECT_FALSE(noteTemplateFromRawValue("Generic"));
    EXPECT_EQ(noteTemplateFromRawValue("varnistel"), NoteTemplate::varnistel);
    EXPECT_EQ(filterReasonFromRawValue("bleed-dedupe"), FilterReason::bleedDedupe);
    EXPECT_FALSE(filterReasonFromRawValue("bleed_dedupe"));
}

TEST(TranscriptRecords, OptionalLevelsTakePartInEquality) {
    FilteredTranscriptSegment a{1, 2, "x", FilterReason::transient, std::nullopt, -30};
    auto b = a;
    EXPECT_EQ(a, b);
    // Only this optional level differs from the copy, so the inequality below can come from
    // nothing else.
    b.peakDecibels = -12;
    EXPECT_NE(a, b);
    EXPECT_EQ(TrackTranscript{}, TrackTranscript{});
}
