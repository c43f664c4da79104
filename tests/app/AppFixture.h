#pragma once

#include "app/Forms.h"
#include "core/protocol/SerialLink.h"
#include "core/settings/ProfileFile.h"
#include "help/uAbout.h"
#include "tests/support/Scripted.h"
#include "ui/FormLayout.h"
#include "ui/RecordingDialogs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cd::test {

// The tool as main() builds it, with a scripted port, recorded dialogs and a temporary INI file.
class AppFixture : public ::testing::Test {
protected:
    QString iniPath() const { return folder.filePath(QStringLiteral("counter-display.INI")); }

    void writeIni(const QByteArray& text) {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QByteArray readIni() const {
        QFile file(iniPath());
        if (!file.open(QIODevice::ReadOnly))
            return "<missing>";
        return file.readAll();
    }

    // Creates the forms and shows the main window, as main() does.
    void start(std::optional<QString> ini = std::nullopt) {
        paths.iniPath = ini.value_or(iniPath());
        paths.readMePath = folder.filePath(QStringLiteral("my docs/TallyvaneManual.txt"));
        paths.machineStoreRoot = storeRoot();
        link.emplace(device, clock, IniPortResolver(paths.iniPath.toStdString()));
        forms = CreateForms(*link, dialogs, paths,
                            [this](const QString& path, QObject*, std::function<void()> failed) {
                                openedFiles.push_back(path);
                                viewerFails = std::move(failed);
                                return desktopOpens;
                            });
        form()->show();
    }

    // The machine-wide store of this test; nothing touches the real one. On Windows the store
    // is the registry: a key of the test's own under HKEY_CURRENT_USER, deleted with the fixture.
#ifdef _WIN32
    QString storeRoot() const {
        return QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromStdWString(registryStore_.key);
    }
#else
    QString storeRoot() const {
        return folder.filePath(QStringLiteral("machine"));
    }
#endif

    TForm1* form() {
        return forms.Form1.get();
    }
    UpCounterPanel* up() {
        return form()->GroupBox4;
    }
    UpDownCounterPanel* upDown() {
        return form()->GroupBox5;
    }

    // Clicks the middle, which a painted button's shape covers too.
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

#ifdef _WIN32
    struct RegistryStore {
        std::wstring key = [] {
            static std::atomic<unsigned> counter{0};
            return L"Software\\CounterDisplayTests\\" + std::to_wstring(::GetCurrentProcessId()) +
                   L"-" + std::to_wstring(counter++);
        }();
        ~RegistryStore() {
            ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
            ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\CounterDisplayTests"); // once empty
        }
    } registryStore_;
#endif
    QTemporaryDir folder;
    VirtualClock clock;
    ScriptedDevice device{clock};
    std::optional<SerialLink> link;
    ui::RecordingDialogs dialogs;
    std::vector<QString> openedFiles;
    // What the desktop answers when asked to open a file.
    bool desktopOpens = true;
    // Calling it plays a viewer that gave up after the desktop had taken the file.
    std::function<void()> viewerFails;
    AppPaths paths;
    Forms forms;
};

} // namespace cd::test
