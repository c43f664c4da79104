/*
 * Runs counterd as a real program to show how it treats odd text and unusual files named in its
 * configuration. One test drives a live daemon, with a broker and simulated boards beside it: it
 * starts on a good site file, answers a command, is sent two bad reloads by SIGHUP, then has to
 * answer again. The other starts no daemon and only compares the exit code and output of
 * --check-config. Both write through one configuration path in a temporary folder, so each new
 * text replaces the last.
 */
#include "ServiceFixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace cd::test {
namespace {

// Set during static initialisation, so the mosquitto library is ready before a test body creates a
// client. The comma expression makes the call for its effect and yields true.
const bool kLibraryReady = (mosquitto_lib_init(), true);

// A site a spreadsheet exported in Windows-1252: "Z\xE4hler S\xFCd" is not UTF-8.
constexpr const char* kWindows1252Site = "bus;port;id;name;kind;place;group\r\n"
                                         "a;;05;Z\xE4hler S\xFC"
                                         "d;up-counter;Halle;\r\n"
                                         "a;;0A;Uhr S\xFC"
                                         "d;clock;Halle;\r\n";

// Member order matters: confPath is built from folder, so folder has to be declared first, and
// daemon, declared last, is destroyed before the folder it works in.
class SiteTextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kLibraryReady); }

    // The configuration file, rewritten with `text`.
    std::string conf(const std::string& text) {
        WriteText(confPath, text);
        return confPath;
    }

    PortableTempFolder folder{"counterd-site-text"};
    const std::string confPath = folder.file("counterd.conf");
    Program daemon;
};

// Names that were not UTF-8 in the file reach the topics and the discovery as the letters they
// were; a reload with a site or a prefix it could not publish keeps the running configuration.
TEST_F(SiteTextTest, AWindows1252SiteWithDiscoveryRunsAndABadReloadKeepsTheOldOne) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "05,0A"});
    const std::string site = folder.file("site.csv");
    WriteText(site, kWindows1252Site);
    // Ends inside [service], so a reload row can append a prefix line to it and have that line
    // land in the right section; body then opens [bus a].
    const std::string head = "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                             "\nclient_id = hall\n[service]\ndiscovery = yes\nsite = " + site +
                             "\n";
    const std::string body = "[bus a]\nport = " + sim.tty() + "\n";
    const std::string path = conf(head + body);
    const Finished check = RunProgram(COUNTERD_PATH, {"--check-config", "--config", path});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find("configuration OK"), std::string::npos) << check.out << check.err;

    Client client(broker.port());
    daemon.start(COUNTERD_PATH, {"--config", path}, folder.file("counterd.log"));
    ASSERT_TRUE(client
                    .awaitMatching("counter-display/+/status",
                                   [](const Delivered& d) { return d.payload == "online"; })
                    .has_value())
        << daemon.log();
    // In this topic hall is the client_id from the configuration, and a_05 joins the bus name with
    // the board's id.
    Client discovery(broker.port(), "homeassistant/device/hall/a_05/config");
    const auto announced =
        discovery.awaitOne("homeassistant/device/hall/a_05/config",
                           [](const Delivered& d) { return !d.payload.empty(); });
    ASSERT_TRUE(announced.has_value()) << daemon.log();
    // The file's single bytes E4 and FC come out as the UTF-8 pairs C3 A4 and C3 BC. The literal
    // breaks before the d because d is a hex digit and would be read as part of the \xBC escape.
    EXPECT_EQ(nlohmann::json::parse(announced->payload)["device"]["name"], "Z\xC3\xA4hler S\xC3\xBC"
                                                                           "d");
    client.publish("counter-display/a/Z\xC3\xA4hler S\xC3\xBC"
                   "d/set",
                   "inc");
    const auto result = client.await("counter-display/a/Z\xC3\xA4hler S\xC3\xBC"
                                     "d/result");
    ASSERT_EQ(result.size(), 1u) << daemon.log();
    EXPECT_EQ(nlohmann::json::parse(result[0].payload)["ok"], true) << result[0].payload;

    // Two names that are one topic level, then a prefix that is not UTF-8: each refused.
    const struct {
        // The names in the first row differ only in case and in slash against underscore. The
        // second row reuses the good site, which leaves the prefix as the one thing to refuse.
        std::string site;
        std::string head;
        const char* says;
    } reloads[] = {
        {"bus,port,id,name,kind\na,,05,Tor 1/Nord,up-counter\na,,0A,tor 1_nord,clock\n", head,
         "are one topic level"},
        {kWindows1252Site, head + "prefix = counter-\xE9\n", "is not UTF-8"},
    };
    // The log keeps the messages of earlier reloads, so the second pass has to find two of them;
    // looking for just one would succeed before the daemon had handled the second signal.
    std::size_t refused = 0;
    for (const auto& reload : reloads) {
        // Both files must be in place before the signal, since the daemon reads them again when it
        // arrives.
        WriteText(site, reload.site);
        conf(reload.head + body);
        const Finished again = RunProgram(COUNTERD_PATH, {"--check-config", "--config", path});
        EXPECT_EQ(again.exitCode, 1) << reload.says;
        EXPECT_NE(again.err.find(reload.says), std::string::npos) << again.out << again.err;
        daemon.signal(SIGHUP);
        ++refused;
        ASSERT_TRUE(Eventually([&] {
            std::size_t seen = 0;
            for (auto at = daemon.log().find("configuration not reloaded"); at != std::string::npos;
                 at = daemon.log().find("configuration not reloaded", at + 1))
                ++seen;
            return seen == refused;
        })) << daemon.log();
        EXPECT_NE(daemon.log().find(reload.says), std::string::npos) << daemon.log();
        EXPECT_TRUE(daemon.running()) << daemon.log();
    }
    // Still the first configuration: the names of the Windows-1252 file.
    client.publish("counter-display/a/Z\xC3\xA4hler S\xC3\xBC"
                   "d/set",
                   "inc");
    // Two results are expected because the one from before the reloads counts as well.
    EXPECT_EQ(client
                  .await("counter-display/a/Z\xC3\xA4hler S\xC3\xBC"
                         "d/result",
                         2)
                  .size(),
              2u)
        << daemon.log();
    EXPECT_EQ(daemon.kill(SIGTERM), 0) << daemon.log();
}

