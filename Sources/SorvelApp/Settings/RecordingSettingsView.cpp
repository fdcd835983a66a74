/*
 * Builds the Recording tab and moves each choice between its picker, a cached field and the
 * settings store. The picked methods take a row, drop it if it equals the cached value and
 * otherwise write the store; the show methods go the other way and set the row from the cached
 * value with signals blocked, so showing a value never counts as picking it. The two speaker
 * labels skip the cache and are written on every text change. The device list arrives later
 * through a coroutine, which extends the microphone picker and selects again.
 */
#include "SorvelApp/Settings/RecordingSettingsView.hpp"

#include "SorvelApp/Settings/SettingsForm.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelCore/CaptureEngine/MicrophoneCapture.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace sorvel {

// Every kind other than includingApps counts as all system audio, so the picker always has a row
// to show.
RecordingSettingsView::CaptureScopeKind
RecordingSettingsView::captureScopeKind(const CaptureScope& scope) {
    return scope.kind() == CaptureScope::Kind::includingApps ? CaptureScopeKind::includingApps
                                                             : CaptureScopeKind::allSystemAudio;
}

// Examples: 0 gives "Immediately", 1 gives "1 day" and 7 gives "7 days".
QString RecordingSettingsView::retentionLabel(int days) {
    if (days == 0)
        return tr("Immediately");
    if (days == 1)
        return tr("1 day");
    return QString::number(days) + QStringLiteral(" days");
}

