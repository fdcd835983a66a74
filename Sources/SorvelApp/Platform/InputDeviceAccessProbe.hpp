#pragma once

#include <QString>

namespace sorvel {

// Whether this process may read keyboard events: some keyboard event node (one reporting KEY_A
// or KEY_FN) opens read-only. Nodes are only opened and queried, never grabbed or read. Nothing
// prompts; every call asks again.
//
// Any thread; never throws.
namespace InputDeviceAccessProbe {

inline constexpr const char* defaultFolder = "/dev/input";

bool canReadKeyboard(const QString& folder = QString::fromLatin1(defaultFolder));

} // namespace InputDeviceAccessProbe

} // namespace sorvel