// --check-config reads every file the configuration names as the service will, and shows what
// it repeats of them escaped.
TEST_F(SiteTextTest, CheckConfigReadsEveryFileAndEscapesWhatItShows) {
    const std::string fifo = folder.file("fifo");
    // A plain open of a FIFO for reading blocks until a writer comes, so a check that did not look
    // at the file type first would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bus = "[bus a]\nport = COM1\n";
    const struct {
        std::string text;
        int exitCode;
        // The last row is accepted with exit code 0: the control byte in the host shows as the
        // four characters \x01, and 1883 appears though no port was given.
        const char* says;
    } rows[] = {
        {"[service]\nsettings_file = " + fifo + "\n" + bus, 1, "fifo: not a regular file"},
        {"[service]\nsettings_file = " + folder.path() + "\n" + bus, 1, ": "},
        {"[service]\nsettings_file = " + folder.file("none.ini") + "\n" + bus, 1,
         "none.ini: no such file"},
        {"[service]\nsite = " + folder.file("none.csv") + "\n" + bus, 1, "no site file"},
        {std::string("[broker]\nhost = 127.0.0.1\x01junk\n") + bus, 0,
         "broker 127.0.0.1\\x01junk:1883"},
    };
    for (const auto& row : rows) {
        const Finished f =
            RunProgram(COUNTERD_PATH, {"--check-config", "--config", conf(row.text)});
        EXPECT_EQ(f.exitCode, row.exitCode) << row.says << "\n" << f.out << f.err;
        EXPECT_NE((f.out + f.err).find(row.says), std::string::npos) << f.out << f.err;
    }
}

} // namespace
} // namespace cd::test