RecordingSettingsView::RecordingSettingsView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("recordingSettings"));
    AppSettingsStore& store = *request_.store;
    micDeviceUID_ = store.micDeviceUID();
    scopeKind_ = captureScopeKind(store.captureScope());
    retentionDelayDays_ = store.retentionDelayDays();

    auto* form = new SettingsForm(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(form);

    QFormLayout* microphone =
        form->addSection(QStringLiteral("microphoneSection"), tr("Microphone"));
    // Row 0 carries no item data and stands for "no stored device". Devices are appended after it,
    // so a row above 0 always has a uid; micPicked depends on this order.
    micPicker_ = new QComboBox;
    micPicker_->setObjectName(QStringLiteral("inputDevicePicker"));
    micPicker_->addItem(tr("System Default"));
    microphone->addRow(tr("Input device"), micPicker_);

    QFormLayout* system =
        form->addSection(QStringLiteral("systemAudioSection"), tr("System Audio"));
    scopePicker_ = new QComboBox;
    scopePicker_->setObjectName(QStringLiteral("captureScopePicker"));
    // The order of these two rows is fixed: scopePicked and showScopeKind both take row 0 as all
    // system audio and row 1 as selected apps.
    scopePicker_->addItem(tr("All system audio"));
    scopePicker_->addItem(tr("Selected apps only"));
    system->addRow(tr("Default capture scope"), scopePicker_);

    QFormLayout* speakers =
        form->addSection(QStringLiteral("speakerNamesSection"), tr("Speaker Names"));
    meField_ = new QLineEdit(QString::fromStdString(store.meLabel()));
    meField_->setObjectName(QStringLiteral("meLabelField"));
    speakers->addRow(tr("Your label"), meField_);
    participantsField_ = new QLineEdit(QString::fromStdString(store.participantsLabel()));
    participantsField_->setObjectName(QStringLiteral("participantsLabelField"));
    speakers->addRow(tr("Participants label"), participantsField_);

    QFormLayout* retention =
        form->addSection(QStringLiteral("retentionSection"), tr("Audio Retention"));
    retentionPicker_ = new QComboBox;
    retentionPicker_->setObjectName(QStringLiteral("retentionPicker"));
    // Each row carries its number of days as data, so the code looks choices up by value and the
    // options may be reordered freely.
    for (const int days : AppSettingsStore::retentionDelayOptionsDays)
        retentionPicker_->addItem(retentionLabel(days), days);
    // Disabling a row stops the user from picking it but not setCurrentIndex, so a longer delay
    // that is already stored is still shown as the current choice.
    if (auto* items = qobject_cast<QStandardItemModel*>(retentionPicker_->model())) {
        // Delayed retention is not built yet: the longer choices are shown but cannot be picked.
        for (int row = 0; row < items->rowCount(); ++row)
            if (retentionPicker_->itemData(row).toInt() != 0)
                items->item(row)->setEnabled(false);
    }
    retention->addRow(tr("Keep audio for"), retentionPicker_);
    retention->addRow(SettingsForm::caption(
        QStringLiteral("retentionExplanation"),
        tr("Not active yet - audio is moved to Trash immediately regardless of this setting; "
           "delayed retention arrives in a later update.")));

    QFormLayout* model =
        form->addSection(QStringLiteral("transcriptionModelSection"), tr("Transcription Model"));
    auto* openModels = new QPushButton(tr("Choose or prepare a local model"));
    openModels->setObjectName(QStringLiteral("openModelsButton"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(openModels);
    buttonRow->addStretch(1);
    model->addRow(buttonRow);
    model->addRow(SettingsForm::caption(
        QStringLiteral("modelExplanation"),
        tr("Models shows downloads, preparation and separate choices for meetings and dictation. "
           "A new choice is activated only after preparation succeeds.")));

    // These run before the connections below, when the pickers hold all rows known so far. A
    // stored device has no row yet, so the microphone picker stays blank until the list arrives.
    showMicSelection();
    showScopeKind();
    showRetention();

    // Seeded above; from here on every change is the user's and is written.
    connect(micPicker_, &QComboBox::currentIndexChanged, this,
            [this](int index) { micPicked(index); });
    connect(scopePicker_, &QComboBox::currentIndexChanged, this,
            [this](int index) { scopePicked(index); });
    connect(meField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { request_.store->setMeLabel(text.toStdString()); });
    connect(participantsField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        request_.store->setParticipantsLabel(text.toStdString());
    });
    connect(retentionPicker_, &QComboBox::currentIndexChanged, this,
            [this](int index) { retentionPicked(index); });
    connect(openModels, &QPushButton::clicked, this, [this] {
        if (request_.onOpenModels)
            request_.onOpenModels();
    });
    // Comes last because the coroutine starts at once on this thread and uses the finished picker.
    // The returned task is dropped; the coroutine carries on without it.
    listDevices();
}

QCoro::Task<> RecordingSettingsView::listDevices() {
    // The tab may be destroyed while the query is awaited. After the co_await no member may be
    // touched until this pointer has been tested.
    QPointer<RecordingSettingsView> self(this);
    // The function is copied and then moved into the work, so the worker thread never reads
    // request_ or the tab itself.
    std::function<std::vector<InputDevice>()> lister = request_.inputDevices;
    if (!lister)
        lister = [] { return MicrophoneCapture::availableInputDevices(); };
    // The work and its task are named locals: GCC 12 mishandles temporaries that live across a
    // co_await.
    auto query = [lister = std::move(lister)](std::stop_token) { return lister(); };
    auto listing = workers_.run(std::move(query));
    std::vector<InputDevice> devices;
    try {
        devices = co_await std::move(listing);
    } catch (const std::exception&) {
        // No devices to offer: the picker keeps "System Default" alone.
    }
    if (!self)
        co_return;
    inputDevices_ = std::move(devices);
    {
        // Keeps the filling of the picker from reaching micPicked as if the user had chosen
        // something.
        const QSignalBlocker quiet(micPicker_);
        for (const InputDevice& device : inputDevices_)
            micPicker_->addItem(QString::fromStdString(device.name),
                                QString::fromStdString(device.uid));
    }
    // Uses the cached uid, so a choice made during the wait is respected. Example: with the second
    // listed device stored, the picker goes from no selection to row 2.
    showMicSelection();
    // Set before the signal, so a slot that asks hasListedDevices() gets true. A failed query ends
    // here too, with an empty list.
    hasListedDevices_ = true;
    Q_EMIT devicesListed();
}

RecordingSettingsView::~RecordingSettingsView() = default;

void RecordingSettingsView::micPicked(int index) {
    // Index -1 means no selection. Without this return it would leave uid empty below and erase
    // the stored device.
    if (index < 0)
        return;
    std::optional<std::string> uid;
    if (index > 0)
        uid = micPicker_->itemData(index).toString().toStdString();
    if (uid == micDeviceUID_)
        return;
    micDeviceUID_ = uid;
    request_.store->setMicDeviceUID(micDeviceUID_);
}

// Handles a change of the scope row: writes the store, then takes over whatever the store reports
// back.
void RecordingSettingsView::scopePicked(int index) {
    if (index < 0)
        return;
    const auto picked =
        index == 1 ? CaptureScopeKind::includingApps : CaptureScopeKind::allSystemAudio;
    if (picked == scopeKind_)
        return;
    AppSettingsStore& store = *request_.store;
    // The scope is read from the store, not from scopeKind_, which dates from the last build or
    // pick. If the store has come to hold a list of applications since then, that list is kept
    // instead of being overwritten with an empty one.
    if (picked == CaptureScopeKind::includingApps) {
        // The list itself is chosen in the panel; an empty list is stored as all system audio.
        const CaptureScope current = store.captureScope();
        store.setCaptureScope(CaptureScope::includingApps(
            current.kind() == CaptureScope::Kind::includingApps ? current.apps()
                                                                : std::vector<std::string>{}));
    } else {
        store.setCaptureScope(CaptureScope::allSystemAudio());
    }
    // Snaps back to all system audio when no applications are stored.
    scopeKind_ = captureScopeKind(store.captureScope());
    // Needed when the store answers with another kind than the one picked: the picker still shows
    // row 1 and has to return to row 0.
    showScopeKind();
}

void RecordingSettingsView::retentionPicked(int index) {
    // Without this return, the missing data of row -1 would convert to 0 and could be stored as a
    // delay of 0 days.
    if (index < 0)
        return;
    const int days = retentionPicker_->itemData(index).toInt();
    if (days == retentionDelayDays_)
        return;
    request_.store->setRetentionDelayDays(days);
    // Read back rather than assumed, so the picker shows the value the store actually holds.
    retentionDelayDays_ = request_.store->retentionDelayDays();
    showRetention();
}

void RecordingSettingsView::showMicSelection() {
    int index = 0;
    // findData returns -1 for an unknown uid, and setting -1 clears the selection. The cached uid
    // is left alone, so the device can be selected once it is listed.
    if (micDeviceUID_) {
        // A stored device that is not connected selects nothing and stays stored.
        index = micPicker_->findData(QString::fromStdString(*micDeviceUID_));
    }
    const QSignalBlocker quiet(micPicker_);
    micPicker_->setCurrentIndex(index);
}

void RecordingSettingsView::showScopeKind() {
    const QSignalBlocker quiet(scopePicker_);
    scopePicker_->setCurrentIndex(scopeKind_ == CaptureScopeKind::includingApps ? 1 : 0);
}

// A stored number of days that is not among the options gives -1 and a blank picker; the stored
// value itself is not changed.
void RecordingSettingsView::showRetention() {
    const QSignalBlocker quiet(retentionPicker_);
    retentionPicker_->setCurrentIndex(retentionPicker_->findData(retentionDelayDays_));
}

} // namespace sorvel
