/*
 * Checks an oval and a capsule button: focus policy and frame defaults on the oval, then real
 * mouse clicks on both.
 */
#include "ui/FancyButton.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace cd::ui {
namespace {

TEST(FancyButtonTest, AnswersTheMouseInsideItsShapeOnlyAndTakesNoFocus) {
    QWidget window;
    FancyButton oval(QStringLiteral("Send"), FancyButton::Shape::Oval, &window);
    oval.setGeometry(0, 0, 97, 41);
    FancyButton capsule(QStringLiteral("Start"), FancyButton::Shape::Capsule, &window);
    capsule.setGeometry(0, 50, 89, 40);
    window.show();
    EXPECT_EQ(oval.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(oval.frameWidth(), 6);
    EXPECT_EQ(oval.cornerRadius(), 10);
    EXPECT_EQ(oval.frameColor(), QColor(Qt::gray));

    for (FancyButton* button : {&oval, &capsule}) {
        // A new spy for each button, so each count starts at 0.
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // Still within the widget's rectangle, so a button that ignored its shape would count 2
        // clicks instead of 1.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1)); // a corner, outside
        EXPECT_EQ(clicks.count(), 1) << button->text().toStdString();
    }
}

} // namespace
} // namespace cd::ui
