#pragma once

#include "SorvelApp/Feedback/LegalDocument.hpp"
#include "SorvelApp/Settings/SettingsRouteRequest.hpp"
#include "SorvelApp/Settings/SettingsTab.hpp"
#include "SorvelApp/Settings/SettingsTabPages.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QTabWidget;

namespace sorvel {

class APIKeyStoring;
class AppSettingsStore;
class DictationFailurePresenter;
class DictationHistoryStore;
class DictationModelPreparation;
class FnKeyMonitor;
class GlobalShortcutRegistry;
class InputMonitoringPreflight;
class LegalDocumentsView;
class LegalNoticeStore;
class ModelCenterViewModel;
class PermissionGuidanceModel;
class SettingsSheet;

// The settings window: six tabs (General, Recording, Vault, Summarization, Dictation, Models) in
// a fixed 680 × 620 window, the permissions and privacy help sheets over them, and the routing
// that follows the composition root's requests. It stores nothing itself: each tab writes its
// own settings, and the window forwards the four composition-root callbacks to the tabs.
//
// Routing: the tab of the request given at construction is shown first; every later request
// that differs from the last one (tab or identifier) selects its tab, also the tab already
// shown, and changes nothing else (an open sheet stays open). The user's tab changes never touch
// the request. The privacy sheet's notes switch follows every notesPrivacyDidChange.
//
// GUI thread only. Every service must outlive the window. The window router destroys a closed
// window and builds a new one, which starts again from the current request.
class SettingsRootView : public QWidget {
    Q_OBJECT
public:
    enum class HelpSheet { permissions, privacy };

    struct Request {
        AppSettingsStore* store;
        APIKeyStoring* keychain;
        ModelCenterViewModel* modelCenter;
        PermissionGuidanceModel* permissionGuidance;
        LegalNoticeStore* legalNoticeStore;
        std::function<void()> onRetryDictationPreparation;
        InputMonitoringPreflight* inputMonitoringPreflight;
        FnKeyMonitor* fnKeyMonitor;
        DictationFailurePresenter* dictationFailurePresenter;
        DictationModelPreparation* dictationModelPreparation;
        DictationHistoryStore* dictationHistoryStore;
        GlobalShortcutRegistry* shortcuts;
        SettingsRouteRequest routeRequest;
        std::function<void()> onRetryFnListener;
        // The four tabs built outside this area.
        SettingsTabPages pages = {};
        // Empty: the documents shipped with the application.
        LegalDocuments::TextSource legalTextSource = {};
    };

    static constexpr const char* windowTitleText = "Sorvel Settings";
    static constexpr int contentWidth = 680;
    static constexpr int contentHeight = 620;
    static constexpr std::array<SettingsTab, 6> allTabs{
        SettingsTab::general,       SettingsTab::recording, SettingsTab::vault,
        SettingsTab::summarization, SettingsTab::dictation, SettingsTab::models};

    static QString tabLabel(SettingsTab tab);
    // The symbol name of the tab's icon ("gearshape", "mic", …).
    static QString tabSymbol(SettingsTab tab);
    // "generalTab", "recordingTab", …: the object name of the tab's page.
    static QString tabObjectName(SettingsTab tab);

    explicit SettingsRootView(Request request, QWidget* parent = nullptr);
    ~SettingsRootView() override;

    // The composition root's latest request (the change observer).
    void setRouteRequest(const SettingsRouteRequest& request);
    const SettingsRouteRequest& routeRequest() const { return request_.routeRequest; }

    SettingsTab selection() const;
    // Selects a tab as the window's own controls do (the request is untouched).
    void select(SettingsTab tab);

    std::optional<HelpSheet> helpSheet() const { return helpSheet_; }
    void showHelpSheet(HelpSheet sheet);
    // The open sheet, or null.
    SettingsSheet* sheet() const;

    bool includesPersonalNotes() const { return includesPersonalNotes_; }

    QTabWidget& tabs() const { return *tabs_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsPageContext pageContext();
    QWidget* buildPage(SettingsTab tab);
    void buildPermissionsSheet(SettingsSheet& sheet);
    void buildPrivacySheet(SettingsSheet& sheet);
    void closeHelpSheet();
    void writeIncludesPersonalNotes(bool value);
    void followNotesPrivacy();

    Request request_;
    std::optional<HelpSheet> helpSheet_;
    bool includesPersonalNotes_;
    QTabWidget* tabs_ = nullptr;
    QPointer<SettingsSheet> sheet_;
    QPointer<LegalDocumentsView> legalView_;
};

} // namespace sorvel
