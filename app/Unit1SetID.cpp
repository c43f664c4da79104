#include "Unit1.h"

// The menu entries that open the board settings dialog.
namespace cd {

void TForm1::SetID1Click() {}
void TForm1::SetClock1Click() {}
void TForm1::SetPasswordforSetID1Click() {}
void TForm1::UpdatePassword1Click() {}
void TForm1::SetID2Click() {}
void TForm1::SetWirelessModuleFrequency1Click() {}
void TForm1::SetWirelessModulePower1Click() {}

} // namespace cd
