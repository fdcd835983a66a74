// A random mutator over rendered notes: hand edits in every broken shape must give a clear
// grammar result, never a crash, and the editing functions must keep their promises on every
// note the grammar accepts. SORVEL_FUZZ_ITERATIONS and SORVEL_FUZZ_SEED make longer runs.
#include "NoteFixtures.hpp"

#include "SorvelCore/VaultWriter/NoteDocument.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>

using namespace sorvel;
using namespace sorvel::test;
using namespace sorvel::NoteRenderer;
using namespace sorvel::NoteDocument;

namespace {

// The mutator draws from this table and the delimiter check compares against it, so a marker
// missing here would no longer be drawn for insertion, and an accepted note that carries it could
// fail the check.
constexpr std::array<std::string_view, 9> markers{
    transcriptStartMarker, transcriptEndMarker,  summaryStartMarker,
    summaryEndMarker,      summaryPendingMarker, notesStartMarker,
    notesEndMarker,        filteredStartMarker,  filteredEndMarker};

// Mixes halves of comment delimiters, line ends, lines that mean something to the note format,
// bytes that are not valid UTF-8 and characters made of several code points. The NUL entry is
// built by length, because the literal "\0" would convert to an empty string.
const std::vector<std::string> fragments{"<!--",
                                         "-->",
                                         "<!-- ",
                                         " -->",
                                         "\n",
                                         "\r\n",
                                         "---\n",
                                         "status: raw\n",
                                         "updated: x\n",
                                         "## Transcript\n",
                                         "> [!note]- Transcript\n",
                                         "> ",
                                         "\xff",
                                         "\xe2\x80",
                                         std::string(1, '\0'),
                                         "e\u0301",
                                         "\U0001F44D\U0001F3FD",
                                         "\u00a0",
                                         "\t"};

// Breaks a text at random byte positions, so an edit may cut a marker or a UTF-8 sequence in half.
// The generator's state runs on from call to call, so a failing iteration is reached again by
// running from iteration 0 with the same seed, not by starting at that iteration.
class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    std::size_t below(std::size_t n) { return n == 0 ? 0 : random_() % n; }

    std::string mutate(std::string text) {
        const int steps = 1 + static_cast<int>(below(4));
        for (int i = 0; i < steps; ++i)
            text = mutateOnce(std::move(text));
        return text;
    }

private:
    std::string mutateOnce(std::string text) {
        // The position may equal the size, which insert, erase, substr and find all accept, so a
        // text that earlier steps emptied still works: below(1) gives 0.
        const std::size_t at = below(text.size() + 1);
        switch (below(7)) {
        case 0: // insert a marker
            text.insert(at, markers[below(markers.size())]);
            break;
        case 1: // insert a fragment
            text.insert(at, fragments[below(fragments.size())]);
            break;
        case 2: { // delete a range
            text.erase(at, below(80));
            break;
        }
        case 3: { // duplicate a range somewhere else
            const auto piece = text.substr(at, below(200));
            text.insert(below(text.size() + 1), piece);
            break;
        }
        case 4: { // delete one whole marker occurrence
            const auto marker = markers[below(markers.size())];
            // The search runs from the drawn position onwards, so a marker further up is not found
            // and the text may come back unchanged. That is one way in which a mutated note can
            // still be a freshly rendered one.
            const auto found = text.find(marker, at);
            if (found != std::string::npos)
                text.erase(found, marker.size());
            break;
        }
        case 5: // random bytes
            for (std::size_t n = below(6); n > 0; --n)
                text.insert(below(text.size() + 1), 1, static_cast<char>(below(256)));
            break;
        default: // truncate
            text.resize(at);
        }
        return text;
    }

    std::mt19937_64 random_;
};

// The fallback applies only when the variable is unset; a value with no leading number is read as
// 0.
std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value ? std::strtoull(value, nullptr, 10) : fallback;
}

// An independent reading of the stray-delimiter rule: in an accepted note every "<!--" opens a
// marker and every "-->" closes one.
bool everyDelimiterBelongsToAMarker(const std::string& text) {
    for (auto at = text.find("<!--"); at != std::string::npos; at = text.find("<!--", at + 1)) {
        bool opens = false;
        for (const auto marker : markers)
            opens = opens ||
                    (marker.starts_with("<!--") && text.compare(at, marker.size(), marker) == 0);
        if (!opens)
            return false;
    }
    for (auto at = text.find("-->"); at != std::string::npos; at = text.find("-->", at + 1)) {
        // A marker that ends with this delimiter starts at at + 3 - marker.size(). The bound
        // before that subtraction keeps the unsigned value from wrapping: with the delimiter at 2,
        // a marker of 20 characters cannot end at 5.
        bool closes = false;
        for (const auto marker : markers)
            closes = closes || (marker.ends_with("-->") && at + 3 >= marker.size() &&
                                text.compare(at + 3 - marker.size(), marker.size(), marker) == 0);
        if (!closes)
            return false;
    }
    return true;
}

