#pragma once

#include "SorvelApp/RecordingCoordinator.hpp"

#include <QPointer>

namespace sorvel {

// Breaks the construction cycle between the notes controller (built first, its hooks need the
// coordinator) and the coordinator (whose hooks need the controller): filled once, right after
// the coordinator is built, and read by each hook when it runs. GUI thread only.
struct ReviewRecordingBox {
    QPointer<RecordingCoordinator> coordinator;
};

} // namespace sorvel
