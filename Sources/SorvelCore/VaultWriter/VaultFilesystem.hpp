#pragma once

#include <string>

namespace sorvel {

// The filesystem a folder lies on and the folder's place in it: what the vault is known by.
// A drive is named by its filesystem UUID, so it is the same drive under any device number or
// mount point; a share or virtual filesystem without one by its type and source.
struct VaultFilesystem {
    std::string identity;     // "uuid:<UUID>", or "<type>:<source>" without a UUID
    std::string place;        // the folder's path inside that filesystem, "/" for its top
    std::string mountPoint;   // where the filesystem was mounted when seen; for messages only
    bool atMountRoot = false; // the folder is where a mount begins

    // The same folder of the same filesystem, wherever and however it is mounted.
    bool samePlace(const VaultFilesystem& other) const {
        return identity == other.identity && place == other.place;
    }

    friend bool operator==(const VaultFilesystem&, const VaultFilesystem&) = default;
};

} // namespace sorvel
