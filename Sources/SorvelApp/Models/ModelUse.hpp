#pragma once

#include <QString>

namespace sorvel {

// Which of the two model settings a choice applies to. The raw value also appears in the
// model center's button texts ("Use for meetings").
enum class ModelUse { meetings, dictation };

// "meetings" or "dictation".
QString rawValue(ModelUse use);

} // namespace sorvel
