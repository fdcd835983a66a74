/*
 * Shows one permission as a card: an explanation, a drawn example of the settings row, the live
 * status, two actions and an error line, with repair steps for system audio. The constructor
 * builds every widget once and then calls refreshContents(), which copies the model's state into
 * the changeable ones. Button clicks go to the model or to the recheck callback and do not touch
 * the widgets directly. The card connects to no model signal, so after construction its status
 * changes only when refreshContents() is called.
 */
#include "SorvelApp/Onboarding/PermissionGuidanceCard.hpp"

#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

namespace sorvel {
namespace {

using Case = PermissionAuthorization::Case;

// Plain text format keeps characters such as "<" in an application name or error message from
// being read as markup. The scale is relative to the inherited font: 10 points at 0.9 gives 9.
// Secondary text borrows the palette's placeholder colour, so it follows the colour scheme in use
// when the label is made.
QLabel* textLabel(const QString& text, const QString& objectName, QWidget* parent,
                  double pointScale = 1.0, bool secondary = false) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (pointScale != 1.0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * pointScale);
        label->setFont(font);
    }
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    return label;
}

// Changes a copy of the widget's present font, so a size already scaled by textLabel() is kept.
void setWeight(QWidget* widget, QFont::Weight weight) {
    QFont font = widget->font();
    font.setWeight(weight);
    widget->setFont(font);
}

} // namespace

PermissionGuidanceCard::PermissionGuidanceCard(PermissionGuidanceModel& model, PermissionKind kind,
                                               std::function<void()> recheck, QWidget* parent)
    : QFrame(parent), model_(model), kind_(kind) {
    setObjectName(childName("permissionCard"));
    // Object names hold a dot, which a style sheet reads as a class: select by a property.
    setProperty("guidanceRole", QStringLiteral("card"));
    // A style sheet also reaches descendants, and QLabel is itself a QFrame. Without the property
    // in the selector, every label in the card would get the border and background too.
    setStyleSheet(QStringLiteral("QFrame[guidanceRole=\"card\"] { background: palette(base); "
                                 "border: 1px solid rgba(128,128,128,60); border-radius: 14px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    auto* symbol = new QLabel(this);
    symbol->setObjectName(childName("kindSymbol"));
    SymbolPainter::apply(*symbol, PermissionKinds::symbol(kind), 18, Theme::accent().color());
    auto* title = textLabel(PermissionKinds::title(kind), childName("title"), this);
    setWeight(title, QFont::Bold);
    titleRow->addWidget(symbol);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    layout->addWidget(
        textLabel(PermissionKinds::explanation(kind), childName("explanation"), this, 0.95, true));
    layout->addWidget(buildIllustration());

    auto* statusRow = new QHBoxLayout;
    statusSymbol_ = new QLabel(this);
    statusSymbol_->setObjectName(childName("statusSymbol"));
    // Created empty, as are the status symbol above and the error line below; the
    // refreshContents() call at the end of the constructor fills them.
    statusText_ = textLabel(QString(), childName("status"), this);
    auto* recheckButton = new QPushButton(QStringLiteral("Re-check"), this);
    recheckButton->setObjectName(childName("recheckButton"));
    // The callback is copied into the connection and called without a check, so the caller must
    // supply one: calling an empty std::function throws.
    connect(recheckButton, &QPushButton::clicked, this, [recheck] { recheck(); });
    statusRow->addWidget(statusSymbol_, 0, Qt::AlignTop);
    statusRow->addWidget(statusText_, 1, Qt::AlignTop);
    statusRow->addWidget(recheckButton, 0, Qt::AlignTop);
    layout->addLayout(statusRow);

    auto* actionRow = new QHBoxLayout;
    allowButton_ = new QPushButton(QStringLiteral("Allow access…"), this);
    allowButton_->setObjectName(childName("allowAccessButton"));
    // The disabled background is the accent colour with its brightness multiplied by 1.5, so an
    // HSV value of 120 becomes 180. The text colour is fixed and does not follow the palette.
    allowButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: #1A1A1A; border-radius: 6px; "
                       "padding: 4px 12px; } QPushButton:disabled { background: %2; }")
            .arg(Theme::accent().color().name(), Theme::accent().color().lighter(150).name()));
    // requestAccess() is a coroutine whose returned task is dropped here. A QCoro task starts at
    // once and keeps running without its handle.
    connect(allowButton_, &QPushButton::clicked, this, [this] { model_.requestAccess(kind_); });
    auto* settingsButton = new QPushButton(QStringLiteral("Open Settings"), this);
    settingsButton->setObjectName(childName("openSettingsButton"));
    connect(settingsButton, &QPushButton::clicked, this, [this] { model_.openSettings(kind_); });
    actionRow->addWidget(allowButton_);
    actionRow->addWidget(settingsButton);
    actionRow->addStretch(1);
    layout->addLayout(actionRow);

    errorLine_ = textLabel(QString(), childName("errorLine"), this, 0.9);
    errorLine_->setStyleSheet(
        QStringLiteral("color: %1;").arg(Theme::styleSheetValue(Theme::errorText().color())));
    layout->addWidget(errorLine_);

    // Only the system-audio card has repair steps; on other cards repairToggle_ and repairContent_
    // stay null and must not be used unchecked.
    if (kind == PermissionKind::systemAudio)
        layout->addWidget(buildRepair());
    layout->addStretch(1);
    // Must come last: it writes through the status, button and error pointers set above and looks
    // up the repair group by name.
    refreshContents();
}

