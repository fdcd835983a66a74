#pragma once

#include "SorvelApp/Platform/FocusedElement.hpp"

#include <chrono>
#include <optional>

namespace sorvel {

// Asks the AT-SPI bus which element has the keyboard focus in the active application and
// whether it takes text. Our own process is skipped: it would have to answer on the GUI thread
// that is blocked asking.
//
// Blocking: each bus call waits at most perCallTimeout, the whole walk at most totalBudget;
// a timeout, a failed call or no AT-SPI bus at all reads as unknown. Never throws.
class AtSpiFocusProbe {
public:
    struct Limits {
        std::chrono::milliseconds perCallTimeout{100};
        std::chrono::milliseconds totalBudget{300};
    };

    AtSpiFocusProbe() = default;
    explicit AtSpiFocusProbe(Limits limits);

    FocusedElement focusedElement() const;

    // Decides from the focused element's role (an AtspiRole value; nullopt when it could not
    // be read), whether it is settable (EDITABLE state or the EditableText interface) and
    // whether that question failed.
    static FocusedElement classify(std::optional<int> role, bool settable, bool queryFailed);

private:
    Limits m_limits;
};

} // namespace sorvel
