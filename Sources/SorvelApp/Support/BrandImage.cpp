/*
 * Gathers a mark's pixmaps into one QIcon, empty when there are none.
 */
#include "SorvelApp/Support/BrandImage.hpp"

namespace sorvel {

QIcon BrandImage::icon() const {
    QIcon result;
    for (const QPixmap& pixmap : representations)
        result.addPixmap(pixmap);
    return result;
}

} // namespace sorvel
