#pragma once

#include <QWidget>

namespace sorvel {

// A static announcement of the four steps of a first test recording, for the wizard's last
// page: a headline, a short explanation and one numbered line per step. It takes no inputs
// and calls nothing. GUI thread only.
class FirstRecordingChecklistInstructions : public QWidget {
    Q_OBJECT
public:
    explicit FirstRecordingChecklistInstructions(QWidget* parent = nullptr);
};

} // namespace sorvel
