/*
 * Builds the main window and its dialogs and links them by plain pointers and lazy handles. The
 * forms live on the heap, so those links stay valid when the returned struct is moved. The link
 * and dialogs are held by reference and must outlive the forms.
 */
#include "Forms.h"

#include <QDate>
#include <QDateEdit>

namespace cd {

Forms CreateForms(SerialLink& link, ui::Dialogs& dialogs, const AppPaths& paths,
                  FileOpener opener) {
    Forms forms;
    forms.Form1 = std::make_unique<TForm1>(link, dialogs, paths, std::move(opener));
    forms.SetCom = std::make_unique<TSetCom>(paths.iniPath, dialogs);
    forms.Form1->SetCom = forms.SetCom.get();
    // The recipes below capture these pointers, not the local struct, which is gone by the time
    // they run.
    TForm1* form1 = forms.Form1.get();
    TSetCom* setCom = forms.SetCom.get();
    // The date the settings dialog's date picker starts from, as if it were made now.
    const QDate startDate = QDate::currentDate();
    // The store path is copied in, because paths may no longer exist when the dialog is first
    // opened.
    forms.SetID = Lazy<TSetID>([&link, &dialogs, setCom, form1, startDate,
                                storeRoot = paths.machineStoreRoot.toStdString()] {
        SetIDContext setId{link,
                           [setCom] { return setCom->ComPortNumber; },
                           dialogs,
                           storeRoot,
                           [form1] { return form1->RequestedPanel; },
                           [form1] {
                               form1->SetPasswordforSetID1->setVisible(false);
                               form1->UpdatePassword1->setVisible(true);
                           },
                           password::kNewRecordIterations};
        auto dialog = std::make_unique<TSetID>(std::move(setId));
        dialog->DateTimePicker1->setDate(startDate);
        return dialog;
    });
    // Hands over the handle without making the dialog.
    forms.Form1->SetID = forms.SetID.ref();
    forms.Deletefrm = Lazy<TDeletefrm>([&link, &dialogs, setCom] {
        return std::make_unique<TDeletefrm>(link, dialogs,
                                            [setCom] { return setCom->ComPortNumber; });
    });
    forms.Form1->Deletefrm = forms.Deletefrm.ref();
    forms.functionSelectfrm =
        std::make_unique<TfunctionSelectfrm>(*forms.Form1, paths.iniPath, dialogs);
    forms.Form1->functionSelectfrm = forms.functionSelectfrm.get();
    return forms;
}

} // namespace cd
