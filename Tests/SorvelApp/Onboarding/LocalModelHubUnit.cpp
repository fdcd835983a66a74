// The Models tests' local model hub, compiled into this program too rather than copied.
#include "SorvelApp/Models/LocalModelHub.cpp" // NOLINT(bugprone-suspicious-include)
