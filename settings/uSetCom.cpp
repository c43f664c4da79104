#include "uSetCom.h"

#include "core/port/PortNames.h"
#include "core/settings/IniKeys.h"
#include "core/settings/ProfileFile.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Icons.h"
#include "ui/Keyboard.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace cd {

namespace {

// Device nodes and their links appear a moment apart when an adapter is plugged in; one look
// after the burst of changes sees them all.
constexpr int kRescanDelayMs = 250;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// What a device is, in words: a USB adapter by its maker and product; anything without a USB
// device behind it is a UART of the computer, whatever its driver is called.
QString DeviceDescription(const DetectedPort& port) {
    QString description =
        port.vendorId.empty() ? QStringLiteral("serial port (UART)") : Text(port.description());
    if (!port.stableName.empty())
        description = Text(port.kernelName) + QStringLiteral(": ") + description;
    return description;
}

} // namespace

TSetCom::TSetCom(QString iniPath, ui::Dialogs& dialogs, QWidget* parent, DeviceRoots roots)
    : QDialog(parent), iniPath_(std::move(iniPath)), dialogs_(dialogs), roots_(std::move(roots)) {
    setWindowTitle(QStringLiteral("SetCom"));
    setFont(ui::FormFont());
    // The port list and its OK keep their places on the left; the devices take the right.
    setFixedSize(ui::ClientSizeForOuter(760, 450));

    Image1 = new QLabel(this);
    Image1->setGeometry(16, 8, 45, 41);
    Label1 = ui::PlaceLabel(this, QStringLiteral("&COM Port:"), 83, 16, false);
    Label1->setFont(ui::BoldFont(13));
    Label1->adjustSize();
    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(90, 51, 127, 21);
    Label1->setBuddy(ComboBox1);
    OK = new QPushButton(QStringLiteral("&OK"), this);
    OK->setFont(ui::BoldFont());
    OK->setGeometry(105, 100, 75, 25);

    ui::OnClick(this, OK, dialogs_, &TSetCom::OKClick);
    // Choosing the port in use shows its device; choosing which COMn to map leaves the port in
    // use alone.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (MapCom)
            MapCom->setCurrentIndex(index);
    });
    ui::Guarded(dialogs_, [this] { FormCreate(); });
}

void TSetCom::FormCreate() {
    for (int n = 1; n <= 8; ++n)
        ComboBox1->addItem(QStringLiteral("COM%1").arg(n));
    ComPortNumber = ProfileFile(iniPath_.toStdString()).ReadInteger(ini::kSign, ini::kComPort, 1);
    // The range is checked before the subtraction: the file may hold any int, INT_MIN too.
    const bool offered = ComPortNumber >= 1 && ComPortNumber <= 8;
    ComboBox1->setCurrentIndex(offered ? ComPortNumber - 1 : 0);
}

void TSetCom::setVisible(bool visible) {
    if (visible && !MapCom)
        BuildOnFirstOpening();
    QDialog::setVisible(visible);
}

