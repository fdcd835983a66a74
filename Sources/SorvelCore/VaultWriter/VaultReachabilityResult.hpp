#pragma once

#include <string>

namespace sorvel {

// Whether a folder can take notes; when it cannot, reason is a complete sentence for the user.
struct VaultReachabilityResult {
    enum class Kind { reachable, unreachable };

    Kind kind = Kind::reachable;
    std::string reason; // empty when reachable

    static VaultReachabilityResult reachable() { return {Kind::reachable, {}}; }
    static VaultReachabilityResult unreachable(std::string reason) {
        return {Kind::unreachable, std::move(reason)};
    }
    bool isReachable() const { return kind == Kind::reachable; }

    friend bool operator==(const VaultReachabilityResult&,
                           const VaultReachabilityResult&) = default;
};

} // namespace sorvel
