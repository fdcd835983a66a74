#pragma once

#include <functional>

namespace sorvel {

class APIKeyStoring;
class AppSettingsStore;

// What the settings window hands a tab page it builds through a factory: the stores and the
// three ways a tab changes the window
// (open one of the two help sheets, select the Models tab). Valid while the window lives.
struct SettingsPageContext {
    AppSettingsStore* store;
    APIKeyStoring* keychain;
    std::function<void()> showSetup;
    std::function<void()> showPrivacy;
    std::function<void()> openModels;
};

} // namespace sorvel
