/*
 * Hands out recorders that share one cached sound-server connection. makeRecorder() checks the
 * cached connection under lock_, replaces it when it is missing or dead, and gives the new
 * recorder a shared reference to it.
 */
#include "SorvelCore/Dictation/PulseAudioDictationRecorderFactory.hpp"

#include "SorvelCore/Dictation/PulseAudioDictationRecorder.hpp"
#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"

namespace sorvel {

namespace {

bool isConnected(const PulseAudioMainloop& connection) {
    // The connection's state is read under its own main loop lock, as its thread may change it.
    PulseAudioMainloop::Lock lock(connection);
    return connection.isConnected();
}

} // namespace

PulseAudioDictationRecorderFactory::PulseAudioDictationRecorderFactory(std::string clientName)
    : clientName_(std::move(clientName)) {}

PulseAudioDictationRecorderFactory::~PulseAudioDictationRecorderFactory() = default;

std::unique_ptr<DictationAudioRecorder>
PulseAudioDictationRecorderFactory::makeRecorder(const std::filesystem::path& file) {
    std::shared_ptr<PulseAudioMainloop> connection;
    {
        std::lock_guard guard(lock_);
        if (!connection_ || !isConnected(*connection_)) {
            // Takes still holding the dead connection keep it until they end.
            connection_.reset();
            // If this throws, connection_ is already empty, so the next take tries afresh.
            connection_ = std::make_shared<PulseAudioMainloop>(clientName_);
        }
        connection = connection_;
    }
    // Built outside lock_, so creating the file does not hold up another take.
    return std::make_unique<PulseAudioDictationRecorder>(std::move(connection), file);
}

} // namespace sorvel
