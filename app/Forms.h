#pragma once

#include "Unit1.h"
#include "board_settings/uSetID.h"
#include "status_rf/uDelete.h"

#include <memory>

namespace cd {

// The program-wide forms, created in the order the start-up expects: the main window first (its
// creation runs before the dialogs exist), then the COM-port dialog, which reads the port from
// the settings file, then the model-selection dialog. The board settings dialog and the status
// and RF dialog are made when first used, so a start that needs neither does not pay for them.
// Destroyed in the reverse order.
struct Forms {
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TSetCom> SetCom;
    Lazy<TSetID> SetID;
    Lazy<TDeletefrm> Deletefrm;
    std::unique_ptr<TfunctionSelectfrm> functionSelectfrm;
};

Forms CreateForms(SerialLink& link, ui::Dialogs& dialogs, const AppPaths& paths, FileOpener opener);

} // namespace cd
