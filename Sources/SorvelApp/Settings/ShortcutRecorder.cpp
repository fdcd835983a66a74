#include "SorvelApp/Settings/ShortcutRecorder.hpp"

#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvel {

namespace {

constexpr Qt::KeyboardModifiers requiredModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_AltGr:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

} // namespace

ShortcutRecorder::ShortcutRecorder(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    const QString name = request_.name.name;
    setObjectName(name + QStringLiteral("ShortcutRecorder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    edit_ = new QKeySequenceEdit(this);
    edit_->setObjectName(name + QStringLiteral("ShortcutEdit"));
    edit_->setMinimumWidth(140);
    clear_ = new QPushButton(tr("Clear"), this);
    clear_->setObjectName(name + QStringLiteral("ShortcutClearButton"));
    row->addWidget(edit_, 1);
    row->addWidget(clear_);
    column->addLayout(row);
    refusalLabel_ = new QLabel(this);
    refusalLabel_->setObjectName(name + QStringLiteral("ShortcutRefusal"));
    refusalLabel_->setWordWrap(true);
    refusalLabel_->setVisible(false);
    column->addWidget(refusalLabel_);

    reload();
    // A chord is complete at its first non-modifier key: the control never waits for a second,
    // so the keys are taken before the field's own multi-chord recording sees them.
    edit_->installEventFilter(this);
    for (QObject* inner : edit_->findChildren<QObject*>())
        inner->installEventFilter(this);
    connect(clear_, &QPushButton::clicked, this, [this] { propose(std::nullopt); });
}

void ShortcutRecorder::reload() {
    const auto current = request_.registry->shortcut(request_.name);
    edit_->setKeySequence(current ? current->keySequence() : QKeySequence());
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // While recording, no application shortcut may take the keys.
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* press = static_cast<QKeyEvent*>(event);
    if (isModifierKey(press->key()))
        return true;
    const Qt::KeyboardModifiers modifiers = press->modifiers() & GlobalShortcut::modifierMask;
    if (press->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        // A cancelled recording leaves the chord in force and no refusal behind.
        refusal_.reset();
        refusalLabel_->setVisible(false);
        reload();
        return true;
    }
    propose(GlobalShortcut(static_cast<Qt::Key>(press->key()), modifiers));
    return true;
}

bool ShortcutRecorder::propose(const std::optional<GlobalShortcut>& shortcut) {
    std::optional<QString> reason;
    // The host shows the reasons of its own validation; the control shows only its own.
    const bool lacksModifier = shortcut && !(shortcut->modifiers() & requiredModifiers);
    if (lacksModifier)
        reason = QString::fromLatin1(needsModifierText);
    else if (request_.validate)
        reason = request_.validate(shortcut);
    refusal_ = reason;
    refusalLabel_->setText(lacksModifier ? *reason : QString());
    refusalLabel_->setVisible(lacksModifier);
    if (reason) {
        reload();
        return false;
    }
    request_.registry->setShortcut(request_.name, shortcut);
    reload();
    if (request_.onChange)
        request_.onChange();
    return true;
}

} // namespace sorvel
