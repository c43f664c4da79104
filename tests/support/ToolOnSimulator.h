#pragma once

#include "app/Forms.h"
#include "core/port/PortDevice.h"
#include "core/settings/ProfileFile.h"
#include "tests/e2e/Process.h"
#include "ui/QtClock.h"
#include "ui/RecordingDialogs.h"

#include <QDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace cd::test {

// The whole tool on the real port layer and the real clock, wired to simulated boards on a pty
// through the INI file's "Ports" section, as scripts/run wires it. Everything it writes stays in
// a temporary folder. Needs BOARDSIM_PATH from the test target.
class ToolOnSimulator : public ::testing::Test {
protected:
    // `simArgs`: boardsim's options, for a line of another kind (its pace, an echo).
    explicit ToolOnSimulator(const std::vector<std::string>& simArgs = {})
        : sim{BOARDSIM_PATH, simArgs} {}

    void SetUp() override {
        ASSERT_FALSE(sim.tty().empty());
        const std::string ini =
            folder.filePath(QStringLiteral("counter-display.INI")).toStdString();
        ProfileFile(ini).WriteString("Ports", "COM3", sim.tty());
        ProfileFile(ini).WriteInteger("Sign", "comport", 3);
        ProfileFile(ini).WriteInteger("SELECT", "showwindow", 0);
        link.emplace(device, clock, IniPortResolver(ini));
        AppPaths paths{QString::fromStdString(ini), folder.filePath(QStringLiteral("m.txt"))};
        paths.machineStoreRoot = folder.filePath(QStringLiteral("machine"));
        forms = CreateForms(*link, dialogs, paths,
                            [](const QString&, QObject*, std::function<void()>) { return true; });
        forms.Form1->show();
    }

    // The next modal dialog is shown, `play` does the user's part in it, and it closes.
    void onNextModal(std::function<void()> play) {
        dialogs.onModal = [play = std::move(play)](QDialog& dialog) {
            dialog.show();
            play();
            dialog.hide();
            return 0;
        };
    }

    Simulator sim;
    QTemporaryDir folder;
    PortDevice device;
    ui::QtClock clock;
    std::optional<SerialLink> link;
    ui::RecordingDialogs dialogs;
    Forms forms;
};

} // namespace cd::test
