/*
 * Reads the current time through the UTCTime helper.
 */
#include "SorvelCore/Contracts/SystemClock.hpp"

#include "SorvelCore/Support/UTCTime.hpp"

namespace sorvel {

double SystemClock::now() const {
    return UTCTime::now();
}

} // namespace sorvel
