#pragma once

#include "SorvelApp/Feedback/DictationIndicatorPresenting.hpp"
#include "SorvelApp/Feedback/PreflightSleep.hpp"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;

namespace sorvel {

// The floating "Listening…" pill near the bottom centre of the screen under the mouse, and the
// short notice shown in its place after a dictation or a refused trigger. The panel stays above
// other windows and never takes focus or input: clicks pass through to the window below.
//
// A notice hides itself after noticeDuration; every later show, notice or hide makes that hide
// stale through the generation counter, so only the newest notice's timer may hide the panel.
//
// GUI thread only. Construction creates no window; the panel is made at first use and kept.
class ListeningIndicatorPanel : public QObject, public DictationIndicatorPresenting {
    Q_OBJECT
public:
    static constexpr double noticeDuration = 3.0;
    static constexpr QSize pillSize{160, 44};
    static constexpr QSize noticeSize{320, 56};

    struct Screen {
        QRect frame;
        QRect available; // without panels and docks
    };

    explicit ListeningIndicatorPanel(PreflightSleep noticeSleep = {}, QObject* parent = nullptr);
    ~ListeningIndicatorPanel() override;

    void showListening() override;
    void hide() override;
    void showNotice(const QString& text) override;

    // Where the panel's top-left corner goes: centred on the available area of the first screen
    // whose frame holds the cursor (left and top edges inside, right and bottom outside), else
    // of the primary screen (index 0); its lower edge 18 % of the available height above the
    // available bottom. None when there is no screen.
    static std::optional<QPoint> position(QPoint cursor, const QList<Screen>& screens, QSize panel);

    // The panel, once made (for tests and screenshots).
    QWidget* panel() const { return panel_; }
    std::uint64_t noticeGeneration() const { return noticeGeneration_; }

private:
    void makePanelIfNeeded();
    void showContent(QSize size, const QString& noticeText, bool isPill);
    void positionNearActiveScreen();
    void cancelPendingNoticeHide();
    friend QCoro::Task<> hideNoticeLater(QPointer<ListeningIndicatorPanel> self,
                                         std::uint64_t generation);

    PreflightSleep noticeSleep_;
    QPointer<QWidget> panel_;
    std::uint64_t noticeGeneration_ = 0;
};

} // namespace sorvel
