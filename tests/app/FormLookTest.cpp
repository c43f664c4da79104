/*
 * Checks that text stays readable when the desktop hands the application a dark palette. The test
 * installs such a palette, applies the form look over it and starts the window, in that order,
 * then takes the palette each widget ended up with and measures its text colour against its
 * background.
 */
#include "AppFixture.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <cmath>

namespace cd::test {
namespace {

// Contrast ratio of two colours, as the accessibility guidelines define it (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black on
    // white gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// What a dark desktop theme hands the application (Breeze Dark's colours).
QPalette DarkDesktop() {
    QPalette dark(QColor(239, 240, 241), QColor(49, 54, 59));
    dark.setColor(QPalette::Base, QColor(35, 38, 41));
    dark.setColor(QPalette::Text, QColor(239, 240, 241));
    dark.setColor(QPalette::Button, QColor(49, 54, 59));
    dark.setColor(QPalette::ButtonText, QColor(239, 240, 241));
    return dark;
}

class FormLookTest : public AppFixture {
protected:
    void TearDown() override { QApplication::setPalette(saved_); }

private:
    // Taken while the fixture is built, before the test body changes the application-wide palette.
    // TearDown puts it back, or later tests in the same process would run with the dark one.
    QPalette saved_ = QApplication::palette();
};

TEST_F(FormLookTest, CaptionsButtonsAndListsKeepTheirContrastOnADarkDesktop) {
    QApplication::setPalette(DarkDesktop());
    ui::UseFormLook();
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    struct Seen {
        const char* what;
        QWidget* widget;
        QPalette::ColorRole text;
        QPalette::ColorRole background;
    };
    for (const Seen& seen : {
             Seen{"navy caption", up(), QPalette::WindowText, QPalette::Window},
             Seen{"navy button", up()->BitBtn1, QPalette::ButtonText, QPalette::Button},
             Seen{"navy list", up()->ComboBox5, QPalette::Text, QPalette::Base},
             Seen{"green caption", upDown(), QPalette::WindowText, QPalette::Window},
             Seen{"green button", upDown()->BitBtn3, QPalette::ButtonText, QPalette::Button},
             Seen{"label", up()->Label7, QPalette::WindowText, QPalette::Window},
             Seen{"preset field", upDown()->Edit1, QPalette::Text, QPalette::Base},
         }) {
        const QPalette palette = seen.widget->palette();
        // 4.5 is the guidelines' minimum for text of normal size.
        EXPECT_GE(Contrast(palette.color(seen.text), palette.color(seen.background)), 4.5)
            << seen.what << ": " << palette.color(seen.text).name().toStdString() << " on "
            << palette.color(seen.background).name().toStdString();
    }
}

} // namespace
} // namespace cd::test
