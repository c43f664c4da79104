#include "PortsCommand.h"

#include "Counterctl.h"
#include "core/port/PortDiscovery.h"
#include "core/port/PortNames.h"
#include "core/settings/ProfileFile.h"

#include <optional>
#include <ostream>

namespace cd::cli {

namespace {

constexpr int kComPorts = 8;

bool ValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80                      ? 1
                                   : (lead >= 0xC2 && lead <= 0xDF) ? 2
                                   : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                   : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                                    : 0;
        if (length == 0 || at + length > text.size())
            return false;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
                return false;
        at += length;
    }
    return true;
}

// Device names come from the file system: whatever they hold, a terminal only shows it.
std::string Shown(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const bool utf8 = ValidUtf8(text);
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string Json(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    const bool utf8 = ValidUtf8(text);
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            // A byte that is not UTF-8 is given as the character of the same number.
            json += "\\u00";
            json += kHex[byte >> 4];
            json += kHex[byte & 0xF];
        } else {
            json += c;
        }
    }
    return json + "\"";
}

struct UsageError {
    std::string text;
};

std::string Value(const std::vector<std::string>& args, std::size_t& i, const std::string& name) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == name) {
        if (i + 1 >= args.size())
            throw UsageError{name + " needs a value, see --help"};
        value = args[++i];
    } else {
        value = arg.substr(name.size() + 1);
    }
    if (value.empty())
        throw UsageError{name + " needs a value, see --help"};
    return value;
}

bool Named(const std::string& arg, const std::string& name) {
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

struct ComPort {
    int number;
    std::string device; // as the settings file gives it, else the default
    bool mapped;        // named in the settings file
    bool present;
    std::string notSerial;    // what it is when it is there but no serial device
    const DetectedPort* port; // the device present it leads to, if any
    // A port behind a network serial server: "raw", "rfc2217", or "malformed" for a name that
    // starts like one but cannot be opened; empty for a local device. It is not probed.
    std::string network;
};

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
    bool json = false;
    std::optional<std::string> ini;
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (arg == "--json")
                json = true;
            else if (Named(arg, "--ini"))
                ini = Value(args, i, "--ini");
            else if (Named(arg, "--sys-root"))
                sysRoot = Value(args, i, "--sys-root");
            else if (Named(arg, "--dev-root"))
                devRoot = Value(args, i, "--dev-root");
            else
                throw UsageError{"'ports' takes --json and --ini FILE only, see --help"};
        }
    } catch (const UsageError& e) {
        err << "counterctl: " << e.text << "\n";
        return kExitUsage;
    }
    const std::string iniPath = ini ? *ini : settingsFile;
    if (const auto unreadable = SettingsUnreadable(iniPath)) {
        err << "counterctl: " << *unreadable << "\n";
        return ini ? kExitUsage : kExitFailed;
    }

    const std::vector<DetectedPort> detected = DiscoverSerialPorts(sysRoot, devRoot);
    const ProfileFile settings(iniPath);
    std::vector<ComPort> coms;
    for (int n = 1; n <= kComPorts; ++n) {
        const auto value = settings.ReadString("Ports", "COM" + std::to_string(n));
        const bool mapped = value && !value->empty();
        const std::string device = mapped ? *value : DefaultDeviceForCom(n);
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
    const auto comsOf = [&](const DetectedPort& port) {
        std::vector<std::string> names;
        for (const ComPort& com : coms)
            if (com.port == &port)
                names.push_back("COM" + std::to_string(com.number));
        return names;
    };

    if (json) {
        out << "{\"settings_file\":" << Json(iniPath) << ",\"devices\":[";
        for (std::size_t i = 0; i < detected.size(); ++i) {
            const DetectedPort& p = detected[i];
            out << (i ? "," : "") << "{\"name\":" << Json(p.preferredName())
                << ",\"device\":" << Json(p.devicePath) << ",\"stable_name\":" << Json(p.stableName)
                << ",\"kernel_name\":" << Json(p.kernelName)
                << ",\"description\":" << Json(p.description())
                << ",\"manufacturer\":" << Json(p.manufacturer)
                << ",\"product\":" << Json(p.product)
                << ",\"serial_number\":" << Json(p.serialNumber)
                << ",\"vendor_id\":" << Json(p.vendorId) << ",\"product_id\":" << Json(p.productId)
                << ",\"driver\":" << Json(p.driver) << ",\"com_ports\":[";
            const auto names = comsOf(p);
            for (std::size_t k = 0; k < names.size(); ++k)
                out << (k ? "," : "") << Json(names[k]);
            out << "]}";
        }
        out << "],\"com_ports\":[";
        for (std::size_t i = 0; i < coms.size(); ++i) {
            const ComPort& c = coms[i];
            out << (i ? "," : "") << "{\"com\":\"COM" << c.number
                << "\",\"device\":" << Json(c.device)
                << ",\"mapped\":" << (c.mapped ? "true" : "false");
            if (!c.notSerial.empty())
                out << ",\"present\":false,\"not_serial\":" << Json(c.notSerial) << "}";
            else if (c.network.empty())
                out << ",\"present\":" << (c.present ? "true" : "false") << "}";
            else
                out << ",\"present\":null,\"network\":\"" << c.network << "\"}";
        }
        out << "]}\n";
        return kExitOk;
    }

    out << "Serial devices present:" << (detected.empty() ? " none" : "") << "\n";
    for (const DetectedPort& p : detected) {
        out << "  " << Shown(p.preferredName());
        const auto names = comsOf(p);
        for (std::size_t k = 0; k < names.size(); ++k)
            out << (k ? ", " : "  ") << names[k];
        out << "\n";
        std::string about = p.stableName.empty() ? "" : p.kernelName;
        if (const std::string description = p.description(); !description.empty())
            about += (about.empty() ? "" : ": ") + description;
        if (!about.empty())
            out << "      " << Shown(about) << "\n";
    }
    out << "COM ports (settings file " << Shown(iniPath) << "):\n";
    for (const ComPort& c : coms) {
        out << "  COM" << c.number << "  " << Shown(c.device) << "  ";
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
