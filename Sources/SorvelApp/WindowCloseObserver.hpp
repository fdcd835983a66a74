#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace sorvel {

// One application-wide event filter that sees every top-level window of the application close.
// Installed at most once per process, on the first settings request; later installs return
// the same observer. The desktop has no activation policy to restore, so a close only reaches
// windowClosing.
//
// GUI thread only; needs a QApplication.
class WindowCloseObserver : public QObject {
    Q_OBJECT
public:
    // Installs the observer on the first call (the provider tells whether a meeting is being
    // recorded; kept for handlers that need it); every later call returns the same observer.
    static WindowCloseObserver& installOnce(std::function<bool()> isRecording);
    // The observer when installed, else null.
    static WindowCloseObserver* installed();

    bool isRecording() const { return isRecording_ && isRecording_(); }

Q_SIGNALS:
    // A top-level window received a close request.
    void windowClosing(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowCloseObserver(std::function<bool()> isRecording);
    std::function<bool()> isRecording_;
};

} // namespace sorvel
