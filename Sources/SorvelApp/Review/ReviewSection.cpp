/*
 * Maps sections to titles and back; fromTitle() compares against title() itself, so the strings
 * stand in one place.
 */
#include "SorvelApp/Review/ReviewSection.hpp"

namespace sorvel::ReviewSections {

QString title(ReviewSection section) {
    switch (section) {
    case ReviewSection::setup:
        return QStringLiteral("First-use setup");
    case ReviewSection::permissions:
        return QStringLiteral("Permissions");
    case ReviewSection::models:
        return QStringLiteral("Models");
    case ReviewSection::notes:
        return QStringLiteral("Notes");
    case ReviewSection::privacy:
        return QStringLiteral("Privacy & Terms");
    case ReviewSection::checklist:
        return QStringLiteral("First recording");
    }
    // Reached only by a value outside the enum.
    return {};
}

std::optional<ReviewSection> fromTitle(const QString& value) {
    // A new section must be added to allCases too, or its title is never found.
    for (const ReviewSection section : allCases)
        if (title(section) == value)
            return section;
    return std::nullopt;
}

} // namespace sorvel::ReviewSections
