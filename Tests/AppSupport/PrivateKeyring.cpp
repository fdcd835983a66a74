#include "AppSupport/PrivateKeyring.hpp"

#include <stdexcept>

namespace sorvel::test {

namespace {

constexpr const char* secretsCall = "gdbus call --session --dest org.freedesktop.secrets "
                                    "--object-path /org/freedesktop/secrets --method ";

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

PrivateKeyring::PrivateKeyring() {
    if (runCommand("command -v gnome-keyring-daemon >/dev/null").exitCode != 0)
        throw std::runtime_error("gnome-keyring-daemon is not installed");
    // The daemon is the shell's own process (exec, password from a here-document), so the
    // test reaps it itself when it stops it.
    daemon_ = std::make_unique<ChildProcess>(
        "exec gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 "
        "<<'END'\ntestpass\nEND\n");
    // First the name, asked without starting anything: a call to the service before our daemon
    // owns the name would make the bus activate a second, locked keyring. Then ready once the
    // default alias names the unlocked login collection.
    const bool ready =
        waitUntil([] {
            return runCommand("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                              "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                              "string:org.freedesktop.secrets 2>/dev/null")
                       .output.find("boolean true") != std::string::npos;
        }) &&
        waitUntil([] {
            const auto alias =
                runCommand(std::string(secretsCall) +
                           "org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null");
            return alias.output.find("/org/freedesktop/secrets/collection/login") !=
                   std::string::npos;
        });
    if (!ready)
        throw std::runtime_error("gnome-keyring did not provide a login collection");
}

PrivateKeyring::~PrivateKeyring() = default;

void PrivateKeyring::lockLoginCollection() const {
    const auto result =
        runCommand(std::string(secretsCall) + "org.freedesktop.Secret.Service.Lock "
                                              "\"['/org/freedesktop/secrets/collection/login']\"");
    if (result.exitCode != 0)
        throw std::runtime_error("could not lock the login collection");
}

PrivateKeyring::Items PrivateKeyring::search(const std::string& service,
                                             const std::string& account) const {
    // Test attributes are plain names, safe inside the quoted GVariant text.
    const auto result = runCommand(std::string(secretsCall) +
                                   "org.freedesktop.Secret.Service.SearchItems \"{'service': '" +
                                   service + "', 'account': '" + account + "'}\"");
    if (result.exitCode != 0)
        throw std::runtime_error("SearchItems failed");
    // Output: ([objectpath '/…/1', …], [objectpath '/…']); an empty list prints as @ao [].
    const auto& text = result.output;
    const auto firstClose = text.find(']');
    if (firstClose == std::string::npos)
        throw std::runtime_error("unexpected SearchItems reply: " + text);
    auto count = [](const std::string& part) {
        int n = 0;
        for (auto at = part.find("/org/"); at != std::string::npos; at = part.find("/org/", at + 1))
            ++n;
        return n;
    };
    return {count(text.substr(0, firstClose)), count(text.substr(firstClose))};
}

CommandResult secretTool(const std::string& arguments, const std::string& input) {
    return runCommand("printf '%s' " + shellQuoted(input) + " | secret-tool " + arguments +
                      " 2>&1");
}

} // namespace sorvel::test
