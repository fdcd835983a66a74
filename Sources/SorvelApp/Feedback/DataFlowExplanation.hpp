#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;

namespace sorvel {

// The boxed explanation of what stays on this computer and what is sent for summaries, with the
// switch that decides whether the user's meeting notes are sent too. The switch is a two-way
// binding: the host reads its value with `includePersonalNotes`, hears user changes through
// `writeIncludePersonalNotes`, and pushes outside changes in with setIncludePersonalNotes.
//
// GUI thread only.
class DataFlowExplanation : public QWidget {
    Q_OBJECT
public:
    using Writer = std::function<void(bool)>;

    DataFlowExplanation(bool includePersonalNotes, Writer writeIncludePersonalNotes,
                        QWidget* parent = nullptr);

    bool includePersonalNotes() const;
    // Shows an outside change without writing it back.
    void setIncludePersonalNotes(bool include);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showCaption();

    Writer write_;
    QCheckBox* notesSwitch_ = nullptr;
    QLabel* switchCaption_ = nullptr;
};

} // namespace sorvel