void TSetCom::BuildOnFirstOpening() {
    // Stroking the large icon is the only painting at start that needs the maths library.
    Image1->setPixmap(ui::PortIcon(45, 41));
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    divider->setGeometry(263, 8, 2, 394);
    MapComCaption = ui::PlaceLabel(this, QStringLiteral("Device &for:"), 276, 11, true);
    MapCom = new QComboBox(this);
    MapCom->setGeometry(MapComCaption->geometry().right() + 8, 8, 90, 21);
    MapComCaption->setBuddy(MapCom);
    DeviceCaption = ui::PlaceLabel(this, QString(), 276, 38, true);
    DeviceName = new QLabel(this);
    DeviceName->setGeometry(276, 56, 468, 16);
    DeviceName->setTextFormat(Qt::PlainText);
    DeviceName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DevicePresence = new QLabel(this);
    DevicePresence->setGeometry(276, 73, 468, 16);
    DeviceListCaption =
        ui::PlaceLabel(this, QStringLiteral("&Serial devices present:"), 276, 98, true);
    DeviceList = new QListWidget(this);
    DeviceList->setGeometry(276, 115, 468, 118);
    DeviceList->setTextElideMode(Qt::ElideMiddle);
    DeviceListCaption->setBuddy(DeviceList);
    DeviceList->setAccessibleName(QStringLiteral("Serial devices present"));
    MapDevice = new QPushButton(this);
    MapDevice->setGeometry(276, 239, 230, 25);
    MapDevice->setEnabled(false);
    RemoveMapping = new QPushButton(this);
    RemoveMapping->setGeometry(514, 239, 230, 25);
    RemoveMapping->setEnabled(false);
    NetworkListCaption =
        ui::PlaceLabel(this, QStringLiteral("Saved &network ports:"), 276, 276, true);
    NetworkList = new QListWidget(this);
    NetworkList->setGeometry(276, 293, 468, 56);
    NetworkList->setTextElideMode(Qt::ElideMiddle);
    NetworkListCaption->setBuddy(NetworkList);
    NetworkList->setAccessibleName(QStringLiteral("Saved network ports"));
    NetworkCaption =
        ui::PlaceLabel(this, QStringLiteral("Network port or device &path:"), 276, 363, true);
    NetworkName = new QLineEdit(this);
    NetworkName->setGeometry(276, 379, 276, 23);
    NetworkName->setPlaceholderText(
        QStringLiteral("tcp://HOST:PORT or %1").arg(QString::fromLatin1(DeviceNameHint())));
    NetworkName->setToolTip(
        QStringLiteral("A port behind a network serial server: tcp://HOST:PORT for raw TCP, "
                       "rfc2217://HOST:PORT for a Telnet port that sets 9600 8N1 itself; an "
                       "IPv6 address goes in brackets, e.g. tcp://[fd00::7]:4001. Or a serial "
                       "device that is not listed, written as %1.")
            .arg(QString::fromLatin1(DeviceNameForm())));
    NetworkCaption->setBuddy(NetworkName);
    NetworkName->setAccessibleName(QStringLiteral("Network port or device path"));
    MapNetwork = new QPushButton(this);
    MapNetwork->setGeometry(560, 378, 184, 25);
    MapNetwork->setEnabled(false);

    for (int n = 1; n <= 8; ++n)
        MapCom->addItem(QStringLiteral("COM%1").arg(n));
    MapCom->setCurrentIndex(ComboBox1->currentIndex());

    // OK is no default button: Enter presses it only when it has the focus. Every button of the
    // dialog exists from here on.
    ui::EnterPressesFocusedButton(this);
    ui::OnClick(this, MapDevice, dialogs_, &TSetCom::MapDeviceClick);
    ui::OnClick(this, MapNetwork, dialogs_, &TSetCom::MapNetworkClick);
    ui::OnClick(this, RemoveMapping, dialogs_, &TSetCom::RemoveMappingClick);
    connect(NetworkName, &QLineEdit::textChanged, this,
            [this] { MapNetwork->setEnabled(!NetworkName->text().trimmed().isEmpty()); });
    // Enter in the field maps the name, as the button does.
    connect(NetworkName, &QLineEdit::returnPressed, this, [this] {
        if (MapNetwork->isEnabled())
            ui::Guarded(dialogs_, [this] { MapNetworkClick(); });
    });
    connect(DeviceList, &QListWidget::itemSelectionChanged, this,
            [this] { MapDevice->setEnabled(!DeviceList->selectedItems().isEmpty()); });
    // Enter or a double click on a device maps it, as the button does.
    connect(DeviceList, &QListWidget::itemActivated, this,
            [this] { ui::Guarded(dialogs_, [this] { MapDeviceClick(); }); });
    // A saved network port goes into the field; Enter or a double click maps it at once.
    connect(NetworkList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item)
            NetworkName->setText(item->data(Qt::UserRole).toString());
    });
    connect(NetworkList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        NetworkName->setText(item->data(Qt::UserRole).toString());
        ui::Guarded(dialogs_, [this] { MapNetworkClick(); });
    });
    // Nothing is looked up while the dialog is closed: the start does not wait on devices.
    connect(MapCom, &QComboBox::currentIndexChanged, this, [this] {
        if (isVisible())
            ShowChosenDevice();
    });

    watcher_ = new QFileSystemWatcher(this);
    rescan_ = new QTimer(this);
    rescan_->setSingleShot(true);
    rescan_->setInterval(kRescanDelayMs);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, rescan_, qOverload<>(&QTimer::start));
    connect(rescan_, &QTimer::timeout, this, [this] {
        WatchDeviceFolders();
        RefreshDevices();
    });
}

void TSetCom::OKClick() {
    ComPortNumber = ComboBox1->currentIndex() + 1;
    // A failed write throws from here: the new port stays in use and the dialog stays open.
    ProfileFile file(iniPath_.toStdString());
    file.WriteInteger(ini::kSign, ini::kComPort, ComPortNumber);
    while (!pendingPorts_.empty()) {
        const auto& [com, device] = *pendingPorts_.begin();
        const std::string key = ini::PortKey(com);
        if (device.empty())
            file.DeleteKey(ini::kPorts, key);
        else
            file.WriteString(ini::kPorts, key, device);
        pendingPorts_.erase(pendingPorts_.begin());
    }
    accept();
}

