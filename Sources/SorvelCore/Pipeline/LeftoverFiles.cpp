/*
 * Recognises abandoned files by name, type and age, and deletes them. The public removers each
 * supply a folder and a name test to one shared scan, which looks only at that folder's direct
 * entries and returns what it deleted. The test for Trash info files goes further than the name:
 * it also checks that the trashed item is absent and reads the recorded original path. Whatever is
 * in doubt, such as a status that cannot be read or an info file without a path, stays in place.
 */
#include "SorvelCore/Pipeline/LeftoverFiles.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <unistd.h>

namespace sorvel::LeftoverFiles {

namespace {

namespace fs = std::filesystem;

bool isLetterOrDigit(char c) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // have for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Regular files only (no folder, no link), changed before the cut-off.
bool isOldRegularFile(const fs::path& file, fs::file_time_type olderThan) {
    std::error_code code;
    if (fs::symlink_status(file, code).type() != fs::file_type::regular || code)
        return false;
    const auto changed = fs::last_write_time(file, code);
    // A file that vanished after the type check gives an error here and counts as not removable.
    return !code && changed < olderThan;
}

std::vector<fs::path> removeMatching(const fs::path& folder, fs::file_time_type olderThan,
                                     const std::function<bool(const std::string&)>& matches) {
    std::vector<fs::path> removed;
    std::error_code code;
    // A link in the folder's place is not followed.
    if (fs::symlink_status(folder, code).type() != fs::file_type::directory)
        return removed;
    // A listing error ends the scan, but the files removed up to then are still returned.
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const auto& path = it->path();
        // The name is tested first, so files with other names are not examined further. A failed
        // unlink, for instance because another process was quicker, just leaves the file out of
        // the result.
        if (matches(path.filename().string()) && isOldRegularFile(path, olderThan) &&
            ::unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    return removed;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text: "a%20b" becomes "a b", while the percent sign in
        // "100%" or "%zz" is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits; the loop itself steps past the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The decoded "Path=" of an info file, or empty when it has none.
std::string originalPath(const fs::path& info) {
    std::string text;
    try {
        text = readWholeFile(info);
    } catch (const std::exception&) {
        return {};
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        const auto line = std::string_view(text).substr(
            at, end == std::string::npos ? std::string::npos : end - at);
        // The first such line wins. The view points into the local text, but decoding builds a new
        // string, so the result outlives it.
        if (line.starts_with("Path="))
            return percentDecoded(line.substr(5));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

// Compares whole path components, so "/vault2/a.md" is not inside "/vault". It works on the text
// of the paths alone: "/vault/../x/a.md" becomes "/x/a.md" and is outside, and links are not
// resolved.
bool isInside(const fs::path& path, const fs::path& folder) {
    const auto normal = path.lexically_normal();
    const auto base = folder.lexically_normal();
    auto p = normal.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty())
            continue; // a trailing separator
        if (p == normal.end() || *p != *b)
            return false;
    }
    return p != normal.end();
}

} // namespace

bool isVaultTemporaryName(std::string_view name) {
    if (VaultWriter::isTemporaryFileName(name))
        return true;
    // Must match the whole name, with the UUID in upper-case hexadecimal. Static, so the pattern
    // is compiled once and not for each file.
    static const std::regex earlier("\\..+\\.md\\.tmp-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                    "[0-9A-F]{4}-[0-9A-F]{12}(\\.tmp-[A-Za-z0-9]{6})?");
    return std::regex_match(name.begin(), name.end(), earlier);
}

bool isAtomicWriteTemporaryName(std::string_view name, std::string_view finalName) {
    const auto hasRandomEnd = [&](std::string_view prefix) {
        // The length must fit exactly. For "manifest.json" the second prefix,
        // ".manifest.json.tmp-", has 19 characters, so only names of 25 can match.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
            return false;
        for (const char c : name.substr(prefix.size()))
            if (!isLetterOrDigit(c))
                return false;
        return true;
    };
    return hasRandomEnd(atomicWriteTemporaryPrefix) ||
           hasRandomEnd("." + std::string(finalName) + ".tmp-");
}

std::vector<fs::path> removeFromVault(const fs::path& vaultFolder, fs::file_time_type olderThan) {
    return removeMatching(vaultFolder, olderThan,
                          [](const std::string& name) { return isVaultTemporaryName(name); });
}

std::vector<fs::path> removeFromSessionFolder(const fs::path& sessionDir,
                                              fs::file_time_type olderThan) {
    auto removed = removeMatching(sessionDir, olderThan, [](const std::string& name) {
        return isAtomicWriteTemporaryName(name, "manifest.json");
    });
    const auto sidecars =
        removeMatching(sessionDir / "failed", olderThan, [](const std::string& name) {
            constexpr std::string_view sidecarEnd = ".error.txt";
            // Earlier versions named the temporary file after the sidecar.
            const auto at = name.rfind(std::string(sidecarEnd) + ".tmp-");
            // Takes the sidecar's own name out of the temporary one. In
            // ".a.wav.error.txt.tmp-Ab12Cd" the ending is found at 6, so 6 + 10 - 1 = 15
            // characters from position 1 give "a.wav.error.txt". Without a match, the bare ending
            // is passed and in practice the common prefix decides.
            const auto finalName = name.size() > 1 && at != std::string::npos
                                       ? name.substr(1, at + sidecarEnd.size() - 1)
                                       : std::string(sidecarEnd);
            return isAtomicWriteTemporaryName(name, finalName);
        });
    removed.insert(removed.end(), sidecars.begin(), sidecars.end());
    return removed;
}

std::vector<fs::path> removeOrphanTrashInfo(const fs::path& trashFolder, const fs::path& under,
                                            fs::file_time_type olderThan) {
    const auto files = trashFolder / "files";
    return removeMatching(trashFolder / "info", olderThan, [&](const std::string& name) {
        constexpr std::string_view extension = ".trashinfo";
        if (name.size() <= extension.size() || !name.ends_with(extension))
            return false;
        std::error_code code;
        const auto item = files / name.substr(0, name.size() - extension.size());
        // Only a definite "not found" makes the info file an orphan. A dangling link still counts
        // as the item, and a status error keeps the info file.
        if (fs::symlink_status(item, code).type() != fs::file_type::not_found)
            return false;
        const auto original = originalPath(trashFolder / "info" / name);
        // A missing or unreadable path proves nothing about where the item came from, so that info
        // file is kept.
        return !original.empty() && isInside(original, under);
    });
}

} // namespace sorvel::LeftoverFiles
