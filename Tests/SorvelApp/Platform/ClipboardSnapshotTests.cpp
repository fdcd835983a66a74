// The clipboard snapshot and change counter against the real X clipboard of the test's Xvfb,
// with xclip as the other application.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Platform/ClipboardChangeCounter.hpp"
#include "SorvelApp/Platform/ClipboardSnapshot.hpp"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace sorvel {
namespace {

// A few bytes that are not text, with a NUL in them.
const QByteArray pngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200");

// Starts xclip owning the clipboard with one format and waits until Qt sees it offered.
std::unique_ptr<QProcess> seedWithXclip(const QString& format, const QByteArray& bytes) {
    auto xclip = std::make_unique<QProcess>();
    xclip->start("xclip", {"-selection", "clipboard", "-t", format, "-i", "-quiet"});
    EXPECT_TRUE(xclip->waitForStarted());
    xclip->write(bytes);
    xclip->closeWriteChannel();
    EXPECT_TRUE(test::waitFor([&] {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        return data != nullptr && data->formats().contains(format);
    }));
    return xclip;
}

// Reads one format as another application does; the event loop runs meanwhile, since we may be
// the owner that has to answer.
QByteArray readWithXclip(const QString& format) {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", format, "-o"});
    EXPECT_TRUE(xclip.waitForStarted());
    EXPECT_TRUE(test::waitFor([&] { return xclip.state() == QProcess::NotRunning; }));
    return xclip.readAllStandardOutput();
}

TEST(ClipboardSnapshotOnX11, AnotherApplicationsBinaryFormatIsBackByteForByte) {
    QClipboard& clipboard = *QApplication::clipboard();
    const auto owner = seedWithXclip("image/png", pngBytes);

    const ClipboardSnapshot snapshot = ClipboardSnapshot::take(clipboard);
    ASSERT_FALSE(snapshot.isEmpty());
    clipboard.setText("dictated words");
    ASSERT_TRUE(test::waitFor([&] { return clipboard.text() == "dictated words"; }));

    snapshot.restore(clipboard);
    EXPECT_EQ(readWithXclip("image/png"), pngBytes);
}

TEST(ClipboardSnapshotOnX11, KeepsEveryFormatOfOneOwner) {
    QClipboard& clipboard = *QApplication::clipboard();
    auto* original = new QMimeData;
    original->setData("text/plain", "before");
    original->setData("image/png", pngBytes);
    clipboard.setMimeData(original);

    const ClipboardSnapshot snapshot = ClipboardSnapshot::take(clipboard);
    clipboard.setText("dictated words");
    snapshot.restore(clipboard);

    EXPECT_EQ(readWithXclip("image/png"), pngBytes);
    EXPECT_EQ(readWithXclip("text/plain"), "before");
}

TEST(ClipboardSnapshotOnX11, AnEmptyClipboardIsEmptyAgainAfterRestore) {
    QClipboard& clipboard = *QApplication::clipboard();
    clipboard.clear();
    const ClipboardSnapshot snapshot = ClipboardSnapshot::take(clipboard);
    EXPECT_TRUE(snapshot.isEmpty());

    clipboard.setText("dictated words");
    snapshot.restore(clipboard);
    EXPECT_TRUE(clipboard.text().isEmpty());
    EXPECT_TRUE(readWithXclip("UTF8_STRING").isEmpty());
}

TEST(ClipboardChangeCounterOnX11, CountsOurWritesAndOtherApplicationsCopies) {
    QClipboard& clipboard = *QApplication::clipboard();
    ClipboardChangeCounter counter(clipboard);
    const auto start = counter.changeCount();

    clipboard.setText("ours");
    ASSERT_TRUE(test::waitFor([&] { return counter.changeCount() > start; }));
    const auto afterOurs = counter.changeCount();

    const auto owner = seedWithXclip("text/plain", "theirs");
    EXPECT_TRUE(test::waitFor([&] { return counter.changeCount() > afterOurs; }));
}

} // namespace
} // namespace sorvel
