#pragma once

#include <string>

namespace sorvel {

// A fresh random (version 4) UUID in its canonical 36-character upper-case text form, e.g.
// 0B8E6C0A-52F1-4E8B-9A35-6A1F0C2D7E44. Safe on any thread.
std::string randomUUIDString();

} // namespace sorvel
