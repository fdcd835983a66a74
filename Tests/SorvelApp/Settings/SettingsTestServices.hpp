/*
 * Builds one set of settings services per test and packs them into the request structs that the
 * dictation tab and the settings root view take. The constructor goes in dependency order: the
 * JSON defaults come first, because the settings store, the shortcut registry and the legal notice
 * store all stand on that one object. The requests carry raw pointers and callbacks that capture
 * this, so the struct has to outlive every view made from them. Callbacks leave their traces in
 * one shared list of names, and stored() looks past the live objects at the file itself.
 */
#pragma once

#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"
#include "SorvelApp/Dictation/DictationModelPreparation.hpp"
#include "SorvelApp/Feedback/InputMonitoringPreflight.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Platform/FnKeyMonitor.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Settings/DictationSettingsView.hpp"
#include "SorvelApp/Settings/SettingsRootView.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/DictationHistoryStore.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"

#include "SettingsTestSupport.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QCoro/QCoroSignal>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sorvel::test {

// The settings window's services as the tests use them: the real settings store over a JSON
// defaults file, the real shortcut registry, failure presenter, model preparation and history
// store (in the test's own data folder, moving to the test's own Trash), an Fn-key monitor over
// an empty device folder (so starting it fails), and doubles only where a device or the desktop
// would answer: the keyboard-access check and its settings page, and the permission probes.
struct SettingsTestServices {
    SettingsTestServices() {
        defaults = std::make_shared<JsonFileUserDefaults>(folder.path() / "defaults.json");
        store = std::make_shared<AppSettingsStore>(defaults);
        shortcuts = std::make_unique<GlobalShortcutRegistry>(*defaults);
        std::filesystem::create_directories(folder.path() / "input");
        fnKeyMonitor = std::make_unique<FnKeyMonitor>(
            QString::fromStdString((folder.path() / "input").string()));
        // The callbacks read inputAccess when they are called, so a test flips the flag and then
        // refreshes to get the new answer. A request for access gives the same answer as a check:
        // asking does not grant anything here.
        inputMonitoring =
            std::make_unique<InputMonitoringPreflight>(InputMonitoringPreflight::Configuration{
                .accessCheck = [this] { return inputAccess; },
                .accessRequest = [this] { return inputAccess; },
                .settingsOpener = [this] { calls.push_back("inputMonitoringPage"); },
                .pollInterval = 2.0,
                // The poll never wakes: a test that wants a new state refreshes itself.
                .pollSleep = [this](double) -> QCoro::Task<> { return neverWakes(&sleeper); },
            });
        historyFolder = DictationHistoryStore::defaultHistoryDirectory();
        // Each permission reads as authorized and each request succeeds, so pages built on this
        // model start from the all-granted state. The application identity is made of fixed values
        // and does not depend on the machine running the tests.
        permissionGuidance = std::make_unique<PermissionGuidanceModel>(
            PermissionGuidanceModel::Operations{
                .query = [](PermissionKind) -> QCoro::Task<PermissionAuthorization> {
                    co_return PermissionAuthorization(PermissionAuthorization::Case::authorized);
                },
                .request = [](PermissionKind) -> QCoro::Task<bool> { co_return true; },
                .openSettings = [](PermissionKind) { return true; },
                .revealApp = [](const QUrl&) {},
            },
            PermissionAppIdentity(QStringLiteral("Sorvel"), QStringLiteral("com.sorvel.app"),
                                  QStringLiteral("1.0"), QStringLiteral("1"),
                                  QUrl::fromLocalFile(QStringLiteral("/opt/sorvel/bin/sorvel"))));
        legalNotices = std::make_unique<LegalNoticeStore>(defaults);
        // The model choices are read from the store at each call, so a change a test makes in the
        // store shows without rebuilding this object. No model counts as installed, and the memory
        // is fixed at 16 GiB (16 shifted left by 30 bits is 17,179,869,184 bytes, which needs the
        // 64-bit literal).
        modelCenter = std::make_unique<ModelCenterViewModel>(ModelCenterViewModel::Dependencies{
            .meetingModel = [this] { return store->whisperModel(); },
            .dictationModel = [this] { return store->dictationWhisperModel(); },
            .isPipelineBusy = [] { return false; },
            .activate = [](WhisperModel, ModelUse) {},
            .prepare = [](WhisperModel, const ModelStateCallback&,
                          std::stop_token) -> std::filesystem::path {
                throw std::runtime_error("no model is prepared in these tests");
            },
            .isInstalled = [](WhisperModel) { return false; },
            .physicalMemory = 16ULL << 30,
        });
    }

    // Returns a separate store over the same history folder and leaves historyStore alone, so a
    // test can open the folder a second time.
    std::unique_ptr<DictationHistoryStore> makeHistoryStore() {
        return std::make_unique<DictationHistoryStore>(historyFolder);
    }

