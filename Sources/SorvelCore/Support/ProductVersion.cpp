#include "SorvelCore/Support/ProductVersion.hpp"

namespace sorvel {

std::string_view productVersion() {
    // Defined by the build from the project's version, so there is one place to change it.
    return SORVEL_PRODUCT_VERSION;
}

} // namespace sorvel
