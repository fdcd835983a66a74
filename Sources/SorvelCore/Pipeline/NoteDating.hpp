#pragma once

namespace sorvel {

// Dates each fresh note. A generic note is known by its date, so no two notes one program
// writes may share one; the date is the program's own and may lie a second or so after the
// moment the note was made. Any thread.
class NoteDating {
public:
    virtual ~NoteDating() = default;

    // The date of a fresh note made at `now` (seconds since 1970 UTC): its whole second, or the
    // first later one that no note recorded or dated before carries. Taken from then on.
    virtual double dateFor(double now) = 0;
};

} // namespace sorvel