// Draws what the user should look for in the system settings. It is built once from the kind and
// the application's name, and refreshContents() leaves it alone, so it never reflects the real
// permission state.
QWidget* PermissionGuidanceCard::buildIllustration() {
    auto* box = new QWidget(this);
    box->setObjectName(childName("illustration"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(textLabel(PermissionKinds::settingsCaption(kind_),
                                childName("illustrationCaption"), box, 0.9, true));

    auto* row = new QFrame(box);
    row->setObjectName(childName("mockRow"));
    QColor fill = Theme::accent().color();
    fill.setAlphaF(0.1F);
    QColor border = Theme::accent().color();
    border.setAlphaF(0.55F);
    row->setProperty("guidanceRole", QStringLiteral("mockRow"));
    // Writes a colour with its alpha on the 0 to 255 scale, because QColor::name() by default
    // leaves alpha out. The border's opacity of 0.55 becomes 140.
    const auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alpha());
    };
    row->setStyleSheet(QStringLiteral("QFrame[guidanceRole=\"mockRow\"] { background: %1; "
                                      "border: 1px solid %2; border-radius: 8px; }")
                           .arg(rgba(fill), rgba(border)));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(10, 10, 10, 10);
    auto* name = textLabel(model_.appIdentity().displayName, childName("mockRowName"), row);
    setWeight(name, QFont::Medium);
    // A picture of a switch in a label, not a control: clicking it does nothing.
    auto* toggle = new QLabel(row);
    toggle->setObjectName(childName("mockRowSwitch"));
    SymbolPainter::apply(*toggle, QStringLiteral("switch.2"), 20, Theme::accent().color());
    auto* turnOn = textLabel(QStringLiteral("Turn on"), childName("mockRowAction"), row, 0.9);
    setWeight(turnOn, QFont::Medium);
    // Keeps the short action on one line; the name beside it has the stretch and wraps instead
    // when space is tight.
    turnOn->setWordWrap(false);
    rowLayout->addWidget(name, 1, Qt::AlignVCenter);
    rowLayout->addWidget(toggle, 0, Qt::AlignVCenter);
    rowLayout->addWidget(turnOn, 0, Qt::AlignVCenter);
    layout->addWidget(row);

    layout->addWidget(textLabel(QStringLiteral("Illustration only. The live status appears below."),
                                childName("illustrationNote"), box, 0.85, true));
    return box;
}

// Builds a disclosure from a checkable tool button and a content widget below it. The outer group
// is shown or hidden by refreshContents(), the content by the user's toggle.
QWidget* PermissionGuidanceCard::buildRepair() {
    auto* group = new QWidget(this);
    group->setObjectName(childName("repairDisclosure"));
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);

    repairToggle_ = new QToolButton(group);
    repairToggle_->setObjectName(childName("repairToggle"));
    repairToggle_->setText(QStringLiteral("Already set up in Sound settings?"));
    repairToggle_->setCheckable(true);
    repairToggle_->setChecked(false);
    repairToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    repairToggle_->setArrowType(Qt::RightArrow);
    repairToggle_->setAutoRaise(true);
    layout->addWidget(repairToggle_);

    repairContent_ = new QWidget(group);
    repairContent_->setObjectName(childName("repairGuidance"));
    auto* content = new QVBoxLayout(repairContent_);
    content->setContentsMargins(0, 8, 0, 0);
    content->setSpacing(12);
    const QString name = model_.appIdentity().displayName;
    content->addWidget(textLabel(
        QStringLiteral("The sound server has not confirmed system-audio access for this running "
                       "copy. An output device may already be set up."),
        childName("repairIntro"), repairContent_));
    content->addWidget(
        textLabel(QStringLiteral("1. Finish any recording, dictation, transcription or other "
                                 "processing. Then quit ") +
                      name + QStringLiteral(" completely using its normal Quit action."),
                  childName("repairStep1"), repairContent_));
    content->addWidget(
        textLabel(QStringLiteral(
                      "2. Reopen the exact app copy shown below, return here and choose Re-check."),
                  childName("repairStep2"), repairContent_));
    content->addWidget(textLabel(
        QStringLiteral("3. If access is still unconfirmed, check in Settings → Sound → Output that "
                       "an output device is selected and that the sound server runs for your "
                       "user. Then quit and reopen this copy and Re-check again."),
        childName("repairStep3"), repairContent_));

    content->addWidget(buildIdentityBox(repairContent_));

    layout->addWidget(repairContent_);
    // The button starts unchecked and so sends no toggled signal at first; the content is hidden
    // by hand to match it.
    repairContent_->setVisible(false);
    // The arrow and the content change together from the one checked state, so they cannot
    // disagree.
    connect(repairToggle_, &QToolButton::toggled, this, [this](bool open) {
        repairToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        repairContent_->setVisible(open);
    });
    return group;
}

