#include "Forms.h"

namespace cd {

Forms CreateForms(SerialLink& link, ui::Dialogs& dialogs, const AppPaths& paths,
                  FileOpener opener) {
    Forms forms;
    forms.Form1 = std::make_unique<TForm1>(link, dialogs, paths, std::move(opener));
    forms.SetCom = std::make_unique<TSetCom>(paths.iniPath, dialogs);
    forms.Form1->SetCom = forms.SetCom.get();
    TSetCom* setCom = forms.SetCom.get();
    forms.Deletefrm =
        std::make_unique<TDeletefrm>(link, dialogs, [setCom] { return setCom->ComPortNumber; });
    forms.Form1->Deletefrm = forms.Deletefrm.get();
    forms.functionSelectfrm =
        std::make_unique<TfunctionSelectfrm>(*forms.Form1, paths.iniPath, dialogs);
    forms.Form1->functionSelectfrm = forms.functionSelectfrm.get();
    return forms;
}

} // namespace cd
