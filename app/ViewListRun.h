#pragma once

#include "core/bus/ListRun.h"

#include <QStringList>

namespace cd {

class BusScanView;
class SerialLink;
namespace ui {
class Dialogs;
}

// A list run started from the bus window: its bar counts the boards meanwhile and shows the
// scan's count again afterwards; the port is opened once for the whole list.
struct ViewListRun {
    list::RunResult run;
    int done = 0; // boards tried to their end
    int total = 0;
};

// `hooks.board`, when given, is called for each board after the bar has counted it.
ViewListRun RunListInView(BusScanView& view, SerialLink& link, int comPort,
                          const words::Request& request, list::Hooks hooks, int total);

// The start of the run's account, for the window's summary: whatever cut the run short is thrown
// on to the application's report first; a port that never opened gets the Open Com Error box and
// false; else the cancel and the whole list's line, to which the caller adds its boards' lines.
bool BeginAccount(BusScanView& view, ui::Dialogs& dialogs, const words::Request& request,
                  const ViewListRun& ran, QStringList& lines);

} // namespace cd
