/*
 * Launches one review window over a folder it has just created and runs the Qt event loop until
 * the window closes. run makes sure there is a QApplication and calls launch, which creates the
 * root, then the context over it, then the window and its menu; a failure in the first two steps
 * becomes one line on the error descriptor and a null result. Root creation walks down from the
 * checkout through directory descriptors instead of full paths, so each step works on the very
 * folder the step before it opened.
 */
#include "SorvelApp/Review/ReviewApplication.hpp"

#include "SorvelApp/Platform/InertDesktopOpener.hpp"
#include "SorvelApp/Review/ReviewContext.hpp"
#include "SorvelApp/Review/ReviewUrlSink.hpp"
#include "SorvelApp/Review/ReviewWindowView.hpp"
#include "SorvelApp/Support/AppRuntimeConfiguration.hpp"
#include "SorvelApp/Support/ScrollAreaAccessible.hpp"
#include "SorvelCore/Support/FileDescriptor.hpp"
#include "SorvelCore/Support/FileOperations.hpp"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvel {

namespace {

using std::filesystem::path;
using Error = AppRuntimeConfiguration::ConfigurationError;

[[noreturn]] void refuseUnsafeRoot() {
    throw Error(Error::Case::unsafeReviewRoot);
}

// Opens a folder below `parent` without following a link there; a link or a file in its place
// makes the root unsafe.
int openFolderAt(int parent, const char* name) {
    // O_NOFOLLOW guards only the last component of a path, which is enough here because name is a
    // single component.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    // With O_DIRECTORY and O_NOFOLLOW together a link can be reported as either error, and a plain
    // file gives ENOTDIR, so both count as a refusal.
    if (errno == ELOOP || errno == ENOTDIR)
        refuseUnsafeRoot();
    throwSystemError(errno);
}

// realpath allocates its result when the buffer is null, hence the deleter free. It returns null
// for a path that does not exist, which counts as false. The comparison goes component by
// component, so value must be normalized already: /a/b/../c would not equal /a/c.
bool resolvesToItself(const path& value) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(value.c_str(), nullptr),
                                                               &std::free);
    return resolved && path(resolved.get()) == value;
}

} // namespace

