/*
 * Lays out the permission screen and keeps its cards in step with the shared model. The
 * constructor builds the header and closing note once; render() matches the card widgets to the
 * kinds the two flags select. Showing the view, coming back to the application or changing a flag
 * while visible starts a refresh, whose results return through the model's changed() signal and so
 * through render() again.
 */
#include "SorvelApp/Onboarding/PermissionGuidanceView.hpp"

#include "SorvelApp/Onboarding/PermissionGuidanceCard.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvel {

PermissionGuidanceView::PermissionGuidanceView(PermissionGuidanceModel& model,
                                               bool includeDictation, bool usesFnKey,
                                               QWidget* parent)
    : QWidget(parent), model_(model), includeDictation_(includeDictation), usesFnKey_(usesFnKey) {
    setObjectName(QStringLiteral("permissionGuidanceView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);

    auto* title = new QLabel(QStringLiteral("Connect Sorvel to your computer"), this);
    title->setObjectName(QStringLiteral("guidanceTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* subtitle = new QLabel(
        QStringLiteral("Grant only what you use. You can return here from Settings at any time."),
        this);
    subtitle->setObjectName(QStringLiteral("guidanceSubtitle"));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

    // The cards get a layout of their own, so a kind's index in render() is also its position
    // here, with no offset for the title and subtitle.
    cardsLayout_ = new QVBoxLayout;
    cardsLayout_->setSpacing(20);
    layout->addLayout(cardsLayout_);

    auto* footer = new QLabel(
        QStringLiteral("After changing access, return here and re-check. If the system asks you "
                       "to quit and reopen ") +
            model_.appIdentity().displayName +
            QStringLiteral(", finish your current recording first. A restart is never performed "
                           "automatically."),
        this);
    footer->setObjectName(QStringLiteral("guidanceFooter"));
    footer->setWordWrap(true);
    // The text includes the application's display name; under the label's default automatic
    // format, markup in that name would be interpreted instead of shown.
    footer->setTextFormat(Qt::PlainText);
    layout->addWidget(footer);
    layout->addStretch(1);

    connect(&model_, &PermissionGuidanceModel::changed, this, &PermissionGuidanceView::render);
    // A change made in the settings reaches the screen when the user comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                // A hidden view can skip this, because showEvent() refreshes when it next appears.
                if (state == Qt::ApplicationActive && isVisible())
                    startRefresh();
            });
    // Shows the model's last known states at once; without this there would be no cards until the
    // first changed().
    render();
}

PermissionGuidanceView::~PermissionGuidanceView() = default;

void PermissionGuidanceView::setFlags(bool includeDictation, bool usesFnKey) {
    if (includeDictation == includeDictation_ && usesFnKey == usesFnKey_)
        return;
    includeDictation_ = includeDictation;
    usesFnKey_ = usesFnKey;
    render();
    if (isVisible())
        startRefresh();
}

void PermissionGuidanceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startRefresh();
}

// The returned task is not awaited: QCoro starts it at once and it carries on after the handle is
// dropped.
void PermissionGuidanceView::startRefresh() {
    // Overlapping refreshes are fine: the model keeps only the newest one's answers.
    model_.refresh(includeDictation_, usesFnKey_);
}

void PermissionGuidanceView::render() {
    const auto kinds = PermissionGuidanceModel::visibleKinds(includeDictation_, usesFnKey_);
    // Cards that stay keep their widgets (and the repair steps' open or closed state).
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (std::find(kinds.begin(), kinds.end(), it->first) == kinds.end()) {
            // Deleting the widget also takes it out of its layout; erase() then gives the next
            // entry, since the old iterator is no longer valid.
            delete it->second;
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t index = 0; index < kinds.size(); ++index) {
        const PermissionKind kind = kinds[index];
        auto found = cards_.find(kind);
        if (found == cards_.end()) {
            auto* card = new PermissionGuidanceCard(
                model_, kind, [this] { startRefresh(); }, this);
            found = cards_.emplace(kind, card).first;
        }
        // Reinserting at the index keeps the layout in the order of `kinds`: going from A, C to A,
        // B, C puts B in at 1 and C back at 2. For a new card the removal does nothing.
        cardsLayout_->removeWidget(found->second);
        cardsLayout_->insertWidget(static_cast<int>(index), found->second);
        found->second->refreshContents();
    }
}

} // namespace sorvel
