#pragma once

#include "SorvelApp/MainWindow/NotesWriting.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"

#include <string>
#include <vector>

namespace sorvel::test {

// A notes writer that records the edits reaching it; finalFlush fails while `flushError` is
// set.
class RecordingNotesWriter : public NotesWriting {
public:
    void edit(const std::string& text) override { edits.push_back(text); }
    void finalFlush() override {
        ++flushes;
        if (!flushError.empty())
            throw SorvelError::captureFailed(flushError);
    }

    std::vector<std::string> edits;
    std::string flushError;
    int flushes = 0;
};

} // namespace sorvel::test
