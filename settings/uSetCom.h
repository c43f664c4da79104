#pragma once

#include "core/port/PortDiscovery.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QString>

#include <map>
#include <string>
#include <vector>

class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QListWidget;

namespace cd {

// Where the dialog looks for serial devices; tests give a made-up tree.
struct DeviceRoots {
    QString sys = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
};

// The COM-port dialog. It holds the port number every command opens; the number comes from the
// settings file at start-up and changes only when "OK" is pressed, and each opening shows the
// port in effect. Beside the list it shows the device a COMn stands for (its own choice, which
// never changes the port in use) and the serial devices present, and maps that COMn to one of
// them in the settings file's "Ports" section, to a saved or typed network port or a typed device
// path, or back to its default device, also only when "OK" is pressed.
class TSetCom final : public QDialog {
public:
    TSetCom(QString iniPath, ui::Dialogs& dialogs, QWidget* parent = nullptr,
            DeviceRoots roots = DeviceRoots());

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* OK = nullptr;

    // Which COMn the right side shows and maps; it follows the port list, not the other way.
    QLabel* MapComCaption = nullptr;
    QComboBox* MapCom = nullptr;
    // The device of that COMn: its path and whether it is there.
    QLabel* DeviceCaption = nullptr;
    QLabel* DeviceName = nullptr;
    QLabel* DevicePresence = nullptr;
    QLabel* DeviceListCaption = nullptr;
    // One entry per device: the name to store, and below it what the device is.
    QListWidget* DeviceList = nullptr;
    QPushButton* MapDevice = nullptr;
    // Back to the default device.
    QPushButton* RemoveMapping = nullptr;
    // The network ports the settings file maps (and those mapped since the dialog opened), so
    // another COMn can go to the same bus: choosing one puts it in the field below.
    QLabel* NetworkListCaption = nullptr;
    QListWidget* NetworkList = nullptr;
    // A port behind a network serial server, typed: tcp://HOST:PORT or rfc2217://HOST:PORT; or
    // the path of a device that is not listed.
    QLabel* NetworkCaption = nullptr;
    QLineEdit* NetworkName = nullptr;
    QPushButton* MapNetwork = nullptr;

    int ComPortNumber = 0;

    void FormCreate();
    void OKClick();
    void MapDeviceClick();
    // Maps the chosen COMn to the typed network port or device path; anything else is refused
    // with a message that says why, and nothing changes.
    void MapNetworkClick();
    void RemoveMappingClick();
    // Looks for the devices again and shows what it found.
    void RefreshDevices();

    // The device side and the icon are made on the first opening: a start that never opens the
    // dialog does not pay for its lists, field, watcher and picture. The port list and OK exist
    // from the start.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildOnFirstOpening();
    int chosenCom() const;
    // The device COMn stands for: a mapping made here and not yet saved, the settings file's,
    // else the default device.
    std::string deviceForCom(int com) const;
    // The mapping of COMn in the settings file or pending: empty when it has the default.
    std::string mappingOf(int com) const;
    void ShowChosenDevice();
    void ShowNetworkPorts();
    void WatchDeviceFolders();

    QString iniPath_;
    ui::Dialogs& dialogs_;
    DeviceRoots roots_;
    std::vector<DetectedPort> detected_;
    // Mappings chosen since the dialog opened; written on "OK", dropped when it closes otherwise.
    // An empty one takes the mapping out.
    std::map<int, std::string> pendingPorts_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* rescan_ = nullptr;
};

} // namespace cd
