/*
 * Turns the command line and the configuration file into one checked Config, then keeps a Service
 * running until a signal ends it. Build makes that Config at the start and again on SIGHUP, from
 * the same Options, so what the command line gave still applies over a file that is read anew.
 * Once the service is started, the main thread waits for signals and acts on them. The exit status
 * is 2 for a command line that does not parse, 1 when the configuration or the start fails or
 * another process serves one of the buses.
 */
#include "Config.h"
#include "Log.h"
#include "Service.h"

#include "core/port/PortDevice.h"
#include "core/text/Text.h"
#include "version/Version.h"

#include <CLI/CLI.hpp>
#include <mosquitto.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>

using namespace cd::daemon;

namespace {

constexpr const char* kDefaultConfig = "/etc/counter-display/counterd.conf";

const char* kUsage =
    "Usage: counterd [--config FILE] [--check-config]\n"
    "       counterd --broker HOST:PORT --bus NAME=PORT [--bus NAME=PORT]... [--prefix P]\n"
    "Takes commands for the display boards from an MQTT broker and runs them on their buses.\n"
    "\n"
    "  --config FILE      the configuration (default "
    "/etc/counter-display/counterd.conf"
    ")\n"
    "  --check-config     check the configuration and exit: 0 when it can be used\n"
    "  --broker HOST:PORT the broker, without a configuration file\n"
    "  --bus NAME=PORT    a bus: COM1..COM8, a device path, tcp://HOST:PORT or\n"
    "                     rfc2217://HOST:PORT (repeatable)\n"
    "  --prefix P         the topic prefix (default counter-display)\n"
    "  --client-id ID     the MQTT client id (default counterd-HOSTNAME, and the\n"
    "                     file's name or the buses' for a configuration of its own)\n"
    "  --help, --version\n"
    "\n"
    "Topics: PREFIX/BUS/ID/set (a command such as inc or number 42), PREFIX/BUS/ID/result,\n"
    "PREFIX/BUS/ID/state (retained), PREFIX/BUS/scan (the answer on PREFIX/BUS/scan/result),\n"
    "PREFIX/CLIENT-ID/status (this process's online/offline, retained).\n"
    "SIGHUP reloads the configuration file; SIGTERM finishes the commands on the lines and\n"
    "exits. See counterd(8).\n";

struct Options {
    std::string configFile;
    bool check = false;
    std::optional<std::string> broker, prefix, clientId;
    std::vector<std::string> buses;
};

// The order matters: the file comes first, then the options, then the defaults that depend on
// both. `--broker` alone still reads the default file and is applied to it, while `--broker` with
// `--bus` and no `--config` reads no file.
Config Build(const Options& o) {
    Config config;
    // A configuration file when one is named or no quick-start bus is given.
    if (!o.configFile.empty() || o.buses.empty())
        config = LoadConfigFile(o.configFile.empty() ? kDefaultConfig : o.configFile);
    if (o.broker)
        ParseBrokerAddress(*o.broker, config);
    if (o.prefix) {
        // The option goes through the file's own parser, so it obeys the same rules as a `prefix`
        // line. Only that one field is taken over, because `c` knows nothing of the settings
        // gathered so far.
        config = [&] {
            Config c = ParseConfigText("[service]\nprefix = " + *o.prefix + "\n", "--prefix");
            Config merged = config;
            merged.prefix = c.prefix;
            return merged;
        }();
    }
    if (o.clientId)
        config.clientId = *o.clientId;
    // These buses are added to those of a named file; they do not replace them.
    for (const auto& b : o.buses)
        config.buses.push_back(ParseBusOption(b));
    // Comes after the buses are in, since the default is worked out from the config as well as the
    // path. A quick start without a file passes an empty path.
    if (config.clientId.empty())
        config.clientId = DefaultClientId(config, !o.configFile.empty() ? o.configFile
                                                  : o.buses.empty()     ? kDefaultConfig
                                                                        : "");
    ApplySite(config);
    // Comes last, so that the merged result is checked and not its parts.
    CheckConfig(config);
    return config;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{"counterd"};
    // The usage text is the service's own (topics and signals, not only the options).
    app.set_help_flag();
    bool help = false, version = false;
    // The name is free because set_help_flag() without arguments removes CLI11's own help flag.
    app.add_flag("--help,-h", help);
    app.add_flag("--version", version);
    app.add_option("--config", o.configFile);
    app.add_flag("--check-config", o.check);
    app.add_option("--broker", o.broker);
    // Each `--bus` takes one value and repeats add up: `--bus A=COM1 --bus B=COM2` gives two
    // entries.
    app.add_option("--bus", o.buses)->allow_extra_args(false)->take_all();
    app.add_option("--prefix", o.prefix);
    app.add_option("--client-id", o.clientId);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::cerr << "counterd: " << e.what() << "\nTry 'counterd --help'.\n";
        return 2;
    }
    if (help) {
        std::cout << kUsage;
        return 0;
    }
    if (version) {
        std::cout << "counterd " << cd::kVersion << "\n";
        return 0;
    }
    Config config;
    try {
        config = Build(o);
    } catch (const ConfigError& e) {
        Log(LogLevel::Error, e.what());
        return 1;
    }
    if (o.check) {
        std::string brokers;
        for (const auto& [host, port] : BrokerList(config))
            brokers +=
                (brokers.empty() ? "" : ", ") + cd::text::Shown(host) + ":" + std::to_string(port);
        std::cout << "configuration OK: " << config.buses.size() << " bus"
                  << (config.buses.size() == 1 ? "" : "es") << ", broker " << brokers << "\n";
        return 0;
    }

    // The signals are taken by this thread alone, in sigwait: every other thread starts with
    // them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection the other end has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Has to come before other mosquitto calls. The block below destroys the Service before the
    // matching cleanup runs.
    mosquitto_lib_init();
    int status = 0;
    {
        Service service(config, [] { return std::make_unique<cd::PortDevice>(); });
        try {
            service.start();
        } catch (const ConfigError& e) {
            Log(LogLevel::Error, e.what());
            status = 1;
        }
        Log(LogLevel::Info, "running: " + std::to_string(config.buses.size()) + " bus" +
                                (config.buses.size() == 1 ? "" : "es") + ", prefix " +
                                config.prefix);
        // A failed start has set status to 1, so the wait is skipped and shutdown() follows at
        // once.
        for (int s = 0; status == 0;) {
            if (sigwait(&signals, &s) != 0)
                continue;
            if (s != SIGHUP)
                break;
            try {
                // Build finishes before reload() is entered, so a file it rejects never reaches
                // the running service.
                service.reload(Build(o));
            } catch (const ConfigError& e) {
                Log(LogLevel::Error,
                    std::string("configuration not reloaded, the old one stays: ") + e.what());
            }
        }
        // The wait also ends when the service finds another process on one of its buses; the exit
        // status then has to report a failure.
        if (!service.conflict().empty())
            status = 1;
        else
            Log(LogLevel::Info, "stopping");
        service.shutdown();
    }
    mosquitto_lib_cleanup();
    return status;
}
