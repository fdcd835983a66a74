#pragma once

#include <QString>

#include <array>
#include <optional>

namespace sorvel {

// The three documents of the information pack. Privacy and test-build information are our own
// texts compiled into the application (":/legal"); the GPL-3.0 text is the system's own copy,
// read at run time and never shipped with the application.
enum class LegalDocument { privacy, terms, license };

namespace LegalDocuments {

inline constexpr std::array<LegalDocument, 3> allCases = {
    LegalDocument::privacy, LegalDocument::terms, LegalDocument::license};

// Where the system keeps the licence text (Debian's common-licenses).
inline constexpr const char* systemLicensePath = "/usr/share/common-licenses/GPL-3";
inline constexpr const char* licenseURL = "https://www.gnu.org/licenses/gpl-3.0.txt";

// "privacy", "terms", "license".
QString rawValue(LegalDocument document);
// Exactly one of the raw values; anything else (also "Privacy") gives none.
std::optional<LegalDocument> fromRawValue(const QString& rawValue);
// "Privacy", "Test-build information", "GPL-3.0 license".
QString title(LegalDocument document);

// The document's text as UTF-8, or none when it is missing or not valid UTF-8. The licence is
// read from `licensePath` (empty: the system's copy); the others from the resource folder
// (empty: the application's own ":/legal").
struct TextSource {
    QString resourceFolder = {};
    QString licensePath = {};
};
std::optional<QString> loadText(LegalDocument document, const TextSource& source = {});

} // namespace LegalDocuments

} // namespace sorvel
