#pragma once

#include "ui/Dialogs.h"

#include <QDialog>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace cd {

// What the model-selection dialog needs of the main window; the window implements it, so this
// folder does not depend on the window's.
class ModelPanelHost {
public:
    virtual ~ModelPanelHost() = default;
    virtual void HideModelPanels() = 0;
    virtual void StartPanelTimer() = 0;
    virtual QWidget* UpCounterGroupBox() = 0;     // GroupBox4
    virtual QWidget* UpDownCounterGroupBox() = 0; // GroupBox5
    virtual QWidget* MainWindow() = 0;
};

// The model-selection dialog: which counter panel the main window shows, and whether the dialog
// comes up at the next start.
class TfunctionSelectfrm final : public QDialog {
public:
    TfunctionSelectfrm(ModelPanelHost& form1, QString iniPath, ui::Dialogs& dialogs,
                       QWidget* parent = nullptr);

    // A radio group of two items with its -1..1 item index.
    QGroupBox* RadioGroup1 = nullptr;
    QRadioButton* RadioItem0 = nullptr;
    QRadioButton* RadioItem1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* selectOK = nullptr;
    QPushButton* selectCancel = nullptr;

    int ItemIndex() const;
    void SetItemIndex(int index);

    void SetSelection(int selectitem, int showwindow);
    void selectOKClick();
    void selectCancelClick();
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ModelPanelHost& form1_;
    QString iniPath_;
    ui::Dialogs& dialogs_;
    QButtonGroup* items_ = nullptr;
};

} // namespace cd
