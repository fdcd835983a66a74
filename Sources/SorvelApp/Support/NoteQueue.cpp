#include "SorvelApp/Support/NoteQueue.hpp"

#include "SorvelApp/Support/RecordFiles.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/NoteSwap.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace sorvel {
namespace {

using json = nlohmann::json;

// A name read from a queue file ends up joined to the vault folder: only a plain component in
// the planned-note shape may pass, so a crafted file can never write outside the vault.
bool isAcceptableNoteFilename(const std::string& filename) {
    return isPlainPathComponent(filename) && UnicodeText::isValidUTF8(filename) &&
           PipelineRunner::parseNoteIdentity(filename).has_value();
}

bool isSha256(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The earlier note's place is joined to the vault too, and only ever replaced there.
bool isAcceptableEarlierNote(const NoteQueue::EarlierNote& earlier) {
    return NoteSwap::isStorablePlace(earlier.place) && UnicodeText::isValidUTF8(earlier.place) &&
           !std::filesystem::path(earlier.place).filename().native().starts_with(".") &&
           isSha256(earlier.sha256);
}

std::optional<NoteQueue::QueuedItem> decodeItem(const std::string& bytes) {
    if (!RecordFiles::looksLikeFlatObject(bytes))
        return std::nullopt;
    const json document = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return std::nullopt;
    const auto sequence = document.find("sequence");
    const auto contents = document.find("contents");
    const auto filename = document.find("filename");
    if (sequence == document.end() || !sequence->is_number_unsigned() ||
        contents == document.end() || !contents->is_string() || filename == document.end() ||
        !filename->is_string())
        return std::nullopt;
    NoteQueue::QueuedItem item{sequence->get<std::uint64_t>(), contents->get<std::string>(),
                               filename->get<std::string>()};
    if (!isAcceptableNoteFilename(item.filename))
        return std::nullopt;
    // Files queued before notes could replace others have neither member.
    const auto replacesNote = document.find("replacesNote");
    const auto replacesSha256 = document.find("replacesNoteSha256");
    if (replacesNote != document.end() || replacesSha256 != document.end()) {
        if (replacesNote == document.end() || !replacesNote->is_string() ||
            replacesSha256 == document.end() || !replacesSha256->is_string())
            return std::nullopt;
        item.replaces = NoteQueue::EarlierNote{replacesNote->get<std::string>(),
                                               replacesSha256->get<std::string>()};
        // Files queued before identities were kept lack it; the digest still finds the note.
        if (const auto identity = document.find("replacesNoteIdentity");
            identity != document.end() && identity->is_string() &&
            isSha256(identity->get<std::string>()))
            item.replaces->identity = identity->get<std::string>();
        if (!isAcceptableEarlierNote(*item.replaces))
            return std::nullopt;
    }
    return item;
}

std::string encodeItem(const NoteQueue::QueuedItem& item) {
    json document = {
        {"sequence", item.sequence}, {"contents", item.contents}, {"filename", item.filename}};
    if (item.replaces) {
        document["replacesNote"] = item.replaces->place;
        document["replacesNoteSha256"] = item.replaces->sha256;
        if (item.replaces->identity)
            document["replacesNoteIdentity"] = *item.replaces->identity;
    }
    return RecordFiles::escapingSlashes(document.dump());
}

std::optional<NoteQueue::QueuedName> decodeName(const std::string& bytes) {
    auto item = decodeItem(bytes);
    if (!item)
        return std::nullopt;
    return NoteQueue::QueuedName{item->sequence, std::move(item->filename)};
}

bool vaultFileHoldsExactly(const std::filesystem::path& file, const std::string& contents) {
    try {
        return readWholeFile(file) == contents;
    } catch (const std::exception&) {
        return false;
    }
}

bool entryIsThere(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

// A name beside an edited note that holds the queued note's own name: the same minute and
// slug with another four-character suffix, taken from the queue file's UUID so that every
// flush picks the same one.
std::string nameBeside(const std::string& filename, const std::filesystem::path& queueFile) {
    std::size_t at = 0;
    for (int dashes = 0; dashes < 4; ++dashes)
        at = filename.find('-', at) + 1;
    auto end = filename.find('-', at);
    if (end == std::string::npos)
        end = filename.size() - std::string_view(".md").size();
    const std::string stem = queueFile.stem().string();
    std::string suffix = stem.substr(std::min(stem.find('-') + 1, stem.size()), 4);
    suffix.resize(4, '0');
    for (char& c : suffix)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (filename.compare(at, end - at, suffix) == 0)
        suffix[0] = suffix[0] == '0' ? '1' : '0';
    return filename.substr(0, at) + suffix + filename.substr(end);
}

} // namespace

std::filesystem::path NoteQueue::defaultQueueDirectory() {
    return RecordFiles::defaultStoreFolder("queue");
}

NoteQueue::NoteQueue(std::filesystem::path queueDirectory, VaultWriter writer,
                     std::shared_ptr<const Clock> clock, NoteReplacement::Rename rename,
                     LogSink log, VaultFolder vault,
                     std::shared_ptr<const VaultNoteIndex> noteIndex)
    : queueDirectory_(std::move(queueDirectory)), writer_(std::move(writer)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      rename_(std::move(rename)), log_(std::move(log)), vault_(std::move(vault)),
      noteIndex_(std::move(noteIndex)) {}

void NoteQueue::enqueue(const std::string& contents, const std::string& filename,
                        const std::optional<EarlierNote>& replaces) const {
    if (!isAcceptableNoteFilename(filename))
        throw std::invalid_argument("The note file name cannot be queued: " +
                                    quotedLiteral(UnicodeText::repaired(filename)));
    if (!UnicodeText::isValidUTF8(contents))
        throw std::invalid_argument("The note " + filename +
                                    " is not UTF-8 text and cannot be queued.");
    if (replaces && !isAcceptableEarlierNote(*replaces))
        throw std::invalid_argument("The note " + filename +
                                    " names no earlier note it could take the place of.");
    std::filesystem::create_directories(queueDirectory_);
    const QueuedItem item{RecordFiles::sequenceFor(clock_->now()), contents, filename, replaces};
    atomicWriteFile(queueDirectory_ / RecordFiles::freshFileName(item.sequence), encodeItem(item));
}

std::vector<std::pair<std::filesystem::path, NoteQueue::QueuedItem>>
NoteQueue::loadItemsWithURLs() const {
    std::vector<std::pair<std::filesystem::path, QueuedItem>> items;
    // Nothing at the path is an empty queue; any other trouble shows up as a listing error.
    std::error_code existence;
    if (!std::filesystem::exists(queueDirectory_, existence) && !existence)
        return items;
    for (const auto& entry : std::filesystem::directory_iterator(queueDirectory_)) {
        const auto& file = entry.path();
        if (file.extension() != ".json")
            continue;
        std::string bytes;
        try {
            bytes = readWholeFile(file);
        } catch (const std::exception&) {
            continue;
        }
        if (auto item = decodeItem(bytes))
            items.emplace_back(file, std::move(*item));
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.second.sequence < b.second.sequence;
    });
    return items;
}

bool NoteQueue::contains(const std::string& filename) const {
    try {
        const std::string wanted = UnicodeText::nfc(filename);
        for (const auto& [file, queued] : names_.load(queueDirectory_, decodeName)) {
            if (UnicodeText::nfc(queued.filename) == wanted)
                return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

bool NoteQueue::replacesAnEarlierNote(const std::string& filename) const {
    try {
        const std::string wanted = UnicodeText::nfc(filename);
        for (const auto& [file, item] : loadItemsWithURLs())
            if (UnicodeText::nfc(item.filename) == wanted)
                return item.replaces.has_value();
    } catch (const std::exception&) {
    }
    return false;
}

std::optional<WatchFileDigest> NoteQueue::digestOf(const std::string& filename) const {
    try {
        const std::string wanted = UnicodeText::nfc(filename);
        for (const auto& [file, item] : loadItemsWithURLs())
            if (UnicodeText::nfc(item.filename) == wanted)
                return WatchFileDigest::ofBytes(item.contents);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool NoteQueue::removeAsQueued(const std::string& filename, const std::string& sha256) const {
    bool removed = false;
    try {
        const std::string wanted = UnicodeText::nfc(filename);
        for (const auto& [file, item] : loadItemsWithURLs()) {
            if (UnicodeText::nfc(item.filename) != wanted)
                continue;
            const auto digest = WatchFileDigest::ofBytes(item.contents);
            if (!digest || digest->hexadecimal() != sha256)
                continue;
            // A flush that listed the file may have written it and removed it already.
            std::error_code error;
            if (std::filesystem::remove(file, error))
                removed = true;
        }
    } catch (const std::exception&) {
    }
    return removed;
}

int NoteQueue::pendingCount() const {
    try {
        return static_cast<int>(names_.load(queueDirectory_, decodeName).size());
    } catch (const std::exception&) {
        return 0;
    }
}

int NoteQueue::flush(const std::filesystem::path& vaultFolder) const {
    return flushNotes(vaultFolder).written;
}

NoteQueue::FlushResult NoteQueue::flushNotes(const std::filesystem::path& vaultFolder) const {
    FlushResult result;
    for (const auto& [file, item] : loadItemsWithURLs()) {
        std::error_code ignored;
        if (item.replaces) {
            const auto delivery = deliverReplacing(file, item, vaultFolder, result);
            if (delivery == Delivery::stop)
                return result;
            if (delivery != Delivery::kept)
                std::filesystem::remove(file, ignored);
            if (delivery == Delivery::written)
                ++result.written;
            continue;
        }
        try {
            writer_.write(item.contents, item.filename, vaultFolder);
        } catch (const SorvelError& error) {
            if (error.errorCase() == SorvelError::Case::vaultUnwritable)
                return result;
            if (error.errorCase() != SorvelError::Case::noteAlreadyExists)
                throw;
            // Another note under that name is the user's or a different run's: the queued text
            // is dropped only when it is already there byte for byte.
            if (vaultFileHoldsExactly(vaultFolder / item.filename, item.contents)) {
                std::filesystem::remove(file, ignored);
                result.landed.push_back(item.filename);
            }
            continue;
        }
        std::filesystem::remove(file, ignored);
        ++result.written;
        result.landed.push_back(item.filename);
    }
    return result;
}

NoteQueue::Delivery NoteQueue::deliverReplacing(const std::filesystem::path& file,
                                                const QueuedItem& item,
                                                const std::filesystem::path& vaultFolder,
                                                FlushResult& result) const {
    const auto& earlier = *item.replaces;
    // Hidden, so that a stop before the swap shows the user no second note, and named after
    // the queue file, so that the next flush finds what this one left.
    const auto hidden = vaultFolder / (".sorvel-whole-" + file.stem().string() + ".md");
    std::error_code ignored;
    const auto write = [&](const std::string& name) -> std::optional<Delivery> {
        try {
            writer_.write(item.contents, name, vaultFolder);
        } catch (const SorvelError& error) {
            if (error.errorCase() == SorvelError::Case::vaultUnwritable)
                return Delivery::stop;
            if (error.errorCase() != SorvelError::Case::noteAlreadyExists)
                throw;
            if (!vaultFileHoldsExactly(vaultFolder / name, item.contents))
                return Delivery::kept;
        }
        return std::nullopt;
    };

    const auto root = NoteSwap::root(vaultFolder, vault_ ? vault_() : std::nullopt);
    const auto wholeDigest = WatchFileDigest::ofBytes(item.contents);
    const NoteSwap::Request request{.root = root,
                                    .earlier = earlier.place,
                                    .earlierSha256 = earlier.sha256,
                                    .earlierIdentity = earlier.identity,
                                    .whole = hidden,
                                    .wholeSha256 = wholeDigest ? wholeDigest->hexadecimal() : "",
                                    .wholeIdentity = NoteIdentity::of(item.contents),
                                    .index = noteIndex_};
    const NoteSwap swapper(rename_);
    // A hidden file of another content is this flush's own leftover of an earlier attempt.
    if (entryIsThere(hidden) && !vaultFileHoldsExactly(hidden, item.contents))
        std::filesystem::remove(hidden, ignored);
    // Without the hidden copy the swap first looks for the whole note in place, where a flush
    // stopped after its swap left it; only when it is not there is the copy written.
    auto swapped = swapper.swap(request);
    if (swapped.result == NoteSwap::Result::failed && !entryIsThere(hidden)) {
        if (const auto stopped = write(hidden.filename().string()))
            return *stopped;
        swapped = swapper.swap(request);
    }
    // Whatever is left under the hidden name is of no use any more.
    std::filesystem::remove(hidden, ignored);
    using Result = NoteSwap::Result;
    switch (swapped.result) {
    case Result::swapped:
    case Result::renamedOver:
    case Result::alreadyThere: {
        const auto landed = swapped.place->lexically_relative(vaultFolder).string();
        result.landed.push_back(landed);
        result.tookPlaces[landed] = earlier;
        return swapped.result == Result::alreadyThere ? Delivery::landed : Delivery::written;
    }
    case Result::failed:
    case Result::notKnownYet:  // the earlier note may be there still: never a second note
        return Delivery::kept; // tried again at the next flush
    case Result::earlierEdited:
    case Result::earlierGone:
        break;
    }
    // Edited by its user, who keeps it: the whole note goes beside it. Otherwise nothing of
    // the earlier note is left in a folder that is there to be written.
    const auto& place = swapped.place;
    std::string name = item.filename;
    if (place && entryIsThere(vaultFolder / name) &&
        !vaultFileHoldsExactly(vaultFolder / name, item.contents))
        name = nameBeside(item.filename, file);
    if (const auto stopped = write(name))
        return *stopped;
    if (place) {
        const auto edited = place->lexically_relative(vaultFolder).string();
        result.keptEdited.push_back(edited);
        if (log_)
            log_("[NoteQueue] The note " + UnicodeText::repaired(edited) +
                 " of a memo's earlier part was changed since it was written; it is kept, and "
                 "the whole memo's note " +
                 UnicodeText::repaired(name) + " is beside it.");
    }
    result.landed.push_back(name);
    return Delivery::written;
}

std::vector<std::string>
NoteQueue::blockedFilenames(const std::filesystem::path& vaultFolder) const {
    std::vector<std::string> blocked;
    try {
        for (const auto& [file, item] : loadItemsWithURLs()) {
            // A whole memo's note takes the earlier note's place or goes beside it.
            if (item.replaces)
                continue;
            std::error_code error;
            const auto target = vaultFolder / item.filename;
            if (std::filesystem::exists(std::filesystem::symlink_status(target, error)) &&
                !vaultFileHoldsExactly(target, item.contents))
                blocked.push_back(item.filename);
        }
    } catch (const std::exception&) {
        return {};
    }
    return blocked;
}

} // namespace sorvel
