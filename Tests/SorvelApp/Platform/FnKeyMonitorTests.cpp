// The Fn key: raw evdev records through the decoder, the edge detector, and the monitor on a
// folder with no keyboard and on a virtual uinput keyboard.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Platform/FnKeyEventDecoder.hpp"
#include "SorvelApp/Platform/FnKeyMonitor.hpp"
#include "SorvelApp/Platform/FnKeyTransitionDetector.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {
namespace {

// Checks three layers of Fn key handling, from raw evdev records up to handler calls. Records
// built here go through a pipe into a decoder, which answers each one with a signal or with
// nothing and keeps its state between calls. The edge detector is fed plain booleans. The monitor
// runs once on a folder with no keyboard and once on a virtual keyboard, which has to exist before
// the monitor can start; that last test is skipped where /dev/uinput is not writable.
input_event record(unsigned short type, unsigned short code, int value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// Writes the records through a pipe as a device node delivers them and decodes what comes out.
std::vector<std::optional<FnKeySignal>>
decodeThroughPipe(FnKeyEventDecoder& decoder,
                  const std::vector<std::pair<int, input_event>>& records) {
    int ends[2] = {-1, -1};
    // The ASSERT macros need a function that returns void, so a failure here is recorded and the
    // code goes on.
    EXPECT_EQ(pipe(ends), 0);
    std::vector<std::optional<FnKeySignal>> decoded;
    for (const auto& [device, event] : records) {
        // Each record is read back before the next is written, so the pipe never fills and one
        // thread can serve both ends.
        EXPECT_EQ(write(ends[1], &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
        input_event read_back{};
        EXPECT_EQ(read(ends[0], &read_back, sizeof(read_back)),
                  static_cast<ssize_t>(sizeof(read_back)));
        // A record does not say which device it came from, so the device number travels beside it.
        decoded.push_back(decoder.consume(device, read_back));
    }
    close(ends[0]);
    close(ends[1]);
    return decoded;
}

TEST(FnKeyEventDecoderTest, FnIsDownWhileAnyDeviceHoldsItAndRepeatsAreIgnored) {
    FnKeyEventDecoder decoder;
    const auto decoded = decodeThroughPipe(
        decoder, {{1, record(EV_KEY, KEY_FN, 1)},      // down on the laptop keyboard
                  {1, record(EV_KEY, KEY_FN, 2)},      // autorepeat
                  {1, record(EV_KEY, KEY_LEFTALT, 1)}, // another key while Fn is held
                  {1, record(EV_SYN, SYN_REPORT, 0)},
                  {2, record(EV_KEY, KEY_FN, 1)},   // a second keyboard joins
                  {1, record(EV_KEY, KEY_FN, 0)},   // the first lets go: still down
                  {2, record(EV_KEY, KEY_FN, 0)}}); // now up
    EXPECT_EQ(decoded, (std::vector<std::optional<FnKeySignal>>{
                           FnKeySignal::fnDown, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, FnKeySignal::fnUp}));
}

TEST(FnKeyEventDecoderTest, DroppedRecordsOrALostDeviceLoseTrackOfTheKey) {
    FnKeyEventDecoder decoder;
    decodeThroughPipe(decoder, {{1, record(EV_KEY, KEY_FN, 1)}});
    // SYN_DROPPED is the kernel's notice that events were lost, so a release may have been missed.
    // The press it makes doubtful was decoded in the call before.
    EXPECT_EQ(decodeThroughPipe(decoder, {{1, record(EV_SYN, SYN_DROPPED, 0)}}).front(),
              FnKeySignal::lostTrack);
    EXPECT_FALSE(decoder.isFnDown());

    decodeThroughPipe(decoder, {{3, record(EV_KEY, KEY_FN, 1)}});
    EXPECT_EQ(decoder.deviceLost(3), FnKeySignal::lostTrack);
    EXPECT_FALSE(decoder.isFnDown());
}

TEST(FnKeyTransitionDetectorTest, ReportsOnlyEdgesAndResetTellsWhetherItWasDown) {
    FnKeyTransitionDetector detector;
    EXPECT_EQ(detector.consume(false), std::nullopt);
    EXPECT_EQ(detector.consume(true), FnKeyTransition::pressed);
    EXPECT_EQ(detector.consume(true), std::nullopt);
    EXPECT_EQ(detector.consume(false), FnKeyTransition::released);
    // Only puts the detector in the down state, so that the first reset has something to report
    // and the second does not.
    detector.consume(true);
    EXPECT_TRUE(detector.reset());
    EXPECT_FALSE(detector.reset());
}

TEST(FnKeyMonitorTest, FailsWithoutAnyKeyboardThatHasFn) {
    test::TemporaryDirectory folder;
    FnKeyMonitor monitor(QString::fromStdString(folder.path().string()));
    EXPECT_FALSE(monitor.start());
    EXPECT_EQ(monitor.state(), FnKeyMonitorState::failed);
    monitor.stop();
    EXPECT_EQ(monitor.state(), FnKeyMonitorState::stopped);
}

// A virtual keyboard with an Fn key, made through uinput.
class VirtualFnKeyboard {
public:
    // When the open fails m_fd stays negative: no device is made, isOpen() is false and the
    // destructor has nothing to undo.
    VirtualFnKeyboard() : m_fd(open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (m_fd < 0)
            return;
        // The event type and the key have to be declared before UI_DEV_CREATE, because the kernel
        // drops events a device never declared.
        ioctl(m_fd, UI_SET_EVBIT, EV_KEY);
        ioctl(m_fd, UI_SET_KEYBIT, KEY_FN);
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        std::strncpy(setup.name, "sorvel test fn keyboard", UINPUT_MAX_NAME_SIZE - 1);
        ioctl(m_fd, UI_DEV_SETUP, &setup);
        ioctl(m_fd, UI_DEV_CREATE);
    }
    ~VirtualFnKeyboard() {
        if (m_fd >= 0) {
            ioctl(m_fd, UI_DEV_DESTROY);
            close(m_fd);
        }
    }
    // A copy would destroy the device and close the same descriptor a second time.
    VirtualFnKeyboard(const VirtualFnKeyboard&) = delete;
    VirtualFnKeyboard& operator=(const VirtualFnKeyboard&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void press(bool down) {
        // Readers of an evdev node get events once a SYN_REPORT ends the packet, so each key
        // change is followed by one.
        for (const input_event& event :
             {record(EV_KEY, KEY_FN, down ? 1 : 0), record(EV_SYN, SYN_REPORT, 0)})
            (void)write(m_fd, &event, sizeof(event));
    }

private:
    int m_fd;
};

TEST(FnKeyMonitorTest, ReportsPressAndReleaseOfAVirtualKeyboard) {
    if (access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/uinput here";
    VirtualFnKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    FnKeyMonitor monitor;
    std::vector<std::string> calls;
    monitor.setHandlers([&] { calls.push_back("down"); }, [&] { calls.push_back("up"); },
                        [&] { calls.push_back("cancelled"); });
    // The device node can appear a little after UI_DEV_CREATE returns, so start() is tried until
    // it finds the keyboard.
    ASSERT_TRUE(test::waitFor([&] { return monitor.start(); }));
    keyboard.press(true);
    keyboard.press(false);
    EXPECT_TRUE(test::waitFor([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up"}));
}

} // namespace
} // namespace sorvel
