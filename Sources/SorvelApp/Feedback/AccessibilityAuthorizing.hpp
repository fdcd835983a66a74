#pragma once

namespace sorvel {

// What the dictation controller needs of the accessibility permission. GUI thread.
class AccessibilityAuthorizing {
public:
    virtual ~AccessibilityAuthorizing() = default;
    // The live answer, asked now.
    virtual bool isTrusted() const = 0;
    // Checks again, opens the system settings' accessibility page and waits for the grant.
    virtual void requestAccessAndDeepLink() = 0;
};

} // namespace sorvel
