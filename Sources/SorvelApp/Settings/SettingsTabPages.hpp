#pragma once

#include "SorvelApp/Settings/SettingsPageContext.hpp"

#include <QWidget>

#include <functional>

namespace sorvel {

// The builders of the General, Recording, Vault and Summarization pages of the settings window.
// Each gets the context and the parent the page goes into; an empty builder, or one that gives
// null, leaves its tab as an empty page. GUI thread only.
struct SettingsTabPages {
    using Factory = std::function<QWidget*(const SettingsPageContext& context, QWidget* parent)>;

    Factory general = {};
    Factory recording = {};
    Factory vault = {};
    Factory summarization = {};
};

} // namespace sorvel
