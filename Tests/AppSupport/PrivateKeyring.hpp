#pragma once

#include "Support/ChildProcess.hpp"

#include <memory>
#include <string>

namespace sorvel::test {

// A gnome-keyring Secret Service on the test's session bus, with an unlocked login collection
// (password "testpass" and a line feed) kept under the test's private HOME. Started in the foreground as a
// child of the test and stopped with it. Throws when it does not come up.
class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Locks the login collection over D-Bus, as the desktop does on screen lock.
    void lockLoginCollection() const;

    // Object paths of the items with these attributes, unlocked and locked (SearchItems).
    struct Items {
        int unlocked;
        int locked;
    };
    // Attributes are plain names (no quotes).
    Items search(const std::string& service, const std::string& account) const;

private:
    std::unique_ptr<ChildProcess> daemon_;
};

// Runs secret-tool with the arguments (already quoted for the shell) and the given standard
// input; returns its exit code and standard output.
CommandResult secretTool(const std::string& arguments, const std::string& input = "");

} // namespace sorvel::test
