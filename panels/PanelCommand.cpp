#include "PanelCommand.h"

#include "core/bus/CommandTable.h"
#include "core/protocol/Commands.h"

#include <QComboBox>
#include <QString>

#include <stdexcept>

namespace cd {

namespace {

const words::CommandRow& Row(std::string_view word) {
    const words::CommandRow* row = words::FindCommand(word);
    if (!row)
        throw std::logic_error("no command " + std::string(word) + " in the table");
    return *row;
}

} // namespace

void SendPanelCommand(const PanelContext& context, const std::function<std::string()>& compose,
                      std::string_view word, int boardId) {
    const int port = context.comPort();
    CommandHooks hooks;
    hooks.label = {std::string(Row(word).label), boardId};
    hooks.report = [&context](const CommandResult& result) {
        if (result.outcome == Outcome::OpenFailed)
            context.dialogs.errorYes(QString::fromUtf8(messages::kOpenComErrorDialog.data(),
                                                       messages::kOpenComErrorDialog.size()),
                                     QString::fromStdString(result.openError));
    };
    RunPlainCommand(context.link, port, compose, hooks);
}

void SendBoardCommand(const PanelContext& context, const QComboBox& boardList,
                      std::string_view word) {
    std::string (*frame)(int) = Row(word).frame;
    SendPanelCommand(
        context, [&boardList, frame] { return frame(boardList.currentIndex()); }, word,
        boardList.currentIndex());
}

int PresetToInteger(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt accepts blanks around the digits; a whole number here is digits and a sign only.
    const bool plain = !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace();
    if (!ok || !plain)
        throw std::runtime_error(
            QStringLiteral("'%1' is not a valid integer value.").arg(text).toStdString());
    // A board's count cannot be negative ("-0" included: a sign the field never lets through
    // when typed) and has four digits at most; only a paste gets such a text this far.
    if (text.front() == u'-' || value < 0 || value > 9999)
        throw std::runtime_error(
            QStringLiteral(
                "'%1' is not allowed: the preset number is a whole number from 0 to 9999.")
                .arg(text)
                .toStdString());
    return value;
}

} // namespace cd
