/*
 * Declares two group boxes with public child widgets and click handlers and a private context for
 * sending. The constructors create the children with the panel as parent, so Qt deletes them along
 * with it and the raw pointers own nothing.
 */
#pragma once

#include "PanelCommand.h"

#include <QGroupBox>

// Pointers need only these declarations, which keeps the widget headers out of the files that
// include this one.
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cd {

// "Model N-1 : Up-Counter" (GroupBox4 of the main window).
class UpCounterPanel final : public QGroupBox {
public:
    UpCounterPanel(PanelContext context, QWidget* parent);

    QLabel* Label7 = nullptr;
    QComboBox* ComboBox5 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

    void BitBtn1Click();
    void BitBtn2Click();

private:
    // Holds references to the serial link and the dialogs, so both must outlive the panel.
    PanelContext context_;
};

// "Model N-2 : Up/Down-Counter" (GroupBox5 of the main window).
class UpDownCounterPanel final : public QGroupBox {
public:
    UpDownCounterPanel(PanelContext context, QWidget* parent);

    QLabel* Label8 = nullptr;
    QComboBox* ComboBox6 = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label11 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QFrame* Bevel2 = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QPushButton* BitBtn5 = nullptr;
    QPushButton* BitBtn6 = nullptr;
    QPushButton* BitBtn7 = nullptr;
    QPushButton* BitBtn8 = nullptr;

    void BitBtn3Click();
    void BitBtn4Click();
    void BitBtn5Click();
    void BitBtn6Click();
    void BitBtn7Click();
    void BitBtn8Click();
    // Sets `key` to 0 to drop a typed character.
    static void Edit1KeyPress(char16_t& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PanelContext context_;
};

} // namespace cd