void TSetCom::MapDeviceClick() {
    const QList<QListWidgetItem*> selected = DeviceList->selectedItems();
    if (selected.isEmpty())
        return;
    pendingPorts_[chosenCom()] = selected.front()->data(Qt::UserRole).toString().toStdString();
    ShowChosenDevice();
}

void TSetCom::MapNetworkClick() {
    const std::string name = NetworkName->text().trimmed().toStdString();
    if (name.empty())
        return;
    // A device the list does not show (a link of the user's own, a port that is not plugged in
    // yet) is typed as its full path.
    const bool devicePath = NamesLocalDevice(name) && !IsNetworkPortName(name);
    if (!devicePath) {
        if (const std::string why = NetworkPortProblem(name); !why.empty()) {
            const bool meantAsNetwork = IsNetworkPortName(name);
            dialogs_.message(
                (meantAsNetwork ? QStringLiteral("Not a network port: %1")
                                : QStringLiteral("Not a network port or device path: %1"))
                    .arg(Text(name)),
                meantAsNetwork ? Text(why)
                               : QStringLiteral("Write a network port as %1, a device as %2.")
                                     .arg(QString::fromLatin1(kNetworkPortForms),
                                          QString::fromLatin1(DeviceNameForm())));
            return;
        }
    }
    pendingPorts_[chosenCom()] = name;
    ShowNetworkPorts();
    ShowChosenDevice();
}

void TSetCom::RemoveMappingClick() {
    if (mappingOf(chosenCom()).empty())
        return;
    pendingPorts_[chosenCom()].clear();
    ShowNetworkPorts();
    ShowChosenDevice();
}

void TSetCom::RefreshDevices() {
    detected_ = DiscoverSerialPorts(roots_.sys.toStdString(), roots_.dev.toStdString());
    // The selection follows its device through a refresh, wherever the device now sits.
    QString selected;
    if (const auto items = DeviceList->selectedItems(); !items.isEmpty())
        selected = items.front()->data(Qt::UserRole).toString();
    DeviceList->clear();
    for (const DetectedPort& port : detected_) {
        const QString name = Text(port.preferredName());
        const QString description = DeviceDescription(port);
        const QString text =
            description.isEmpty() ? name : name + QStringLiteral("\n    ") + description;
        auto* item = new QListWidgetItem(text, DeviceList);
        item->setData(Qt::UserRole, name);
        item->setToolTip(text);
        if (name == selected)
            item->setSelected(true);
    }
    if (detected_.empty()) {
        auto* none = new QListWidgetItem(QStringLiteral("No serial device found"), DeviceList);
        none->setFlags(Qt::NoItemFlags);
    }
    MapDevice->setEnabled(!DeviceList->selectedItems().isEmpty());
    ShowNetworkPorts();
    ShowChosenDevice();
}

void TSetCom::ShowNetworkPorts() {
    // The settings file's and those mapped since the dialog opened, each once.
    std::vector<std::pair<std::string, bool>> ports; // name, pending
    const ProfileFile settings(iniPath_.toStdString());
    for (int com = 1; com <= 8; ++com) {
        const auto pending = pendingPorts_.find(com);
        const bool isPending = pending != pendingPorts_.end();
        const std::string mapped =
            isPending ? pending->second
                      : settings.ReadString(ini::kPorts, ini::PortKey(com)).value_or(std::string());
        if (!ParseNetworkPort(mapped))
            continue;
        const auto known = std::find_if(ports.begin(), ports.end(), [&mapped](const auto& port) {
            return port.first == mapped;
        });
        if (known == ports.end())
            ports.emplace_back(mapped, isPending);
        else
            known->second = known->second && isPending;
    }
    const QString current = NetworkList->currentItem()
                                ? NetworkList->currentItem()->data(Qt::UserRole).toString()
                                : QString();
    const QSignalBlocker quiet(NetworkList);
    NetworkList->clear();
    for (const auto& [mapped, pending] : ports) {
        const QString name = Text(mapped);
        const QString text = name +
                             (ParseNetworkPort(mapped)->protocol == NetworkPort::Protocol::Raw
                                  ? QStringLiteral("   network port, raw TCP")
                                  : QStringLiteral("   network port, RFC 2217")) +
                             (pending ? QStringLiteral(" (saved on OK)") : QString());
        auto* item = new QListWidgetItem(text, NetworkList);
        item->setData(Qt::UserRole, name);
        item->setToolTip(text);
        if (name == current)
            NetworkList->setCurrentItem(item);
    }
    if (ports.empty()) {
        auto* none = new QListWidgetItem(QStringLiteral("None yet: type one below"), NetworkList);
        none->setFlags(Qt::NoItemFlags);
    }
}

int TSetCom::chosenCom() const {
    return MapCom->currentIndex() + 1;
}

