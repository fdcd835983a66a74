#include "SorvelApp/Platform/DesktopOpener.hpp"

namespace sorvel {

DesktopOpener::~DesktopOpener() = default;

} // namespace sorvel
