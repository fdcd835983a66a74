/*
 * Advances the reload counter before notifying, so observers read the new value.
 */
#include "SorvelApp/MainWindow/MainWindowRefreshSignal.hpp"

namespace sorvel {

void MainWindowRefreshSignal::bump() {
    ++revision_;
    emit revisionChanged();
}

} // namespace sorvel
