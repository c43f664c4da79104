/*
 * Lists the serial devices found on the system and where COM1 to COM8 lead, as text or as JSON.
 * The options and the settings file are checked first, so bad usage or an unreadable file ends the
 * command before anything goes to out. Discovery then runs once, and the local COM entries are
 * matched against its result. Both output forms read the same two lists, detected and coms.
 */
#include "PortsCommand.h"

#include "Counterctl.h"
#include "Options.h"
#include "core/bus/CommandWords.h"
#include "core/bus/Results.h"
#include "core/port/PortDiscovery.h"
#include "core/port/PortNames.h"
#include "core/settings/ProfileFile.h"
#include "core/text/Text.h"

#include <optional>
#include <ostream>

namespace cd::cli {

namespace {

constexpr int kComPorts = 8;

// Filled by position in RunPorts, so the order of the fields matters: a new or moved one has to
// change both push_back calls there.
struct ComPort {
    int number;
    std::string device; // as the settings file gives it, else the default
    bool mapped;        // named in the settings file
    bool present;
    std::string notSerial;    // what it is when it is there but no serial device
    // Points into the detected list, which must outlive the entry and not change size meanwhile.
    const DetectedPort* port; // the device present it leads to, if any
    // A port behind a network serial server: "raw", "rfc2217", or "malformed" for a name that
    // starts like one but cannot be opened; empty for a local device. It is not probed.
    std::string network;
};

// Empty means a local device, and RunPorts branches on that. A name that looks like a network port
// but does not parse stays "malformed" and is not tried as a local path.
std::string NetworkKind(const std::string& device) {
    if (!IsNetworkPortName(device))
        return {};
    const auto port = ParseNetworkPort(device);
    if (!port)
        return "malformed";
    return port->protocol == NetworkPort::Protocol::Raw ? "raw" : "rfc2217";
}

} // namespace

int RunPorts(const std::vector<std::string>& args, const std::string& settingsFile,
             std::ostream& out, std::ostream& err) {
    int json = 0;
    std::optional<std::string> ini;
    std::optional<std::string> sysRootOption;
    std::optional<std::string> devRootOption;
    try {
        OptionSet options;
        options.flag("--json", json);
        options.value("--ini", "a value", ini);
        options.value("--sys-root", "a value", sysRootOption);
        options.value("--dev-root", "a value", devRootOption);
        // What parse hands back is refused like a bad option: the throw lands in the catch below,
        // so both end with the same exit code.
        if (!options.parse(args, false).empty())
            throw words::UsageError("'ports' takes --json and --ini FILE only, see --help");
    } catch (const words::UsageError& e) {
        err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    }
    const std::string sysRoot = sysRootOption.value_or("/sys");
    const std::string devRoot = devRootOption.value_or("/dev");
    const std::string iniPath = ini ? *ini : settingsFile;
    // A bad file named by this command's --ini counts as wrong usage; the same trouble with the
    // file handed in by the caller is a plain failure.
    if (const auto unreadable = SettingsUnreadable(iniPath)) {
        err << "counterctl: " << *unreadable << "\n";
        return ini ? kExitUsage : kExitFailed;
    }

    const std::vector<DetectedPort> detected = DiscoverSerialPorts(sysRoot, devRoot);
    const ProfileFile settings(iniPath);
    std::vector<ComPort> coms;
    for (int n = 1; n <= kComPorts; ++n) {
        const auto value = settings.ReadString("Ports", "COM" + std::to_string(n));
        // An empty value counts as no mapping: a COM3 read as empty text gets the default device
        // for 3 and is reported as unmapped.
        const bool mapped = value && !value->empty();
        const std::string device = mapped ? *value : DefaultDeviceForCom(n);
        // Network names leave the loop here, before a path is built or looked up for them; their
        // false present and null port are only fillers.
        if (std::string network = NetworkKind(device); !network.empty()) {
            coms.push_back({n, device, mapped, false, {}, nullptr, std::move(network)});
            continue;
        }
        const std::string path = PathBelowDevRoot(device, devRoot);
        coms.push_back({n,
                        device,
                        mapped,
                        SerialDevicePresent(path, detected, sysRoot),
                        NotASerialDevice(path, detected, sysRoot),
                        FindDetectedPort(path, detected),
                        {}});
    }
    // Matches by address, not by content, so the argument has to be an element of detected itself;
    // a copy would get no names. Names come in rising order: COM2 and COM5 on one device yield
    // "COM2", "COM5".
    const auto comsOf = [&](const DetectedPort& port) {
        std::vector<std::string> names;
        for (const ComPort& com : coms)
            if (com.port == &port)
                names.push_back("COM" + std::to_string(com.number));
        return names;
    };

    if (json) {
        using results::Json;
        Json devices = Json::array();
        for (const DetectedPort& p : detected) {
            Json names = Json::array();
            for (const std::string& name : comsOf(p))
                names.push_back(name);
            devices.push_back({{"name", text::JsonText(p.preferredName())},
                               {"device", text::JsonText(p.devicePath)},
                               {"stable_name", text::JsonText(p.stableName)},
                               {"kernel_name", text::JsonText(p.kernelName)},
                               {"description", text::JsonText(p.description())},
                               {"manufacturer", text::JsonText(p.manufacturer)},
                               {"product", text::JsonText(p.product)},
                               {"serial_number", text::JsonText(p.serialNumber)},
                               {"vendor_id", text::JsonText(p.vendorId)},
                               {"product_id", text::JsonText(p.productId)},
                               {"driver", text::JsonText(p.driver)},
                               {"latency_timer_ms", text::JsonText(p.latencyTimerMs)},
                               {"shares_by_id", text::JsonText(p.sharedStableName)},
                               {"com_ports", std::move(names)}});
        }
        Json comPorts = Json::array();
        for (const ComPort& c : coms) {
            Json com = {{"com", "COM" + std::to_string(c.number)},
                        {"device", text::JsonText(c.device)},
                        {"mapped", c.mapped}};
            // present has three values here: null says that a network port was not looked at,
            // while false comes with not_serial when the path leads to something else.
            if (!c.notSerial.empty()) {
                com["present"] = false;
                com["not_serial"] = c.notSerial;
            } else if (c.network.empty()) {
                com["present"] = c.present;
            } else {
                com["present"] = nullptr;
                com["network"] = c.network;
            }
            comPorts.push_back(std::move(com));
        }
        out << results::Dump(Json{{"settings_file", text::JsonText(iniPath)},
                                  {"devices", std::move(devices)},
                                  {"com_ports", std::move(comPorts)}})
            << "\n";
        return kExitOk;
    }

    out << "Serial devices present:" << (detected.empty() ? " none" : "") << "\n";
    for (const DetectedPort& p : detected) {
        out << "  " << text::Shown(p.preferredName());
        const auto names = comsOf(p);
        for (std::size_t k = 0; k < names.size(); ++k)
            out << (k ? ", " : "  ") << names[k];
        out << "\n";
        // The kernel name goes on the second line only beside a stable name. With ttyUSB0 and a
        // description X it reads "ttyUSB0: X"; without a stable name it is X alone, and with
        // neither the line is dropped.
        std::string about = p.stableName.empty() ? "" : p.kernelName;
        if (const std::string description = p.description(); !description.empty())
            about += (about.empty() ? "" : ": ") + description;
        if (!about.empty())
            out << "      " << text::Shown(about) << "\n";
    }
    out << "COM ports (settings file " << text::Shown(iniPath) << "):\n";
    // The ", default" ending marks a local port that the settings file does not map; the network
    // branches come first and leave it out.
    for (const ComPort& c : coms) {
        out << "  COM" << c.number << "  " << text::Shown(c.device) << "  ";
        if (c.network == "raw")
            out << "network port, raw TCP";
        else if (c.network == "rfc2217")
            out << "network port, RFC 2217";
        else if (c.network == "malformed")
            out << "malformed network port name (" << kNetworkPortForms << ")";
        else if (!c.notSerial.empty())
            out << "not a serial device: " << c.notSerial << (c.mapped ? "" : ", default");
        else
            out << (c.present ? "present" : "not present") << (c.mapped ? "" : ", default");
        out << "\n";
    }
    return kExitOk;
}

} // namespace cd::cli
