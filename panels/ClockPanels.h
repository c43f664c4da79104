#pragma once

#include "PanelCommand.h"

#include <QGroupBox>

class QComboBox;
class QFrame;
class QLabel;

namespace cd {

namespace ui {
class FancyButton;
class TimeField;
} // namespace ui

// "Model C-1 : Stand-alone Clock" (GroupBox1 of the main window): sets a clock board to the time
// in the field, which the main window's timer moves on by a second a tick.
class ClockPanel final : public QGroupBox {
public:
    ClockPanel(PanelContext context, QWidget* parent);

    QLabel* label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* Label3 = nullptr;
    ui::TimeField* MaskEdit1 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    ui::FancyButton* DsFancyButton1 = nullptr;

    void DsFancyButton1Click();

private:
    PanelContext context_;
};

// "Model T-1 : Up-Timer" (GroupBox2): start, stop and reset a board that counts time upward.
class UpTimerPanel final : public QGroupBox {
public:
    UpTimerPanel(PanelContext context, QWidget* parent);

    QLabel* Label4 = nullptr;
    QComboBox* ComboBox3 = nullptr;
    ui::FancyButton* DsFancyButton2 = nullptr;
    ui::FancyButton* DsFancyButton3 = nullptr;
    ui::FancyButton* DsFancyButton4 = nullptr;

    void DsFancyButton2Click();
    void DsFancyButton3Click();
    void DsFancyButton4Click();

private:
    PanelContext context_;
};

// "Model T-2 : Up/Down Timer" (GroupBox3): loads hours and minutes into a timer board, starts,
// stops, resets it and switches its direction. The field moves on by a minute every 60 ticks.
class UpDownTimerPanel final : public QGroupBox {
public:
    UpDownTimerPanel(PanelContext context, QWidget* parent);

    QLabel* Label5 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    QLabel* Label6 = nullptr;
    ui::TimeField* MaskEdit2 = nullptr;
    QLabel* Label12 = nullptr;
    ui::FancyButton* DsFancyButton10 = nullptr;
    QFrame* Bevel1 = nullptr;
    ui::FancyButton* DsFancyButton5 = nullptr;
    ui::FancyButton* DsFancyButton6 = nullptr;
    ui::FancyButton* DsFancyButton7 = nullptr;
    ui::FancyButton* DsFancyButton9 = nullptr;
    ui::FancyButton* DsFancyButton8 = nullptr;

    void DsFancyButton5Click();
    void DsFancyButton6Click();
    void DsFancyButton7Click();
    void DsFancyButton9Click();
    void DsFancyButton8Click();
    void DsFancyButton10Click();

private:
    PanelContext context_;
};

} // namespace cd
