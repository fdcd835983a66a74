#pragma once

#include <QString>

#include <array>
#include <optional>

namespace sorvel {

// The six parts of the review window, in sidebar order. The title is also the raw value.
enum class ReviewSection { setup, permissions, models, notes, privacy, checklist };

namespace ReviewSections {

inline constexpr std::array<ReviewSection, 6> allCases{
    ReviewSection::setup, ReviewSection::permissions, ReviewSection::models,
    ReviewSection::notes, ReviewSection::privacy,     ReviewSection::checklist};

QString title(ReviewSection section);
// Exactly one of the six titles, letter case included; anything else is no section.
std::optional<ReviewSection> fromTitle(const QString& title);

} // namespace ReviewSections

} // namespace sorvel
