/*
 * Turns single key presses into proposed chords and keeps the control showing what the registry
 * holds. An event filter on the field passes each press to handleKeyPress, which cancels, ignores
 * it or hands a chord to propose; propose checks it, stores it and runs the change callback. The
 * field is never trusted as state: each outcome ends in showChordInForce, which reads the registry
 * again. Registry signals lead to the same refresh methods, so changes made elsewhere appear too.
 */
#include "SorvelApp/Settings/ShortcutRecorder.hpp"

#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Settings/SettingsForm.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

namespace {

// Also true for Key_unknown and 0, which name no usable key, so such presses are ignored instead
// of proposed. For Ctrl+K the first press arrives as Key_Control and is skipped; the second
// arrives as Key_K with the Control modifier and becomes the chord.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_unknown:
    case 0:
        return true;
    default:
        return false;
    }
}

// The field's own key handling would collect up to four chords and finish on a timer; the
// recorder takes every key itself, so one press is one proposal.
class KeyTaker final : public QObject {
public:
    KeyTaker(ShortcutRecorder& recorder, QObject* parent) : QObject(parent), recorder_(recorder) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        // Accepting the override makes Qt deliver the keys as an ordinary KeyPress; otherwise a
        // chord that is also a shortcut inside the application would trigger that instead of being
        // recorded.
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        case QEvent::KeyPress:
            recorder_.handleKeyPress(*static_cast<QKeyEvent*>(event));
            return true;
        case QEvent::KeyRelease:
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    ShortcutRecorder& recorder_;
};

} // namespace

ShortcutRecorder::ShortcutRecorder(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("shortcutRecorder_") + request_.name.name);

    edit_ = new QKeySequenceEdit(this);
    edit_->setObjectName(QStringLiteral("shortcutField"));
    edit_->setMinimumWidth(160);
    edit_->setMaximumWidth(260);
    auto* taker = new KeyTaker(*this, this);
    edit_->installEventFilter(taker);
    // The filter sits on the inner line edit as well, so keys delivered there do not bypass the
    // recorder.
    if (auto* inner = edit_->findChild<QLineEdit*>()) {
        inner->installEventFilter(taker);
        inner->setPlaceholderText(tr("Record Shortcut"));
    }

    clearButton_ = new QPushButton(tr("Clear"), this);
    clearButton_->setObjectName(QStringLiteral("shortcutClearButton"));
    clearButton_->setToolTip(tr("Remove this shortcut"));
    connect(clearButton_, &QPushButton::clicked, this, [this] { clear(); });

    refusal_ = SettingsForm::caption(QStringLiteral("shortcutRefusal"), QString(),
                                     SettingsForm::CaptionTone::error);
    refusal_->setParent(this);
    refusal_->hide();
    heldElsewhere_ = SettingsForm::caption(QStringLiteral("shortcutHeldElsewhere"),
                                           tr(heldElsewhereText), SettingsForm::CaptionTone::error);
    heldElsewhere_->setParent(this);
    heldElsewhere_->hide();

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(edit_, 1);
    row->addWidget(clearButton_);
    row->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addLayout(row);
    column->addWidget(refusal_);
    column->addWidget(heldElsewhere_);

    // The registry signals for all names, so each handler first checks that the signal concerns
    // this recorder's shortcut.
    connect(request_.registry, &GlobalShortcutRegistry::shortcutChanged, this,
            [this](const QString& name) {
                if (name == request_.name.name)
                    showChordInForce();
            });
    connect(request_.registry, &GlobalShortcutRegistry::refusalChanged, this,
            [this](const QString& name) {
                if (name == request_.name.name)
                    showWhetherHeldElsewhere();
            });
    showChordInForce();
}

ShortcutRecorder::~ShortcutRecorder() = default;

void ShortcutRecorder::handleKeyPress(const QKeyEvent& event) {
    const int key = event.key();
    const Qt::KeyboardModifiers modifiers = event.modifiers() & GlobalShortcut::modifierMask;
    // Only a bare Escape cancels. Ctrl+Escape goes on to propose like any other chord.
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        showChordInForce();
        edit_->clearFocus();
        return;
    }
    if (isModifierKey(key))
        return;
    propose(GlobalShortcut(static_cast<Qt::Key>(key), modifiers));
}

void ShortcutRecorder::propose(const GlobalShortcut& chord) {
    // One chord per recording: leaving the field ends it, whatever the answer.
    edit_->clearFocus();
    // Shift alone does not count: Shift+A is refused here, while Ctrl+Shift+A passes.
    if (!(chord.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        setRefusal(QString::fromUtf8(missingModifierReason));
        showChordInForce();
        return;
    }
    setRefusal(QString());
    // The callback's text is not shown in this recorder's refusal line, which was emptied just
    // above; only the stored chord is put back.
    if (request_.validate && request_.validate(chord)) {
        showChordInForce();
        return;
    }
    request_.registry->setShortcut(request_.name, chord);
    // Read back from the registry, not from the proposed chord, so the field shows what is
    // actually held after the store.
    showChordInForce();
    if (request_.onChanged)
        request_.onChanged();
}

// Skips validation, since there is no chord to judge, but still runs the change callback.
void ShortcutRecorder::clear() {
    setRefusal(QString());
    request_.registry->setShortcut(request_.name, std::nullopt);
    showChordInForce();
    if (request_.onChanged)
        request_.onChanged();
}

QString ShortcutRecorder::refusalText() const {
    return refusal_->text();
}

// With no chord the field gets an empty sequence, which brings the placeholder back, and "Clear"
// is disabled.
void ShortcutRecorder::showChordInForce() {
    const auto chord = request_.registry->shortcut(request_.name);
    edit_->setKeySequence(chord ? chord->keySequence() : QKeySequence());
    const auto text = request_.registry->displayText(request_.name);
    edit_->setAccessibleName(text ? *text : tr("No shortcut"));
    clearButton_->setEnabled(chord.has_value());
    showWhetherHeldElsewhere();
}

void ShortcutRecorder::showWhetherHeldElsewhere() {
    heldElsewhere_->setVisible(request_.registry->isRefused(request_.name));
}

void ShortcutRecorder::setRefusal(const QString& text) {
    refusal_->setText(text);
    refusal_->setVisible(!text.isEmpty());
}

} // namespace sorvel
