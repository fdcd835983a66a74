/*
 * Builds all its labels once, in the constructor, and keeps no pointer to them, so no later call
 * here changes what is shown. The numbered lines come from FirstRecordingSteps::titles, which the
 * interactive checklist card also reads, so both show the same steps in the same order. The labels
 * are children of the widget and are deleted with it.
 */
#include "SorvelApp/Onboarding/FirstRecordingChecklistInstructions.hpp"

#include "SorvelApp/Feedback/LegalTypography.hpp"
#include "SorvelApp/Onboarding/FirstRecordingSteps.hpp"
#include "SorvelApp/Support/SymbolPainter.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace sorvel {

namespace {

QLabel* makeLabel(const QString& objectName, const QString& text, const QFont& font,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setFont(font);
    label->setWordWrap(true);
    // Plain text stops QLabel from detecting rich text, so a string with markup characters shows
    // as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

FirstRecordingChecklistInstructions::FirstRecordingChecklistInstructions(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("firstRecordingInstructions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeLabel(QStringLiteral("instructionsTitle"),
                                QStringLiteral("Your first recording"),
                                LegalTypography::headline(font()), this));
    auto* intro = makeLabel(QStringLiteral("instructionsIntro"),
                            QStringLiteral("On Home, start a short recording and follow these "
                                           "four steps. Nothing records automatically."),
                            LegalTypography::callout(font()), this);
    LegalTypography::makeSecondary(intro, intro->font());
    column->addWidget(intro);

    const QFont stepFont = LegalTypography::callout(font());
    for (std::size_t index = 0; index < FirstRecordingSteps::titles.size(); ++index) {
        // Numbers count from 1 while the index starts at 0: the first line gets object names
        // ending in "1" and the symbol "1.circle".
        const QString position = QString::number(index + 1);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* symbol = new QLabel(this);
        symbol->setObjectName(QStringLiteral("instructionsStepSymbol") + position);
        // Sized to the text so the number reads as part of the line.
        SymbolPainter::apply(*symbol, position + QStringLiteral(".circle"),
                             QFontMetrics(stepFont).height(),
                             palette().color(QPalette::WindowText));
        line->addWidget(symbol, 0, Qt::AlignVCenter);
        // Stretch 1 hands the text all the width the symbol leaves, which is where its word wrap
        // takes effect.
        line->addWidget(makeLabel(QStringLiteral("instructionsStepText") + position,
                                  QString::fromUtf8(FirstRecordingSteps::titles[index]), stepFont,
                                  this),
                        1, Qt::AlignVCenter);
        column->addLayout(line);
    }
}

} // namespace sorvel
