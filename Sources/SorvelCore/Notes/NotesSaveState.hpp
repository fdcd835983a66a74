#pragma once

#include <string>

namespace sorvel {

// The save state of typed notes (and of a meeting title) as the interface shows it.
struct NotesSaveState {
    enum class Case { idle, saving, saved, failed };

    Case stateCase = Case::idle;
    std::string message; // only for failed

    static NotesSaveState idle() { return {Case::idle, {}}; }
    static NotesSaveState saving() { return {Case::saving, {}}; }
    static NotesSaveState saved() { return {Case::saved, {}}; }
    static NotesSaveState failed(std::string message) { return {Case::failed, std::move(message)}; }

    friend bool operator==(const NotesSaveState& a, const NotesSaveState& b) {
        return a.stateCase == b.stateCase &&
               (a.stateCase != Case::failed || a.message == b.message);
    }
};

} // namespace sorvel
