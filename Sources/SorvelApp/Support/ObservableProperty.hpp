#pragma once

#include <utility>

namespace sorvel {

// Property writes of view models: a value that equals the stored one is stored silently; a
// different one is stored and its NOTIFY signal emitted. (A callback-typed property has no
// equality and notifies on every write instead.) Returns whether the value changed.
template <typename Owner, typename T, typename U>
bool assignAndNotify(Owner* owner, T& field, U&& value, void (Owner::*changed)()) {
    if (field == value)
        return false;
    field = std::forward<U>(value);
    (owner->*changed)();
    return true;
}

// The same for a NOTIFY signal that carries the new value.
template <typename Owner, typename T, typename U, typename Argument>
bool assignAndNotify(Owner* owner, T& field, U&& value, void (Owner::*changed)(Argument)) {
    if (field == value)
        return false;
    field = std::forward<U>(value);
    (owner->*changed)(field);
    return true;
}

} // namespace sorvel