// Names the running copy (name, version, path) and reveals it in the file manager.
QWidget* PermissionGuidanceCard::buildIdentityBox(QWidget* parent) {
    const QString name = model_.appIdentity().displayName;
    auto* identity = new QFrame(parent);
    // The names in this box carry no kind suffix, since only the system-audio card builds it.
    // Having no dot, this one can be used directly in the "#identityBox" selector.
    identity->setObjectName(QStringLiteral("identityBox"));
    identity->setStyleSheet(QStringLiteral(
        "QFrame#identityBox { background: rgba(128,128,128,20); border-radius: 8px; }"));
    auto* box = new QVBoxLayout(identity);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(6);
    auto* heading = textLabel(QStringLiteral("This running copy"),
                              QStringLiteral("identityHeading"), identity, 0.9);
    setWeight(heading, QFont::DemiBold);
    box->addWidget(heading);
    auto* shownName = textLabel(name, QStringLiteral("identityName"), identity);
    setWeight(shownName, QFont::Medium);
    box->addWidget(shownName);
    box->addWidget(textLabel(model_.appIdentity().versionDescription(),
                             QStringLiteral("identityVersion"), identity, 0.9));

    // A path has no spaces to break at: a read-only text view wraps it anywhere and grows to
    // fit, so it is never cut short and can still be selected and copied as it is.
    auto* path = new QTextEdit(identity);
    path->setObjectName(QStringLiteral("identityPath"));
    path->setReadOnly(true);
    path->setFrameShape(QFrame::NoFrame);
    path->setWordWrapMode(QTextOption::WrapAnywhere);
    path->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    path->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The text view would otherwise paint its own background over the tinted box; the transparent
    // style sheet below serves the same end.
    path->viewport()->setAutoFillBackground(false);
    path->setStyleSheet(QStringLiteral("background: transparent;"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.9);
    path->setFont(mono);
    // Removes the document's inner margin, so the path lines up with the labels above it.
    path->document()->setDocumentMargin(0);
    path->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Connected before the text is set, so the first layout already sets the height. A change of
    // width wraps the path anew and reports a new size: a document 33.2 pixels high gives 34 + 2 =
    // 36. With both scroll bars off, a height that did not follow would hide lines.
    connect(path->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
            path, [path](const QSizeF& size) { path->setFixedHeight(qCeil(size.height()) + 2); });
    path->setPlainText(model_.appIdentity().bundleURL.toLocalFile());
    box->addWidget(path);

    auto* reveal = new QPushButton(QStringLiteral("Reveal this app in the file manager"), identity);
    reveal->setObjectName(QStringLiteral("revealAppButton"));
    connect(reveal, &QPushButton::clicked, this, [this] { model_.revealThisApp(); });
    box->addWidget(reveal, 0, Qt::AlignLeft);
    return identity;
}

// Copies the model's current answers into the widgets. It keeps no state of its own, so it can be
// called at any time and repeated without effect when nothing has changed.
void PermissionGuidanceCard::refreshContents() {
    const PermissionAuthorization state = model_.authorization(kind_);
    const bool authorized = state.value() == Case::authorized;
    SymbolPainter::apply(
        *statusSymbol_,
        authorized ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 16,
        authorized ? Theme::grantedMark().color() : Theme::pendingMark().color());
    // Asks the model rather than the state for the text, because the model rewords some
    // system-audio states.
    statusText_->setText(model_.statusLabel(kind_));
    // There is nothing to ask for once access is allowed, and a restricted permission is not the
    // user's to grant. A denied one keeps the button, which then leads to the settings.
    allowButton_->setVisible(!authorized && state.value() != Case::restricted);
    // The model handles one request at a time for all kinds, so a request for the microphone also
    // disables this button on the other cards.
    allowButton_->setEnabled(!model_.requesting().has_value());
    const auto error = model_.errorMessage(kind_);
    errorLine_->setText(error.value_or(QString()));
    errorLine_->setVisible(error.has_value());
    // The lookup finds nothing on cards without repair steps. Only the outer group is hidden here,
    // so the user's open or closed choice is still there when it shows again.
    if (auto* repair = findChild<QWidget*>(childName("repairDisclosure")))
        repair->setVisible(model_.showsRepairHelp(kind_));
}

// Depends on kind_ alone, so refreshContents() can form the same name that buildRepair() gave the
// group.
QString PermissionGuidanceCard::childName(const char* role) const {
    return QString::fromLatin1(role) + QLatin1Char('.') + PermissionKinds::rawValue(kind_);
}

} // namespace sorvel
