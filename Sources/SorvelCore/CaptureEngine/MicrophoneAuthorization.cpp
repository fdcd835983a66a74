/*
 * Turns a microphone permission status into either a plain return or an exception. Both checks
 * read the status once and hand it to isUndecided, which settles the other values itself, so only
 * notDetermined comes back as true. ensureAuthorized then asks for access, while assertAuthorized
 * refuses at once.
 */
#include "SorvelCore/CaptureEngine/MicrophoneAuthorization.hpp"

#include "SorvelCore/CaptureEngine/CaptureStartFailure.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"

namespace sorvel {

namespace {

constexpr const char* whereToLook = " Check that the sound server is running and that a microphone "
                                    "is selected in the sound settings, then try again.";

[[noreturn]] void refuse(const std::string& firstSentence) {
    throw CaptureStartFailure(firstSentence + whereToLook,
                              CaptureStartFailure::Kind::accessRefused);
}

// Shared by both forms: returns true when the decision is still open, throws on refusals.
bool isUndecided(MicrophoneAuthorization::Status status) {
    using Status = MicrophoneAuthorization::Status;
    switch (status) {
    case Status::authorized:
        return false;
    case Status::denied:
    case Status::restricted:
        // refuse never returns, so control cannot fall through to notDetermined.
        refuse("Microphone access is denied or restricted.");
    case Status::notDetermined:
        return true;
    }
    // Reached only by a value outside the four enumerators, such as 7 cast to Status, so it is not
    // taken as granted.
    throw SorvelError::captureFailed("Unknown microphone authorization status.");
}

} // namespace

// Calling an empty std::function throws std::bad_function_call, so defaults are filled in before
// either check can run.
MicrophoneAuthorization::MicrophoneAuthorization(StatusProvider statusProvider,
                                                 AccessRequester accessRequester)
    : status(statusProvider ? std::move(statusProvider) : StatusProvider(&platformStatus)),
      requestAccess(accessRequester ? std::move(accessRequester)
                                    : AccessRequester(&platformRequestAccess)) {}

void MicrophoneAuthorization::ensureAuthorized() const {
    // The status is not read again after asking; the requester's answer alone decides.
    if (isUndecided(status()) && !requestAccess())
        refuse("Microphone access was not granted.");
}

void MicrophoneAuthorization::assertAuthorized() const {
    if (isUndecided(status()))
        refuse("Microphone access has not been granted yet.");
}

MicrophoneAuthorization::Status MicrophoneAuthorization::platformStatus() {
    return Status::authorized;
}

bool MicrophoneAuthorization::platformRequestAccess() {
    return true;
}

} // namespace sorvel
