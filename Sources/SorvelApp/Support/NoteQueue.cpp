#include "SorvelApp/Support/NoteQueue.hpp"

#include "SorvelApp/Support/RecordFiles.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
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
    return item;
}

std::string encodeItem(const NoteQueue::QueuedItem& item) {
    const json document = {
        {"sequence", item.sequence}, {"contents", item.contents}, {"filename", item.filename}};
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

} // namespace

std::filesystem::path NoteQueue::defaultQueueDirectory() {
    return RecordFiles::defaultStoreFolder("queue");
}

NoteQueue::NoteQueue(std::filesystem::path queueDirectory, VaultWriter writer,
                     std::shared_ptr<const Clock> clock)
    : queueDirectory_(std::move(queueDirectory)), writer_(std::move(writer)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

void NoteQueue::enqueue(const std::string& contents, const std::string& filename) const {
    if (!isAcceptableNoteFilename(filename))
        throw std::invalid_argument("The note file name cannot be queued: " +
                                    quotedLiteral(UnicodeText::repaired(filename)));
    if (!UnicodeText::isValidUTF8(contents))
        throw std::invalid_argument("The note " + filename +
                                    " is not UTF-8 text and cannot be queued.");
    std::filesystem::create_directories(queueDirectory_);
    const QueuedItem item{RecordFiles::sequenceFor(clock_->now()), contents, filename};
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

std::vector<std::string>
NoteQueue::blockedFilenames(const std::filesystem::path& vaultFolder) const {
    std::vector<std::string> blocked;
    try {
        for (const auto& [file, item] : loadItemsWithURLs()) {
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
