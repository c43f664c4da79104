#pragma once

#include "Unit1.h"
#include "board_settings/uSetID.h"
#include "status_rf/uDelete.h"

#include <memory>

namespace cd {

// The program-wide forms, created in the order the start-up expects: the main window first (its
// creation runs before the dialogs exist), then the COM-port dialog, which reads the port from
// the settings file, then the board settings dialog, then the status and RF dialog and the
// model-selection dialog. Destroyed in the reverse order.
struct Forms {
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TSetCom> SetCom;
    std::unique_ptr<TSetID> SetID;
    std::unique_ptr<TDeletefrm> Deletefrm;
    std::unique_ptr<TfunctionSelectfrm> functionSelectfrm;
};

Forms CreateForms(SerialLink& link, ui::Dialogs& dialogs, const AppPaths& paths, FileOpener opener);

} // namespace cd
