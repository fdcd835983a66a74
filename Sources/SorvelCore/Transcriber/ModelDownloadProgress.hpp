#pragma once

#include "SorvelCore/Transcriber/ModelPreparationState.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace sorvel {

// The progress of one running download, shared by the download and every caller waiting for
// it. Thread-safe; no callback runs under the shared lock. Calls of one callback never overlap,
// and once remove() has returned its callback is not called again, so a callback may refer to
// its caller's stack until then.
class ModelDownloadProgress {
public:
    using Token = std::uint64_t;

    // Registers the callback (when one is given) and calls it at once with the latest fraction
    // already reported, if any, so a late joiner starts from the progress made. The token is
    // returned in every case.
    Token add(ProgressCallback callback);
    // Unregisters the token's callback, waiting for a call of it in progress on another thread;
    // a token without a callback changes nothing. Must not be called from that callback.
    void remove(Token token);
    // Records the fraction as the latest and passes it to every registered callback.
    void report(double fraction);

private:
    struct Sink {
        std::mutex calling;
        bool active = true;
        ProgressCallback callback;
    };
    static void deliver(Sink& sink, double fraction);

    std::mutex lock_;
    std::map<Token, std::shared_ptr<Sink>> sinks_;
    std::optional<double> latest_;
    Token nextToken_ = 1;
};

} // namespace sorvel
