#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// Whether the folder at the vault's path is the vault the user chose. A vault that is a mount
// point (or lies on a drive or share mounted later) leaves a bare folder at its path while the
// drive is away; notes written there would be hidden once the drive is mounted over them. So
// the vault is remembered as it was when last seen holding notes (its device, whether its path
// was a mount point, whether it held ".obsidian"), and a folder that stands where it was but is
// on another device or no longer a mount point, and lacks what the vault held, is refused.
//
// A vault with no memory yet (a new one, or a path never seen with notes) is judged by what it
// is now: any folder is taken. A vault on its remembered device is taken even when empty (the
// user may have emptied it). Stateless; blocks on the file system; any thread.
class VaultIdentity {
public:
    // What a vault was like when last seen holding notes. Kept by the caller as text().
    struct Sighting {
        std::string path; // the vault path as configured, without trailing separators
        std::uint64_t device = 0;
        bool mountPoint = false;
        bool obsidian = false;

        // One line; parse() reads it back. A line that does not parse is no memory at all.
        std::string text() const;
        static std::optional<Sighting> parse(std::string_view text);

        friend bool operator==(const Sighting&, const Sighting&) = default;
    };

    // What is at the vault's path now.
    struct Look {
        bool exists = false; // something is there (a link is followed)
        bool folder = false;
        std::uint64_t device = 0;
        bool mountPoint = false;
        bool obsidian = false; // holds ".obsidian"
        // Holds a Markdown file, in the folder or a folder right below it (not through links
        // or other mounts); looked for only without .obsidian.
        bool notes = false;

        bool holdsVaultContent() const { return obsidian || notes; }
    };

    enum class Verdict {
        vault,     // the folder is the vault (or a first vault judged by what it is)
        missing,   // nothing at the path, or a link to nothing
        notFolder, // something other than a folder
        standIn,   // a folder standing where the remembered vault was
    };

    struct Judgement {
        Verdict verdict = Verdict::missing;
        // For standIn: a sentence for the user naming the folder and what to do. Empty else
        // (the vault probe says why a missing path or a file cannot take notes).
        std::string reason;
        // The memory to keep from now on, when it changes; none: keep what there is.
        std::optional<std::string> remember;

        bool isVault() const { return verdict == Verdict::vault; }
    };

    // Looks at the path (links followed) and decides with the memory given (Sighting::text(),
    // or anything else, which counts as none). Never throws.
    static Judgement judge(const std::filesystem::path& vault,
                           const std::optional<std::string>& memory);

    // The two halves of judge(), for callers and tests that have one of them already.
    static Look look(const std::filesystem::path& vault);
    static Judgement decide(const std::filesystem::path& vault, const Look& now,
                            const std::optional<Sighting>& seen);

    // The path with every link on it followed as far as it leads, even to nothing (the rest is
    // appended as written) and with "." and ".." taken away; for telling whether two paths name
    // the same place when one is spelled through a link. Absolute paths only; relative ones are
    // returned as they are. Never throws.
    static std::filesystem::path resolved(const std::filesystem::path& path);

    // Whether `inner` is `outer` or lies below it, comparing the resolved paths and the paths
    // as written: true when either says so.
    static bool isAtOrBelow(const std::filesystem::path& inner, const std::filesystem::path& outer);

    // The vault path in the form its memory is keyed by (no trailing separators).
    static std::string key(const std::filesystem::path& vault);
};

} // namespace sorvel
