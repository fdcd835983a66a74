#include "SorvelApp/Support/ScrollAreaAccessible.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <functional>
#include <memory>

namespace sorvel {
namespace {

// An assistive tool counts a scroll area's children, then asks for each; a scroll bar that hides
// in between (a page that now fits) leaves it asking for one past the end. That request gets no
// child, and the children still there stay reachable, by index and back again.
TEST(ScrollAreaAccessibleHeadless, AChildAskedForAfterAScrollBarHidIsNone) {
    ScrollAreaAccessible::install();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QAbstractScrollArea>()> make;
    };
    const Case cases[] = {
        {"scroll area", [] { return std::make_unique<QScrollArea>(); }},
        {"plain scroll area", [] { return std::make_unique<QAbstractScrollArea>(); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<QAbstractScrollArea> area = row.make();
        if (auto* scroll = qobject_cast<QScrollArea*>(area.get()))
            scroll->setWidget(new QLabel(QStringLiteral("A page")));
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->resize(200, 100);
        area->show();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(area.get());
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Client);
        ASSERT_EQ(face->childCount(), 2);
        ASSERT_NE(face->child(1), nullptr);
        EXPECT_EQ(face->child(1)->object(), area->verticalScrollBar()->parentWidget());

        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ASSERT_FALSE(area->verticalScrollBar()->isVisible());
        EXPECT_EQ(face->childCount(), 1);
        EXPECT_EQ(face->child(1), nullptr);
        EXPECT_EQ(face->child(-1), nullptr);
        QAccessibleInterface* viewport = face->child(0);
        ASSERT_NE(viewport, nullptr);
        EXPECT_EQ(viewport->object(), area->viewport());
        EXPECT_EQ(face->indexOfChild(viewport), 0);
        EXPECT_EQ(viewport->parent(), face);
        const QPoint middle = area->viewport()->mapToGlobal(area->viewport()->rect().center());
        EXPECT_EQ(face->childAt(middle.x(), middle.y()), viewport);
    }
}

// Scroll areas with an interface of their own keep it: a text edit still offers its text.
TEST(ScrollAreaAccessibleHeadless, ATextEditKeepsItsOwnInterface) {
    ScrollAreaAccessible::install();
    QTextEdit edit;
    edit.setPlainText(QStringLiteral("Agenda"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&edit);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->textInterface(), nullptr);
    EXPECT_EQ(face->textInterface()->text(0, 6), QStringLiteral("Agenda"));
}

} // namespace
} // namespace sorvel
