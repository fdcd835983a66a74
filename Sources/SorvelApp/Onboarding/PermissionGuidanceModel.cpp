/*
 * Keeps the last known state and error for each permission and runs the steps that check or
 * request access. Queries, requests and settings calls go through the supplied operations; results
 * land in states_ and errors_, and changed() tells listeners to read again. refreshGeneration_
 * lets newer work cancel an older refresh, and requesting_ admits one request at a time.
 */
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"

namespace sorvel {

using Case = PermissionAuthorization::Case;

PermissionGuidanceModel::PermissionGuidanceModel(Operations operations,
                                                 PermissionAppIdentity appIdentity, QObject* parent)
    : QObject(parent), operations_(std::move(operations)), appIdentity_(std::move(appIdentity)) {}

std::vector<PermissionKind> PermissionGuidanceModel::visibleKinds(bool includeDictation,
                                                                  bool usesFnKey) {
    // The order here is also the order of queries in refresh(). The Fn key counts only with
    // dictation: false and true give microphone, system audio and notifications.
    std::vector<PermissionKind> kinds{PermissionKind::microphone, PermissionKind::systemAudio};
    if (includeDictation) {
        kinds.push_back(PermissionKind::accessibility);
        if (usesFnKey)
            kinds.push_back(PermissionKind::inputMonitoring);
    }
    kinds.push_back(PermissionKind::notifications);
    return kinds;
}

QCoro::Task<> PermissionGuidanceModel::refresh(bool includeDictation, bool usesFnKey) {
    // If this refresh takes 1 and another then takes 2, the first finds 2 after its wait and
    // stops. Results it has already stored stay.
    const std::int64_t token = ++refreshGeneration_;
    for (PermissionKind kind : visibleKinds(includeDictation, usesFnKey)) {
        const PermissionAuthorization result = co_await operations_.query(kind);
        // A newer refresh or a request started while we waited: its answers are fresher.
        if (refreshGeneration_ != token)
            co_return;
        // Other results leave the error in place, so a failed request's message survives a
        // re-check that still finds no access.
        if (result.value() == Case::authorized)
            errors_.erase(kind);
        store(kind, result);
    }
}

QCoro::Task<> PermissionGuidanceModel::requestAccess(PermissionKind kind) {
    // Checked and set before the first wait, so a second request cannot slip in.
    if (requesting_)
        co_return;
    requesting_ = kind;
    // Makes any refresh now waiting discard its answer.
    ++refreshGeneration_;
    errors_.erase(kind);
    Q_EMIT changed();

    // The choice below rests on a fresh answer, not on the stored state: denied goes straight to
    // the settings, while authorized and restricted need no step.
    store(kind, co_await operations_.query(kind));
    const Case before = authorization(kind).value();
    if (before == Case::denied) {
        openSettings(kind);
    } else if (before != Case::authorized && before != Case::restricted) {
        const bool completed = co_await operations_.request(kind);
        if (!completed) {
            // Set before store(), whose signal then announces the error and the new state
            // together.
            errors_[kind] = requestFailedText();
            store(kind, co_await operations_.query(kind));
        } else {
            store(kind, co_await operations_.query(kind));
            const Case after = authorization(kind).value();
            if (after != Case::authorized && after != Case::restricted)
                openSettings(kind);
        }
    }
    // Cleared before the signal, so listeners that read it can enable their buttons again.
    requesting_.reset();
    Q_EMIT changed();
}

void PermissionGuidanceModel::openSettings(PermissionKind kind) {
    // Success also clears an earlier request error for this kind.
    if (operations_.openSettings(kind))
        errors_.erase(kind);
    else
        errors_[kind] = settingsFailedText(kind);
    Q_EMIT changed();
}

void PermissionGuidanceModel::revealThisApp() {
    operations_.revealApp(appIdentity_.bundleURL);
}

PermissionAuthorization PermissionGuidanceModel::authorization(PermissionKind kind) const {
    const auto found = states_.find(kind);
    return found == states_.end() ? PermissionAuthorization(Case::unchecked) : found->second;
}

bool PermissionGuidanceModel::showsRepairHelp(PermissionKind kind) const {
    if (kind != PermissionKind::systemAudio)
        return false;
    const Case state = authorization(kind).value();
    // An unchecked or unavailable state does not count as a missing confirmation.
    return state == Case::needsAccess || state == Case::denied;
}

QString PermissionGuidanceModel::statusLabel(PermissionKind kind) const {
    if (showsRepairHelp(kind))
        return QStringLiteral("Not confirmed for this copy");
    return authorization(kind).label();
}

std::optional<QString> PermissionGuidanceModel::errorMessage(PermissionKind kind) const {
    // A recorded error takes precedence over the message of an unavailable state.
    if (const auto found = errors_.find(kind); found != errors_.end())
        return found->second;
    const PermissionAuthorization state = authorization(kind);
    if (state.value() == Case::unavailable)
        return state.message();
    return std::nullopt;
}

QString PermissionGuidanceModel::requestFailedText() {
    return QStringLiteral(
        "The permission request did not complete. Open Settings or try Re-check.");
}

QString PermissionGuidanceModel::settingsFailedText(PermissionKind kind) {
    return QStringLiteral("Could not open the system settings. Open them from your desktop's "
                          "application menu, then find ") +
           PermissionKinds::title(kind) + QStringLiteral(".");
}

void PermissionGuidanceModel::store(PermissionKind kind, const PermissionAuthorization& state) {
    states_[kind] = state;
    // Sent even when the state is unchanged; a full refresh of five kinds signals five times.
    Q_EMIT changed();
}

} // namespace sorvel
