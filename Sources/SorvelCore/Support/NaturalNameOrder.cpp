/*
 * Compares names with an ICU collator that the constructor opens and the destructor closes. A null
 * collator marks the fallback to byte order.
 */
#include "SorvelCore/Support/NaturalNameOrder.hpp"

#include <unicode/ucol.h>

namespace sorvel {

NaturalNameOrder::NaturalNameOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open("", &status);
    if (U_FAILURE(status)) {
        ucol_close(collator_);
        collator_ = nullptr;
        return;
    }
    ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    // Secondary strength ignores case but still tells accents apart, so "mic" and "Mic" compare
    // equal and neither sorts before the other.
    ucol_setStrength(collator_, UCOL_SECONDARY);
}

NaturalNameOrder::~NaturalNameOrder() {
    ucol_close(collator_);
}

bool NaturalNameOrder::operator()(const std::string& a, const std::string& b) const {
    if (!collator_)
        return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        ucol_strcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()), b.data(),
                         static_cast<int32_t>(b.size()), &status);
    return U_SUCCESS(status) ? result == UCOL_LESS : a < b;
}

} // namespace sorvel
