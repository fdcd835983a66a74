#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <vector>

namespace sorvel {

// One brand mark at a fixed size in logical pixels, with one representation per resolution
// found (normal first). Each representation's device pixel ratio makes it that logical size,
// so a 36 px file of an 18 px mark counts as 18 × 18.
struct BrandImage {
    QSize pointSize;
    std::vector<QPixmap> representations;
    bool isTemplate = false; // drawn in the palette's text colour rather than its own colours

    QIcon icon() const;
};

} // namespace sorvel
