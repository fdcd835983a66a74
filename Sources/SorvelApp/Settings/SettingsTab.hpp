#pragma once

namespace sorvel {

// The tabs of the settings window, in their order.
enum class SettingsTab { general, recording, vault, summarization, dictation, models };

} // namespace sorvel
