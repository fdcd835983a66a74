/*
 * Maps each legal document to a stable key, a title and its text. The key works in both
 * directions, and the text is read from a file or the application's resources on each call.
 * Loading gives either the whole decoded text or nothing, so callers need only one failure path.
 */
#include "SorvelApp/Feedback/LegalDocument.hpp"

#include <QFile>
#include <QStringDecoder>

namespace sorvel::LegalDocuments {

QString rawValue(LegalDocument document) {
    switch (document) {
    case LegalDocument::privacy:
        return QStringLiteral("privacy");
    case LegalDocument::terms:
        return QStringLiteral("terms");
    case LegalDocument::license:
        break;
    }
    return QStringLiteral("license");
}

std::optional<LegalDocument> fromRawValue(const QString& raw) {
    // Searches through rawValue() instead of a second table, so the two directions cannot
    // disagree.
    for (LegalDocument document : allCases) {
        if (rawValue(document) == raw)
            return document;
    }
    return std::nullopt;
}

QString title(LegalDocument document) {
    switch (document) {
    case LegalDocument::privacy:
        return QStringLiteral("Privacy");
    case LegalDocument::terms:
        return QStringLiteral("Test-build information");
    case LegalDocument::license:
        break;
    }
    return QStringLiteral("GPL-3.0 license");
}

std::optional<QString> loadText(LegalDocument document, const TextSource& source) {
    QString path;
    if (document == LegalDocument::license) {
        path = source.licensePath.isEmpty() ? QString::fromLatin1(systemLicensePath)
                                            : source.licensePath;
    } else {
        const QString folder =
            source.resourceFolder.isEmpty() ? QStringLiteral(":/legal") : source.resourceFolder;
        const QString name = document == LegalDocument::privacy ? QStringLiteral("Privacy.md")
                                                                : QStringLiteral("Terms.md");
        // With an empty folder, privacy becomes ":/legal/Privacy.md", which QFile opens like an
        // ordinary file.
        path = folder + QLatin1Char('/') + name;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll() can return partial data after a read error, so the error state is what tells a cut
    // text from a complete one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // The decoder replaces bad bytes and carries on, so the flag has to be checked after decoding.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace sorvel::LegalDocuments
