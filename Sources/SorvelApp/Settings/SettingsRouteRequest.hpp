#pragma once

#include "SorvelApp/Settings/SettingsTab.hpp"

#include <QMetaType>
#include <QUuid>

namespace sorvel {

// A request to show the settings window at a tab. Every request draws a new identifier, so
// asking again for the tab already shown is still a change the window sees.
struct SettingsRouteRequest {
    SettingsTab tab = SettingsTab::general;
    QUuid requestID;

    static SettingsRouteRequest fresh(SettingsTab tab) { return {tab, QUuid::createUuid()}; }
    friend bool operator==(const SettingsRouteRequest&, const SettingsRouteRequest&) = default;
};

} // namespace sorvel

Q_DECLARE_METATYPE(sorvel::SettingsRouteRequest)
