#pragma once

#include <string>

namespace sorvel {

// Where the core obtains short random identifiers.
class IDGenerator {
public:
    virtual ~IDGenerator() = default;
    virtual std::string hex4() const = 0;
};

} // namespace sorvel
