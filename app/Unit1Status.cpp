#include "Unit1.h"

// The menu entries that open the status and RF dialog.
namespace cd {

void TForm1::SetRFFrequency1Click() {}
void TForm1::SetRFPower1Click() {}
void TForm1::ShowStatus1Click() {}

} // namespace cd
