#pragma once

#include <string>

struct UCollator;

namespace sorvel {

// Orders names as a file browser does: case-insensitive, digit runs compared by value
// ("Mic 2" before "Mic 10"). Falls back to plain byte order when ICU cannot help. Not
// thread-safe: one instance per sort.
class NaturalNameOrder {
public:
    NaturalNameOrder();
    ~NaturalNameOrder();
    NaturalNameOrder(const NaturalNameOrder&) = delete;
    NaturalNameOrder& operator=(const NaturalNameOrder&) = delete;

    // True when a sorts before b.
    bool operator()(const std::string& a, const std::string& b) const;

private:
    UCollator* collator_ = nullptr;
};

} // namespace sorvel
