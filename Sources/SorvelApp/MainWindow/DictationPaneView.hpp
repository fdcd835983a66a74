#pragma once

#include "SorvelApp/MainWindow/DictationPaneViewModel.hpp"
#include "SorvelApp/Support/DictationHistoryEntry.hpp"
#include "SorvelApp/Support/DictationHistoryMode.hpp"
#include "SorvelApp/Support/DictationHistoryPendingSweep.hpp"
#include "SorvelApp/Support/DictationTriggerMode.hpp"

#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QMessageBox;
class QVBoxLayout;

namespace sorvel {

class DictationHistoryStore;
class MainWindowRefreshSignal;

// The main window's Dictation pane: the saved dictations as cards (copy, expand), the trigger
// badge, the state banners and "Clear history" behind a window-modal confirmation. The model
// is re-read each time the pane is shown, whenever the store's or the window's revision
// changes, and after each of its own operations; card state (expanded, copied) is kept by
// entry id across refreshes. GUI thread only.
class DictationPaneView final : public QWidget {
    Q_OBJECT

public:
    // Runs `action` on the GUI thread after the delay (the Copy confirmation's reset).
    using Scheduler =
        std::function<void(std::chrono::milliseconds delay, std::function<void()> action)>;

    struct Request {
        DictationHistoryStore* store = nullptr;           // outlives the pane
        MainWindowRefreshSignal* refreshSignal = nullptr; // outlives the pane
        std::function<bool()> dictationEnabled;           // read at every refresh
        std::function<QString()> triggerBadgeLabel;       // read at every refresh
        std::function<void()> openDictationSettings;      // the settings window's Dictation tab
        std::function<void()> clearFailure;               // "Clear" of the failure banner
        Scheduler schedule;                               // default: a single-shot QTimer
    };

    explicit DictationPaneView(Request request, QWidget* parent = nullptr);
    ~DictationPaneView() override;

    DictationPaneViewModel& model() { return *model_; }

    // The last dictation failure, shown while present (an empty text still shows the banner).
    void setFailureText(std::optional<QString> text);

    static QString triggerBadgeLabel(DictationTriggerMode mode,
                                     const std::optional<QString>& shortcut);
    static bool showsClearButton(std::size_t entryCount) { return entryCount != 0; }
    static bool clearButtonIsDisabled(const DictationHistoryMode& mode) {
        return mode.kind == DictationHistoryMode::Kind::invalid;
    }
    static QString pendingBannerText(const DictationHistoryPendingSweep& sweep);
    // "5 minutes ago" in the user's locale, in the largest unit that is not zero; dates are
    // seconds since 1970.
    static QString relativeTimestamp(double capturedAt, double now);
    static std::optional<QString> outcomeTag(DictationOutcome outcome);
    static QString copyText(const DictationHistoryEntry& entry) {
        return QString::fromStdString(entry.text);
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct CardState {
        bool expanded = false;
        bool copied = false;
    };

    void runAndRender(const std::function<void()>& operation);
    void render();
    void presentClearConfirmation();
    void copyEntry(const DictationHistoryEntry& entry);
    QWidget* buildHeader();
    QWidget* buildBanner(const QString& name, const QString& message, const QString& buttonTitle,
                         std::function<void()> action);
    QWidget* buildExplainer(const QString& name, const QString& text);
    QWidget* buildBadge(const QString& name);
    QWidget* buildCard(const DictationHistoryEntry& entry, double now);

    Request request_;
    std::unique_ptr<DictationPaneViewModel> model_;
    std::optional<QString> failureText_;
    std::map<std::uint64_t, CardState> cardStates_;
    bool modelChanged_ = false;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QMessageBox* clearConfirmation_ = nullptr;
};

} // namespace sorvel
