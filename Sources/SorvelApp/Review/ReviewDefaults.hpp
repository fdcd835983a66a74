#pragma once

#include "SorvelApp/Support/InMemoryUserDefaults.hpp"

namespace sorvel {

// Review mode's settings: kept in memory for the life of the object and nowhere else. Unlike
// the stores of the platform, a typed read gives only a value stored with that type (text is
// never parsed into a number or a Boolean) and the empty value otherwise. Any thread.
class ReviewDefaults final : public InMemoryUserDefaults {
protected:
    bool readsOnlyOwnTypes() const override { return true; }
};

} // namespace sorvel
