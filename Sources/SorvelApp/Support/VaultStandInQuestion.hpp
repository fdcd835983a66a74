#pragma once

#include "SorvelApp/Support/ModalAlert.hpp"

#include <QString>

namespace sorvel {

// The question asked before a folder that does not lie where the vault was learned is taken as
// the vault: Settings and the first-run wizard ask it alike. Keeping on waiting is the default,
// and what Escape answers, since notes written there would be hidden once the drive is mounted.
struct VaultStandInQuestion {
    // `warning` says what the folder is and what becomes of notes written there.
    static ModalAlert::Request request(const QString& warning);
    // Whether the answer to request() takes the folder.
    static bool takesFolder(int answer);
};

} // namespace sorvel
