/*
 * Tells whether this process can read at least one keyboard in a folder, by opening event nodes
 * and asking the kernel which keys they have; no key events are read.
 */
#include "SorvelApp/Platform/InputDeviceAccessProbe.hpp"

#include <QDir>

#include <array>
#include <climits>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sorvel::InputDeviceAccessProbe {

namespace {

constexpr std::size_t bitsPerWord = sizeof(unsigned long) * CHAR_BIT;

// The kernel's bitmap has one bit per key code: with 64-bit words KEY_FN, code 464, is bit 16 of
// word 7.
bool hasKey(const std::array<unsigned long, KEY_MAX / bitsPerWord + 1>& bits, int key) {
    return (bits[static_cast<std::size_t>(key) / bitsPerWord] >>
            (static_cast<std::size_t>(key) % bitsPerWord)) &
           1UL;
}

bool isReadableKeyboard(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return false;
    std::array<unsigned long, KEY_MAX / bitsPerWord + 1> keys{};
    const bool answered = ::ioctl(descriptor, EVIOCGBIT(EV_KEY, sizeof(keys)), keys.data()) >= 0;
    ::close(descriptor);
    // Mice and power buttons report EV_KEY codes too, so a letter key or Fn is what marks a
    // keyboard.
    return answered && (hasKey(keys, KEY_A) || hasKey(keys, KEY_FN));
}

} // namespace

bool canReadKeyboard(const QString& folder) {
    const QStringList nodes =
        QDir(folder).entryList({QStringLiteral("event*")}, QDir::System | QDir::Files);
    for (const QString& node : nodes) {
        if (isReadableKeyboard(folder + QLatin1Char('/') + node))
            return true;
    }
    return false;
}

} // namespace sorvel::InputDeviceAccessProbe