    DictationSettingsView::Request dictationRequest() {
        // The store is made at the first request, which lets a test fill historyFolder or set
        // historyStore beforehand. Later requests reuse it. Since the request holds a plain
        // pointer, replacing historyStore while a view is alive would leave that view dangling.
        if (!historyStore)
            historyStore = makeHistoryStore();
        return {
            .store = store.get(),
            .inputMonitoringPreflight = inputMonitoring.get(),
            .fnKeyMonitor = fnKeyMonitor.get(),
            .dictationFailurePresenter = &failurePresenter,
            .dictationModelPreparation = &preparation,
            .historyStore = historyStore.get(),
            .shortcuts = shortcuts.get(),
            .onRetryFnListener = [this] { calls.push_back("retryFnListener"); },
            .onRetryPreparation = [this] { calls.push_back("retryPreparation"); },
            .onOpenModels = [this] { calls.push_back("openModels"); },
            .onShowSetup = [this] { calls.push_back("showSetup"); },
        };
    }

    // Shares the history store with dictationRequest(), whichever is called first, and logs the
    // two retry actions under the same names, so a test can expect the same entry from either
    // view. The pages are moved in, so each call needs its own set.
    SettingsRootView::Request rootRequest(SettingsRouteRequest route, SettingsTabPages pages) {
        if (!historyStore)
            historyStore = makeHistoryStore();
        return {
            .store = store.get(),
            .keychain = nullptr,
            .modelCenter = modelCenter.get(),
            .permissionGuidance = permissionGuidance.get(),
            .legalNoticeStore = legalNotices.get(),
            .onRetryDictationPreparation = [this] { calls.push_back("retryPreparation"); },
            .inputMonitoringPreflight = inputMonitoring.get(),
            .fnKeyMonitor = fnKeyMonitor.get(),
            .dictationFailurePresenter = &failurePresenter,
            .dictationModelPreparation = &preparation,
            .dictationHistoryStore = historyStore.get(),
            .shortcuts = shortcuts.get(),
            .routeRequest = route,
            .onRetryFnListener = [this] { calls.push_back("retryFnListener"); },
            .pages = std::move(pages),
        };
    }

    // The stored value of a settings key, read back from the defaults file.
    std::optional<UserDefaults::Value> stored(const std::string& suffix) const {
        // A new object parses the file again, so a value that was changed in memory but not
        // written does not pass for stored. For example, the suffix "summaryModel" looks up
        // "com.sorvel.app.settings.summaryModel".
        JsonFileUserDefaults reread(folder.path() / "defaults.json");
        return reread.value("com.sorvel.app.settings." + suffix);
    }

    // Waits for a rename of the given object, so calling setObjectName on sleeper with a new name
    // would wake the poll. The pointer is a parameter and not a lambda capture because a coroutine
    // copies its parameters into its own frame, while captures stay in the lambda object.
    static QCoro::Task<> neverWakes(QObject* sleeper) {
        co_await qCoro(sleeper, &QObject::objectNameChanged);
    }

    // Declared first and so destroyed last: the folder is still there while the services over its
    // files are torn down.
    TemporaryDirectory folder{"settings"};
    std::shared_ptr<JsonFileUserDefaults> defaults;
    std::shared_ptr<AppSettingsStore> store;
    std::unique_ptr<GlobalShortcutRegistry> shortcuts;
    std::unique_ptr<FnKeyMonitor> fnKeyMonitor;
    bool inputAccess = true;
    QObject sleeper;
    std::unique_ptr<InputMonitoringPreflight> inputMonitoring;
    DictationFailurePresenter failurePresenter;
    DictationModelPreparation preparation;
    std::filesystem::path historyFolder;
    // Null until the first request needs it.
    std::unique_ptr<DictationHistoryStore> historyStore;
    std::unique_ptr<PermissionGuidanceModel> permissionGuidance;
    std::unique_ptr<LegalNoticeStore> legalNotices;
    std::unique_ptr<ModelCenterViewModel> modelCenter;
    std::vector<std::string> calls;
};

// Whether the widget's picture holds more than a few colours (text, controls), not one fill.
inline bool showsSomething(QWidget& widget) {
    // grab() renders the widget into a picture even when it is not on screen.
    const QImage picture = widget.grab().toImage();
    std::set<QRgb> colours;
    // Every third pixel in both directions is enough and cuts the work to about a ninth: a 660 by
    // 560 picture gives 220 times 187, or 41,140 samples. An empty picture gives none and so
    // counts as showing nothing.
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3)
            colours.insert(picture.pixel(x, y));
    return colours.size() > 20;
}

} // namespace sorvel::test
