#pragma once

#include "core/protocol/SerialLink.h"
#include "ui/Dialogs.h"

#include <functional>
#include <string>
#include <string_view>

class QComboBox;

namespace cd {

// What a main-window panel needs to command a board.
struct PanelContext {
    SerialLink& link;
    std::function<int()> comPort; // read at the start of every command
    ui::Dialogs& dialogs;
};

// One panel command: open, compose, write, close. A failed open shows the error dialog with
// its one Yes button and writes nothing. An exception from `compose` leaves with the port
// already closed.
// `word` is the command's word in the command table ("inc"), whose label the status bar and the
// traffic record show ("INC"); `boardId` is the board it addresses.
void SendPanelCommand(const PanelContext& context, const std::function<std::string()>& compose,
                      std::string_view word, int boardId);

// A panel command whose frame names nothing but the board picked in `boardList`: the table's
// frame of `word`.
void SendBoardCommand(const PanelContext& context, const QComboBox& boardList,
                      std::string_view word);

// The preset field's text as a whole decimal number 0..9999, or an exception: the class
// library's conversion message for a text that is not a whole number, a message naming the
// range for one outside it.
int PresetToInteger(const QString& text);

} // namespace cd
