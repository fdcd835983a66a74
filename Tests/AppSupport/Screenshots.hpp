#pragma once

#include <QString>

class QWidget;

namespace sorvel::test {

// Saves the widget's picture as build/Tests/screenshots/<name>.png (beside the test programs),
// after delivering pending layout and paint events, and checks that the picture has the
// widget's size and is not one flat colour.
void saveScreenshot(QWidget& widget, const QString& name);

// Saves the whole screen (window frames and all) the same way, for cases on a real X server
// with a window manager.
void saveScreenScreenshot(const QString& name);

} // namespace sorvel::test
