/*
 * Builds the General tab as one form and routes each control to a callback, the shortcut registry
 * or the login item. State flows one way: the shortcut check and the login switch each update
 * their own fields and then call render(), which copies those fields into the widgets. The
 * constructor seeds the fields, creates the widgets, renders once and connects the switch last, so
 * building the tab writes nothing to the login item.
 */
#include "SorvelApp/Settings/GeneralSettingsView.hpp"

#include "SorvelApp/Dictation/DictationHotkey.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Settings/SettingsForm.hpp"
#include "SorvelApp/Settings/ShortcutRecorder.hpp"
#include "SorvelApp/Support/LaunchAtLogin.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace sorvel {

namespace {

// Fills in each missing function on its own, so a caller may replace one and keep the default of
// the other. After this both can be called without a check; calling an empty std::function would
// throw std::bad_function_call.
GeneralSettingsView::LoginItem withDefaults(GeneralSettingsView::LoginItem item) {
    if (!item.isEnabled)
        item.isEnabled = [] { return LaunchAtLogin::isEnabled(); };
    if (!item.setEnabled)
        item.setEnabled = [](bool enabled) { LaunchAtLogin::set(enabled); };
    return item;
}

// The button is created without a parent; the layout it is added to hands it to the form's widget
// tree, which then owns it. The fixed policy keeps it at its size hint instead of stretching along
// the row.
QPushButton* button(const QString& objectName, const QString& title) {
    auto* result = new QPushButton(title);
    result->setObjectName(objectName);
    result->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return result;
}

} // namespace

GeneralSettingsView::GeneralSettingsView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("generalSettings"));
    // Must come before the first isEnabled() call on the next line, which would throw on an empty
    // function.
    request_.loginItem = withDefaults(std::move(request_.loginItem));
    launchAtLoginEnabled_ = request_.loginItem.isEnabled();

    auto* form = new SettingsForm(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(form);

    QFormLayout* help = form->addSection(QStringLiteral("helpSection"), tr("Help getting started"));
    auto* setup =
        button(QStringLiteral("permissionWalkthroughButton"), tr("Permission walkthrough"));
    auto* privacy = button(QStringLiteral("privacyButton"), tr("Privacy, terms and license"));
    auto* helpButtons = new QHBoxLayout;
    helpButtons->setSpacing(8);
    helpButtons->addWidget(setup);
    helpButtons->addWidget(privacy);
    helpButtons->addStretch(1);
    help->addRow(helpButtons);
    help->addRow(SettingsForm::caption(
        QStringLiteral("helpExplanation"),
        tr("Revisit the setup guidance and offline information at any time.")));
    // The two help callbacks are optional and get no default, so each is tested at the click; an
    // empty one leaves its button without effect.
    connect(setup, &QPushButton::clicked, this, [this] {
        if (request_.onShowSetup)
            request_.onShowSetup();
    });
    connect(privacy, &QPushButton::clicked, this, [this] {
        if (request_.onShowPrivacy)
            request_.onShowPrivacy();
    });

    QFormLayout* hotkey = form->addSection(QStringLiteral("hotkeySection"), tr("Hotkey"));
    // The validator ends in render(), which uses both message labels and the switch, all created
    // further down. It may therefore run only once the constructor has built them.
    recorder_ = new ShortcutRecorder({
        .registry = request_.registry,
        .name = GlobalShortcutName::toggleRecording(),
        .validate =
            [this](const GlobalShortcut& proposed) { return validateRecordingShortcut(proposed); },
        .onChanged = {},
    });
    hotkey->addRow(tr("Start/stop recording"), recorder_);
    collisionLabel_ = SettingsForm::caption(QStringLiteral("hotkeyCollisionMessage"), QString(),
                                            SettingsForm::CaptionTone::error);
    hotkey->addRow(collisionLabel_);

    QFormLayout* startup = form->addSection(QStringLiteral("startupSection"), tr("Startup"));
    launchToggle_ = new QCheckBox(tr("Launch Sorvel at login"));
    launchToggle_->setObjectName(QStringLiteral("launchAtLoginToggle"));
    startup->addRow(launchToggle_);
    launchErrorLabel_ = SettingsForm::caption(QStringLiteral("launchAtLoginError"), QString(),
                                              SettingsForm::CaptionTone::error);
    startup->addRow(launchErrorLabel_);

    // Hides the two message labels, which are still empty, and puts the seeded state into the
    // switch.
    render();
    // Seeded above; only the user's changes reach the login item.
    connect(launchToggle_, &QCheckBox::toggled, this, [this](bool on) { setLaunchAtLogin(on); });
}

GeneralSettingsView::~GeneralSettingsView() = default;

std::optional<QString>
GeneralSettingsView::validateRecordingShortcut(const GlobalShortcut& proposed) {
    // The result replaces the previous one whole: a refused chord leaves its reason here, and the
    // next accepted chord yields no value, which makes render() hide the old message.
    hotkeyCollisionMessage_ = DictationHotkey::meetingRebindRejectionReason(
        proposed, request_.registry->shortcut(GlobalShortcutName::dictate()));
    render();
    return hotkeyCollisionMessage_;
}

void GeneralSettingsView::setLaunchAtLogin(bool enabled) {
    // A success clears the message of an earlier failure. Only exceptions derived from
    // std::exception are turned into text; others pass through to the caller.
    try {
        request_.loginItem.setEnabled(enabled);
        launchAtLoginError_.reset();
    } catch (const std::exception& error) {
        launchAtLoginError_ =
            QString::fromUtf8(loginItemErrorPrefix) + QString::fromUtf8(error.what());
    }
    // The switch shows what the system reads now, not what was asked.
    launchAtLoginEnabled_ = request_.loginItem.isEnabled();
    render();
}

void GeneralSettingsView::render() {
    collisionLabel_->setText(hotkeyCollisionMessage_.value_or(QString()));
    collisionLabel_->setVisible(hotkeyCollisionMessage_.has_value());
    launchErrorLabel_->setText(launchAtLoginError_.value_or(QString()));
    launchErrorLabel_->setVisible(launchAtLoginError_.has_value());
    // Example: the user ticks the box, setEnabled throws and isEnabled still answers false, so the
    // box is unticked here. Without the blocker that would emit toggled(false) and run
    // setLaunchAtLogin again, and a success there would erase the error just shown.
    if (launchToggle_->isChecked() != launchAtLoginEnabled_) {
        const QSignalBlocker quiet(launchToggle_);
        launchToggle_->setChecked(launchAtLoginEnabled_);
    }
}

} // namespace sorvel
