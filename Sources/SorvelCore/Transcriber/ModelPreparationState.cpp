/*
 * Renders a preparation state as text; default stream formatting keeps six significant digits, so
 * 0.1234567 gives "downloading(0.123457)" and 1.0 gives "downloading(1)".
 */
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"

#include <sstream>

namespace sorvel {

std::string ModelPreparationState::description() const {
    switch (kind) {
    case Kind::downloading: {
        std::ostringstream out;
        out << "downloading(" << fraction << ")";
        return out.str();
    }
    case Kind::checking:
        return "checking";
    case Kind::preparing:
        return "preparing";
    case Kind::ready:
        return "ready";
    }
    return "";
}

} // namespace sorvel