std::string TSetCom::mappingOf(int com) const {
    if (const auto pending = pendingPorts_.find(com); pending != pendingPorts_.end())
        return pending->second;
    return ProfileFile(iniPath_.toStdString())
        .ReadString(ini::kPorts, ini::PortKey(com))
        .value_or(std::string());
}

std::string TSetCom::deviceForCom(int com) const {
    const std::string mapped = mappingOf(com);
    return mapped.empty() ? DefaultDeviceForCom(com) : mapped;
}

void TSetCom::ShowChosenDevice() {
    const int com = chosenCom();
    if (com < 1)
        return;
    MapDevice->setText(QStringLiteral("Map COM%1 to the Selected &Device").arg(com));
    MapNetwork->setText(QStringLiteral("Map COM%1 to &This Port").arg(com));
    RemoveMapping->setText(QStringLiteral("&Remove COM%1 Mapping").arg(com));
    if (!pendingPorts_.count(com)) {
        if (const auto unreadable = SettingsUnreadable(iniPath_.toStdString())) {
            // The settings file cannot be read, so no device is COMn's: say why instead of one.
            DeviceCaption->setText(QStringLiteral("COM%1 device:").arg(com));
            DeviceCaption->adjustSize();
            const QString why = Text(*unreadable);
            DeviceName->setText(
                DeviceName->fontMetrics().elidedText(why, Qt::ElideMiddle, DeviceName->width()));
            DeviceName->setToolTip(why);
            DeviceName->setAccessibleName(why);
            DevicePresence->setText(QStringLiteral("not known"));
            DevicePresence->setStyleSheet(QStringLiteral("color: #B00000"));
            RemoveMapping->setEnabled(false);
            return;
        }
    }
    const std::string device = deviceForCom(com);
    const bool isDefault = mappingOf(com).empty();
    QString how;
    if (pendingPorts_.count(com))
        how = isDefault ? QStringLiteral(" (default, saved on OK)")
                        : QStringLiteral(" (saved on OK)");
    else if (isDefault)
        how = QStringLiteral(" (default)");
    DeviceCaption->setText(QStringLiteral("COM%1 device%2:").arg(com).arg(how));
    DeviceCaption->adjustSize();
    const QString name = Text(device);
    DeviceName->setText(
        DeviceName->fontMetrics().elidedText(name, Qt::ElideMiddle, DeviceName->width()));
    DeviceName->setToolTip(name);
    DeviceName->setAccessibleName(name);
    RemoveMapping->setEnabled(!isDefault);
    // A network port is not probed: the dialog opens no connection.
    if (const auto network = ParseNetworkPort(device)) {
        DevicePresence->setText(network->protocol == NetworkPort::Protocol::Raw
                                    ? QStringLiteral("network port, raw TCP")
                                    : QStringLiteral("network port, RFC 2217"));
        DevicePresence->setStyleSheet(QString());
        return;
    }
    // Devices are looked for below the dialog's own root, so a test's tree stands in for /dev.
    const bool present = SerialDevicePresent(PathBelowDevRoot(device, roots_.dev.toStdString()),
                                             detected_, roots_.sys.toStdString());
    DevicePresence->setText(present ? QStringLiteral("present") : QStringLiteral("not present"));
    DevicePresence->setStyleSheet(present ? QStringLiteral("color: #006400")
                                          : QStringLiteral("color: #B00000"));
}

void TSetCom::WatchDeviceFolders() {
    // The folders under <dev>/serial come and go with the adapters, so they are added again
    // after every change; a folder that went away drops out of the watcher by itself.
    const QString dev = roots_.dev;
    for (const QString& folder :
         {dev, dev + QStringLiteral("/serial"), dev + QStringLiteral("/serial/by-id"),
          dev + QStringLiteral("/serial/by-path")}) {
        if (QDir(folder).exists() && !watcher_->directories().contains(folder))
            watcher_->addPath(folder);
    }
}

void TSetCom::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each opening shows the port in effect: a choice left without OK is gone.
    const bool offered = ComPortNumber >= 1 && ComPortNumber <= 8;
    ComboBox1->setCurrentIndex(offered ? ComPortNumber - 1 : 0);
    MapCom->setCurrentIndex(ComboBox1->currentIndex());
    WatchDeviceFolders();
    RefreshDevices();
    OK->setFocus();
}

void TSetCom::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Nothing is watched while the dialog is closed; what was not saved with OK is dropped.
    if (const QStringList watched = watcher_->directories(); !watched.isEmpty())
        watcher_->removePaths(watched);
    rescan_->stop();
    pendingPorts_.clear();
    NetworkName->clear();
    NetworkList->setCurrentItem(nullptr);
}

} // namespace cd
