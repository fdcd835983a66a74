/*
 * Captures a widget or the primary screen, checks the picture's size in device pixels and hands it
 * to a common helper that rejects a blank image and writes a PNG. Problems are reported as
 * GoogleTest failures, not through return values.
 */
#include "AppSupport/Screenshots.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace sorvel::test {

namespace {

void checkAndSave(const QImage& image, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    // Samples every fifth pixel in both directions and stops at the first that differs from the
    // top left corner.
    for (int y = 0; y < image.height() && !varied; y += 5)
        for (int x = 0; x < image.width() && !varied; x += 5)
            varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name.toStdString() << " is blank";
    EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
}

} // namespace

void saveScreenshot(QWidget& widget, const QString& name) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QImage image = widget.grab().toImage();
    // At a device pixel ratio of 2, a 300 by 200 widget must give a 600 by 400 image.
    EXPECT_EQ(image.size(), widget.size() * widget.devicePixelRatioF()) << name.toStdString();
    checkAndSave(image, name);
}

void saveScreenScreenshot(const QString& name) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QImage image = screen->grabWindow(0).toImage();
    EXPECT_EQ(image.size(), screen->size() * screen->devicePixelRatio()) << name.toStdString();
    checkAndSave(image, name);
}

} // namespace sorvel::test
