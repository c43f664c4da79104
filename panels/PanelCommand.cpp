#include "PanelCommand.h"

#include "serial/Commands.h"

#include <QComboBox>
#include <QString>

#include <stdexcept>

namespace cd {

void SendPanelCommand(const PanelContext& context, const std::function<std::string()>& compose) {
    const int port = context.comPort();
    CommandHooks hooks;
    hooks.report = [&context](const CommandResult& result) {
        if (result.outcome == Outcome::OpenFailed)
            context.dialogs.errorYes(QString::fromUtf8(messages::kOpenComErrorDialog.data(),
                                                       messages::kOpenComErrorDialog.size()),
                                     QString::fromStdString(result.openError));
    };
    RunPlainCommand(context.link, port, compose, hooks);
}

void SendBoardCommand(const PanelContext& context, const QComboBox& boardList,
                      std::string (*frame)(int boardId)) {
    SendPanelCommand(context, [&boardList, frame] { return frame(boardList.currentIndex()); });
}

int PresetToInteger(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt accepts blanks around the digits; a whole number here is digits and a sign only.
    const bool plain = !text.isEmpty() && !text.front().isSpace() && !text.back().isSpace();
    if (!ok || !plain)
        throw std::runtime_error(
            QStringLiteral("'%1' is not a valid integer value.").arg(text).toStdString());
    return value;
}

} // namespace cd
