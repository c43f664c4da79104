/*
 * Keeps Qt's messages in a file-level queue while the object lives and replays them through the
 * earlier handler when it ends. The queue, the failure text and the saved handler are shared by
 * the whole process, so two of these objects must not overlap.
 */
#include "WindowSystemStart.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace cd {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};

std::string gFailureText;
std::vector<HeldMessage> gHeld;
QtMessageHandler gPrevious = nullptr;

std::string Copy(const char* text) {
    return text != nullptr ? text : "";
}

void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt gives up on every platform it tried; what it would say next is about reinstalling.
        std::fputs(gFailureText.c_str(), stderr);
        std::fflush(stderr);
        // No destructors or exit handlers run from here, which is why stderr is flushed by hand
        // first.
        std::_Exit(1);
    }
    gHeld.push_back({type, Copy(context.file), Copy(context.function), Copy(context.category),
                     context.line, text});
}

} // namespace

WindowSystemStart::WindowSystemStart(std::string failureText) {
    gFailureText = std::move(failureText);
    gHeld.clear();
    gPrevious = qInstallMessageHandler(Hold);
}

WindowSystemStart::~WindowSystemStart() {
    // The earlier handler must be back before the replay; otherwise each message would land in
    // Hold again and grow the vector being walked.
    qInstallMessageHandler(gPrevious);
    for (const HeldMessage& m : gHeld) {
        const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                         m.function.empty() ? nullptr : m.function.c_str(),
                                         m.category.empty() ? nullptr : m.category.c_str());
        qt_message_output(m.type, context, m.text);
    }
    gHeld.clear();
}

} // namespace cd
