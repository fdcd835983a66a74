#pragma once

#include "SorvelCore/Support/Log.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvel {

// The folders of the application's stores (note queue, note history, dictation history,
// watch-folder ledger).
namespace StoreFolder {

// The folder of a store: the store's default when its resolver succeeds, else
// $XDG_CACHE_HOME/Sorvel/tmp/<fallbackName> (created mode 0700, links refused), never the
// shared /tmp. Without a usable cache folder it logs one line and answers nothing, and the
// store's writes then fail. Fallback names: "Sorvel-queue", "Sorvel-history",
// "Sorvel-dictation-history", "Sorvel-watchfolder-state".
std::optional<std::filesystem::path>
resolve(const std::function<std::filesystem::path()>& resolveDefault,
        const std::string& fallbackName, const LogSink& log);

} // namespace StoreFolder
} // namespace sorvel