// Four notes for each layout: both kinds, each with a pending and a completed summary, so that
// mutations start from both states of the summary region.
std::vector<std::string> seedNotes() {
    std::vector<std::string> notes;
    for (const auto layout : allNoteTemplates)
        for (const auto kind : {NoteKind::meeting, NoteKind::voiceNote})
            for (const bool summary : {false, true})
                notes.push_back(
                    render({.noteTemplate = layout,
                            .segments = sampleSegments(),
                            .metadata = meetingMetadata(),
                            .noteDate = sampleNoteDate(),
                            .noteIDSuffix = "a3f9",
                            .filteredSegments = sampleFiltered(),
                            .summary = summary ? std::optional(sampleSummary()) : std::nullopt,
                            .kind = kind,
                            .personalNotes = "notes\n\n[[x]]"}));
    return notes;
}

} // namespace

TEST(NoteDocumentFuzz, MutatedNotesGiveClearResultsAndAcceptedNotesStayEditable) {
    const auto iterations = environmentNumber("SORVEL_FUZZ_ITERATIONS", 10000);
    const auto seed = environmentNumber("SORVEL_FUZZ_SEED", 20260305);
    Mutator mutator(seed);
    const auto notes = seedNotes();
    const std::string section = renderSummarySection(sampleSummary());
    std::size_t accepted = 0;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        const std::string text = mutator.mutate(notes[mutator.below(notes.size())]);
        SCOPED_TRACE("iteration " + std::to_string(i) + " seed " + std::to_string(seed));

        // Every reader and editor runs on every text without failing.
        (void)extractTranscriptBlock(text);
        (void)extractNotesBlock(text);
        (void)extractFilteredBlock(text);
        (void)extractSummarySection(text);
        const auto patched = patchProcessedFrontmatter(text, "T");
        if (patched != text) {
            // Offset 3 is the line feed of the opening fence, so a closing fence right below it is
            // found too. The text from there on must survive, and it is measured from the end
            // because the patch changes the length of the lines above: with 100 bytes and the
            // fence at 40, the last 60 must match.
            const auto closing = text.find("\n---\n", 3);
            ASSERT_NE(closing, std::string::npos);
            EXPECT_EQ(patched.substr(patched.size() - (text.size() - closing)),
                      text.substr(closing));
        }
        const auto region = replaceableSummaryRange(text);
        if (region && region->kind == ReplaceableSummaryRegion::Kind::legacyPending) {
            const auto upgraded = upgradeLegacyPendingSummaryRegion(text, section);
            ASSERT_TRUE(upgraded);
            EXPECT_EQ(replaceableSummaryRange(*upgraded)->kind,
                      ReplaceableSummaryRegion::Kind::markerWrapped);
        }

        const auto violation = validateNoteDocument(text);
        if (violation) {
            EXPECT_TRUE(
                violation->userMessage().ends_with(" Fix the note in Obsidian, then retry."));
            continue;
        }
        ++accepted;
        EXPECT_TRUE(everyDelimiterBelongsToAMarker(text)) << text;
        EXPECT_TRUE(extractTranscriptBlock(text).has_value());
        ASSERT_TRUE(region);
        // The grammar asks for one summary start and one summary end marker, so an accepted note
        // cannot fall back to the legacy form.
        ASSERT_EQ(region->kind, ReplaceableSummaryRegion::Kind::markerWrapped);
        const auto replaced = replaceSummarySection(text, section);
        ASSERT_TRUE(replaced);
        EXPECT_EQ(validateNoteDocument(*replaced), std::nullopt) << *replaced;
        // The region includes both markers, but a replacement must keep them, so the kept head
        // ends after the start marker and the kept tail begins at the end marker. For 500 bytes, a
        // region from 100 to 300 and markers of 30 bytes each, the head is 130 long and the tail
        // 500 - 270 = 230.
        const auto keptHead = region->begin + summaryStartMarker.size();
        const auto keptTail = text.size() - (region->end - summaryEndMarker.size());
        EXPECT_EQ(replaced->substr(0, keptHead), text.substr(0, keptHead));
        EXPECT_EQ(replaced->substr(replaced->size() - keptTail),
                  text.substr(text.size() - keptTail));
    }
    RecordProperty("accepted", static_cast<int>(accepted));
    // The mutator must reach both sides of the grammar to test anything.
    EXPECT_GT(accepted, iterations / 20);
    // With 10000 iterations the count must lie between 501 and 9999.
    EXPECT_LT(accepted, iterations);
}
