#include "AppSupport/Screenshots.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace sorvel::test {

void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QImage image = widget.grab().toImage();
    EXPECT_EQ(image.size(), widget.size() * widget.devicePixelRatioF()) << name.toStdString();
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 5)
        for (int x = 0; x < image.width() && !varied; x += 5)
            varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name.toStdString() << " is blank";
    EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
}

} // namespace sorvel::test
