#pragma once

namespace sorvel {

// What the recording coordinator is doing, as far as the typed notes care: the wiring maps the
// coordinator's recording state onto it (transcribing and summarizing are `processing`; idle,
// done, queued and error are `idle`).
enum class MeetingActivity { idle, recording, processing };

} // namespace sorvel