int ReviewApplication::run(const std::filesystem::path& root,
                           const BundleInformationTable& bundle) {
    // Declared before review and so destroyed after it: widgets must be gone before the
    // QApplication is. Stays null when the process already has one.
    std::unique_ptr<QApplication> application;
    if (!QApplication::instance()) {
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static and not locals of this block.
        static int argc = 1;
        static char name[] = "sorvel-review";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    ScrollAreaAccessible::install();
    // An application that existed before may have turned this off, and then closing the window
    // would leave exec running.
    QApplication::setQuitOnLastWindowClosed(true);
    const auto review = launch({
        .root = root,
        .checkout = AppRuntimeConfiguration::sourceRepository(),
        .errorDescriptor = STDERR_FILENO,
        .bundleInformation = bundle,
    });
    if (!review)
        return 1;
    review->window().show();
    review->window().raise();
    review->window().activateWindow();
    QApplication::exec();
    return 0;
}

std::unique_ptr<ReviewApplication> ReviewApplication::launch(LaunchRequest request) {
    // Plain new, because make_unique cannot reach the private constructor.
    std::unique_ptr<ReviewApplication> review(new ReviewApplication());
    try {
        // The root has to come first: ReviewContext makes its vault with create_directories, which
        // would otherwise create the root as well, without the checks done here.
        createRoot(request.root, request.checkout);
        review->context_ = request.makeContext
                               ? request.makeContext(request.root)
                               : std::make_unique<ReviewContext>(ReviewContext::Request{
                                     .root = request.root,
                                     .bundleInformation = std::move(request.bundleInformation),
                                 });
    } catch (const std::exception& error) {
        // One write, so the line never interleaves with another writer's output.
        const std::string line = std::string(failurePrefix) + error.what() + "\n";
        // The result is dropped on purpose, as there is nowhere else to report a failed write.
        [[maybe_unused]] const auto written =
            ::write(request.errorDescriptor, line.data(), line.size());
        return nullptr;
    }

    review->urlSink_ = std::make_unique<ReviewUrlSink>();
    review->desktopOpener_ = std::make_unique<InertDesktopOpener>();
    review->window_ = std::make_unique<QMainWindow>();
    QMainWindow& window = *review->window_;
    window.setObjectName("reviewWindow");
    window.setWindowTitle(QString::fromUtf8(windowTitle));
    window.setMinimumSize(minimumWidth, minimumHeight);
    window.resize(windowWidth, windowHeight);
    // The view is handed references to the context and the opener, so both must exist before it
    // and outlive it.
    review->view_ = new ReviewWindowView({
        .context = *review->context_,
        .desktopOpener = *review->desktopOpener_,
        .section = ReviewSection::permissions,
    });
    // The window takes ownership here; view_ is only a plain pointer, valid as long as window_ is.
    window.setCentralWidget(review->view_);
    // Without a screen the window keeps its default position. On an available area of 1920 by 1040
    // at the origin, the 1080 by 790 window lands at (420, 125).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window.size());
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    review->installMenu();
    return review;
}

// Defined here, where the forward-declared member types are complete, because unique_ptr needs
// that to delete them.
ReviewApplication::~ReviewApplication() {
    // The window's views observe the context: they go first.
    window_.reset();
}

void ReviewApplication::installMenu() {
    QMenuBar* bar = window_->menuBar();
    bar->setObjectName("reviewMenuBar");
    QMenu* application = bar->addMenu(QString());
    application->setObjectName("reviewApplicationMenu");
    QAction* quit = application->addAction("Quit isolated review");
    quit->setObjectName("quitReviewAction");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    // Queued, so that quit runs from the event loop once the menu has finished its own handling of
    // the click.
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    QMenu* edit = bar->addMenu("Edit");
    edit->setObjectName("reviewEditMenu");
    struct Item {
        const char* title;
        const char* objectName;
        QKeySequence keys;
        const char* slot;
    };
    const std::array items{
        Item{"Undo", "undoAction", QKeySequence(Qt::CTRL | Qt::Key_Z), "undo"},
        Item{"Redo", "redoAction", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"},
        Item{"Cut", "cutAction", QKeySequence(Qt::CTRL | Qt::Key_X), "cut"},
        Item{"Copy", "copyAction", QKeySequence(Qt::CTRL | Qt::Key_C), "copy"},
        Item{"Paste", "pasteAction", QKeySequence(Qt::CTRL | Qt::Key_V), "paste"},
        Item{"Select All", "selectAllAction", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll"},
    };
    for (const Item& item : items) {
        QAction* action = edit->addAction(item.title);
        action->setObjectName(item.objectName);
        action->setShortcut(item.keys);
        // No fixed target: whichever text widget has focus when the item fires (line edits,
        // text edits and plain-text edits all have these slots).
        const QByteArray slot(item.slot);
        // Nothing happens without a focused widget, and invokeMethod only returns false when the
        // widget lacks the slot. The window as context object ends the connection together with
        // it.
        QObject::connect(action, &QAction::triggered, window_.get(), [slot] {
            if (QWidget* focused = QApplication::focusWidget())
                QMetaObject::invokeMethod(focused, slot.constData());
        });
    }
}

void ReviewApplication::createRoot(const std::filesystem::path& root,
                                   const std::filesystem::path& checkout) {
    const path normalRoot = AppRuntimeConfiguration::standardized(root);
    const path normalCheckout = AppRuntimeConfiguration::standardized(checkout);
    // Both checks run before the first mkdirat, so a root refused here leaves no folders behind.
    if (AppRuntimeConfiguration::containsSymlinkComponent(root, checkout) ||
        !AppRuntimeConfiguration::isTrustedCheckout(checkout))
        refuseUnsafeRoot();

    // For the checkout /src/app and the root /src/app/out/run this gives "out" and "run". A root
    // outside the checkout starts with "..", and paths with no relation give nothing; both are
    // refused. A root equal to the checkout gives ".", which passes this test but fails the
    // exclusive mkdirat below with EEXIST.
    std::vector<std::string> components;
    for (const auto& component : normalRoot.lexically_relative(normalCheckout))
        components.push_back(component.string());
    if (components.empty() || components.front() == "..")
        refuseUnsafeRoot();

    auto current = std::make_unique<FileDescriptor>(
        ::open(normalCheckout.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current->get() < 0)
        refuseUnsafeRoot();
    // Every component but the last: for out/run only "out" is handled here. A folder that already
    // exists is fine, since openFolderAt then makes sure that it is a real folder and not a link.
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        const char* name = components[index].c_str();
        if (::mkdirat(current->get(), name, 0777) != 0 && errno != EEXIST)
            throwSystemError(errno);
        // The next folder is opened through the old descriptor before the assignment replaces it.
        current = std::make_unique<FileDescriptor>(openFolderAt(current->get(), name));
    }
    // Exclusive: whatever already sits at the root, a dangling link included, refuses it.
    if (::mkdirat(current->get(), components.back().c_str(), 0777) != 0) {
        if (errno == EEXIST)
            refuseUnsafeRoot();
        throwSystemError(errno);
    }
    // Later code uses the root by its path, not by these descriptors, so the full path is checked
    // once more; this also catches a link above the checkout.
    if (!resolvesToItself(normalRoot))
        refuseUnsafeRoot();
}

} // namespace sorvel
