/*
 * Serves Modbus TCP clients from one poll loop and turns their writes into jobs on the buses.
 * Bytes go from readFrom to takeRequests, which cuts out whole requests, and on to handle, which
 * answers reads and refusals at once through reply and queues writes with the gateway. A finished
 * job posts its result to the mailbox from outside the loop; the loop wakes, and finish sends the
 * held answer and goes on with the client's buffered requests. Once start has launched the thread,
 * connections and tables belong to that thread alone, and stop joins it before it touches them.
 */
#include "Server.h"

#include "RegisterMap.h"

#include "daemon/Log.h"
#include "daemon/Requests.h"

#include "core/protocol/Frames.h"

#include <modbus.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace cd::daemon::modbus {

namespace {

using SteadyTime = std::chrono::steady_clock;

constexpr std::size_t kHeader = 7;       // transaction, protocol, length, unit
constexpr std::size_t kLongestAdu = 260; // 6 bytes before the length's 254
// A client may send its next request before the answer to the last: two are kept, the rest wait
// in the kernel until the first is answered.
constexpr std::size_t kInputCap = 2 * kLongestAdu;
constexpr int kAcceptsPerWake = 64;
constexpr auto kRefusalLogGap = std::chrono::seconds(10);
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

// Modbus sends words high byte first: the bytes 0x01 0x2C give 0x012C, which is 300.
int Word(const std::uint8_t* at) {
    return (at[0] << 8) | at[1];
}

bool Loopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return false;
}

} // namespace

// Configured units go in first, so that the numbering can step around them. With buses a, b and c,
// and b configured as unit 1, a gets 2 and c gets 3.
std::map<int, std::string> UnitsFor(const Config& config) {
    std::map<int, std::string> units;
    std::set<std::string> given;
    for (const auto& [bus, unit] : config.modbus.units) {
        units[unit] = bus;
        given.insert(bus);
    }
    int next = 1;
    for (const BusConfig& bus : config.buses) {
        if (given.count(bus.name))
            continue;
        while (units.count(next))
            ++next;
        // 247 is the highest address Modbus gives a single device. Buses left over at this point
        // get no unit and cannot be reached through this server.
        if (next > 247)
            break;
        units[next] = bus.name;
    }
    return units;
}

// Compares the resulting unit numbers, not the configured lists: swapping two buses without
// configured units changes which board a client reaches, though the Modbus section stays the same.
bool Changed(const Config& before, const Config& after) {
    const ModbusConfig& a = before.modbus;
    const ModbusConfig& b = after.modbus;
    return a.enabled != b.enabled || a.host != b.host || a.port != b.port || a.allow != b.allow ||
           a.connections != b.connections || a.idleSeconds != b.idleSeconds ||
           before.allowSettings != after.allowSettings || UnitsFor(before) != UnitsFor(after);
}

// Carries results from the threads that run jobs to the poll loop. Jobs hold it by shared pointer,
// so it may outlive the server; closed then makes late results vanish. The mutex guards results
// and closed.
struct Server::Mailbox {
    std::mutex mutex;
    std::deque<std::pair<std::uint64_t, std::string>> results;
    int wakeFd = -1;
    bool closed = false;

    Mailbox() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Mailbox() {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    // The eventfd adds up its writes until it is read, so several wakes before the loop gets to it
    // cost one pass. A failed write is ignored.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
    }
    // The result is in the queue before the wake, so the loop finds it when it looks. The lock is
    // released first, so the woken loop does not run straight into it.
    void post(std::uint64_t connection, const std::string& json) {
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            results.emplace_back(connection, json);
        }
        wake();
    }
};

// One client, owned by connections_ and used only by the loop. While waiting is true, pending
// holds the request whose answer is due, and further requests stay in the buffer.
struct Server::Connection {
    int fd = -1;
    std::uint64_t id = 0;
    std::string peer;
    std::vector<std::uint8_t> in;
    bool waiting = false; // a write is on its bus
    std::vector<std::uint8_t> pending;
    std::string pendingBus;
    // Moved on by each whole request and each finished write, not by single bytes. It is not
    // enforced while waiting, since the delay is then the bus's and not the client's.
    SteadyTime::time_point deadline;
    // Set once the descriptor is closed. The object itself stays until the end of the loop's pass,
    // because the loop and the methods below it still hold pointers to it.
    bool dead = false;
};

// libmodbus encodes every answer: its TCP context is never connected, only pointed at the
// client's socket for each reply. The tables hold what a read is answered with.
struct Server::Impl {
    modbus_t* context = nullptr;
    std::map<std::string, modbus_mapping_t*> tables;
    ~Impl() {
        for (auto& [bus, table] : tables)
            modbus_mapping_free(table);
        if (context)
            modbus_free(context);
    }
};

Server::Server(const Config& config, Gateway& gateway)
    : config_(config.modbus), allowSettings_(config.allowSettings), units_(UnitsFor(config)),
      gateway_(gateway), mailbox_(std::make_shared<Mailbox>()), impl_(std::make_unique<Impl>()) {
    // Text that does not parse as a network is left out of the list.
    for (const std::string& text : config_.allow)
        if (const auto network = ParseClientNetwork(text))
            allowed_.push_back(*network);
    impl_->context = modbus_new_tcp("127.0.0.1", MODBUS_TCP_DEFAULT_PORT);
    // Coils, holding registers and input registers each get kTableSize entries from address 0, all
    // zero at first. There are no discrete inputs, so libmodbus answers a read of them with an
    // illegal address exception.
    for (const auto& [unit, bus] : units_)
        impl_->tables[bus] =
            modbus_mapping_new_start_address(0, kTableSize, 0, 0, 0, kTableSize, 0, kTableSize);
}

Server::~Server() {
    stop();
}

// Throws before the thread exists, so after a failure there is no loop to stop and the
// destructor's stop() still works.
void Server::start() {
    if (!impl_->context || mailbox_->wakeFd < 0)
        throw ConfigError{"[modbus]: cannot start the server: " + std::string(strerror(errno))};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where =
        "[modbus] listen " + config_.host + ":" + std::to_string(config_.port);
    const int rc =
        getaddrinfo(config_.host.c_str(), std::to_string(config_.port).c_str(), &hints, &found);
    if (rc != 0)
        throw ConfigError{where + ": " + gai_strerror(rc)};
    std::string error;
    bool loopback = false;
    // A host name may resolve to several addresses: the first that can be bound and listened on is
    // used, and the error reported is that of the last one tried.
    for (addrinfo* a = found; a && listenFd_ < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = strerror(errno);
            continue;
        }
        const int on = 1;
        // Lets a restarted daemon bind its port again while old connections still linger in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
            error = strerror(errno);
            ::close(fd);
            continue;
        }
        listenFd_ = fd;
        loopback = Loopback(a->ai_addr);
    }
    freeaddrinfo(found);
    if (listenFd_ < 0)
        throw ConfigError{where + ": cannot listen: " + error};
    // Asks the socket for its port rather than trusting the configuration: with port 0 the kernel
    // picks one, and port() must return that one.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    std::string units;
    for (const auto& [unit, bus] : units_)
        units += (units.empty() ? "" : ", ") + std::to_string(unit) + " " + bus;
    Log(LogLevel::Info, "modbus: listening on " + config_.host + ":" + std::to_string(boundPort_) +
                            ", units: " + units);
    if (!loopback && allowed_.empty())
        Log(LogLevel::Warning,
            "modbus: listening beyond this computer and no allow list: Modbus has no "
            "authentication, every client that reaches the port commands the boards");
    // Comes last: from here on the loop uses the listening socket and the members set above
    // without a lock.
    thread_ = std::thread([this] { run(); });
}

// The flag is set before the wake, so the woken loop sees it at once instead of after its poll
// time-out. May be called again: the thread is then no longer joinable, the map is empty and the
// descriptor is -1.
void Server::stop() {
    stopping_ = true;
    mailbox_->wake();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->closed = true;
        mailbox_->results.clear();
    }
    // Needs no lock after the join. The loop erases dead connections at the end of each pass, so
    // no descriptor here has been closed before.
    for (auto& [id, c] : connections_)
        ::close(c->fd);
    connections_.clear();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
}

// Closes the descriptor at once but leaves the object for run() to erase, so callers must check
// dead before using the connection again. An empty reason closes silently, as for a client that
// simply hung up.
void Server::close(Connection& c, const std::string& why) {
    if (c.dead)
        return;
    c.dead = true;
    ::close(c.fd);
    // A crowd of bad clients is told of now and then, not once per connection.
    const auto now = SteadyTime::now();
    if (!why.empty() && now - lastCloseLog_ >= kRefusalLogGap) {
        lastCloseLog_ = now;
        Log(LogLevel::Info, "modbus: " + c.peer + " closed: " + why);
    }
}

// Each pass builds the poll list afresh: the mailbox, the listening socket, then the clients, so
// order[i] belongs to fds[i + 2]. Results are handled first, then clients, then new connections;
// dead ones are erased last, when no pointer to them is left in use.
void Server::run() {
    std::vector<pollfd> fds;
    std::vector<Connection*> order;
    while (!stopping_) {
        fds.clear();
        order.clear();
        fds.push_back({mailbox_->wakeFd, POLLIN, 0});
        const bool listening = SteadyTime::now() >= acceptPausedUntil_;
        fds.push_back({listenFd_, static_cast<short>(listening ? POLLIN : 0), 0});
        auto next = SteadyTime::now() + std::chrono::seconds(1);
        if (!listening)
            next = std::min(next, acceptPausedUntil_);
        for (auto& [id, c] : connections_) {
            // A client whose buffer is full is not polled for input: its further bytes stay in the
            // kernel, and TCP slows the sender down.
            const bool room = c->in.size() < kInputCap;
            fds.push_back({c->fd, static_cast<short>(room ? POLLIN : 0), 0});
            order.push_back(c.get());
            if (!c->waiting)
                next = std::min(next, c->deadline);
        }
        // The cast drops fractions of a millisecond, so one is added: 12.7 ms left becomes 13, not
        // 12. Without it poll would return just before the deadline and the loop would spin until
        // it passed.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - SteadyTime::now()).count();
        const int ready = poll(fds.data(), fds.size(),
                               static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
        // After an interrupted poll the pass goes on with every revents still 0, so only the
        // deadlines are checked.
        if (ready < 0 && errno != EINTR) {
            Log(LogLevel::Error, std::string("modbus: poll failed: ") + strerror(errno));
            return;
        }
        // The eventfd is emptied before the queue is taken. A result posted in between causes at
        // worst one needless wake; the other way round its wake could be swallowed and the result
        // left lying.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(mailbox_->wakeFd, &count, sizeof count);
            std::deque<std::pair<std::uint64_t, std::string>> results;
            {
                std::lock_guard lock(mailbox_->mutex);
                results.swap(mailbox_->results);
            }
            // Looked up by ID, since the client may have gone while its command ran; its result is
            // then dropped.
            for (const auto& [id, json] : results)
                if (const auto it = connections_.find(id); it != connections_.end())
                    finish(*it->second, json);
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            Connection& c = *order[i];
            const short events = fds[i + 2].revents;
            if (c.dead)
                continue;
            // A hang-up while its input is full: nothing more can be read, nor answered.
            if ((events & (POLLHUP | POLLERR)) && c.in.size() >= kInputCap)
                close(c, "");
            else if (events & (POLLIN | POLLHUP | POLLERR))
                readFrom(c);
            // Bytes that never make a whole request do not keep a client: a drip is idle too.
            if (!c.dead && !c.waiting && SteadyTime::now() >= c.deadline)
                close(c, "no whole request within " + std::to_string(config_.idleSeconds) + " s");
        }
        if (fds[1].revents & POLLIN)
            accept();
        for (auto it = connections_.begin(); it != connections_.end();)
            it = it->second->dead ? connections_.erase(it) : std::next(it);
        clients_ = connections_.size();
    }
}

// Takes a limited number of connections per wake so that a rush of them cannot hold up the clients
// already served. The rest stay in the backlog, and poll reports them again.
void Server::accept() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the waiting connection stays readable, so listening pauses
            // instead of the loop spinning on it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil_ = SteadyTime::now() + kAcceptPause;
            return;
        }
        const auto* address = reinterpret_cast<const sockaddr*>(&peer);
        const bool allowed = Allowed(allowed_, address);
        // Connections that died in this pass are still in the map, so only live ones count against
        // the limit.
        const auto live = std::count_if(connections_.begin(), connections_.end(),
                                        [](const auto& entry) { return !entry.second->dead; });
        const bool room = live < config_.connections;
        // Refused clients are accepted and closed, not left in the backlog, where they would keep
        // the listening socket readable.
        if (!allowed || !room) {
            ::close(fd);
            // A crowd of refusals says so now and then, not once per connection.
            const auto now = SteadyTime::now();
            if (now - lastRefusalLog_ >= kRefusalLogGap) {
                lastRefusalLog_ = now;
                Log(LogLevel::Warning,
                    "modbus: " + PeerText(address) + " refused: " +
                        (allowed ? "already " + std::to_string(config_.connections) +
                                       " clients (connections)"
                                 : std::string("not in the allow list")));
            }
            continue;
        }
        const int on = 1;
        // Answers are small: without this the kernel may hold one back while an earlier one is
        // unacknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        // IDs are never reused, unlike descriptors, so a late result cannot reach a newer client
        // that was given the same descriptor.
        c->id = nextId_++;
        c->peer = PeerText(address);
        c->deadline = SteadyTime::now() + std::chrono::seconds(config_.idleSeconds);
        connections_[c->id] = std::move(c);
    }
}

// Reads once per wake, so that one busy client does not keep the others from their turn. No more
// is read than the buffer has room for.
void Server::readFrom(Connection& c) {
    std::uint8_t buffer[kInputCap];
    // With no room, recv would be asked for 0 bytes and return 0, which the code below takes for
    // the client hanging up.
    const std::size_t room = kInputCap - std::min(kInputCap, c.in.size());
    if (room == 0)
        return;
    const ssize_t n = recv(c.fd, buffer, room, 0);
    if (n == 0) {
        close(c, "");
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            close(c, strerror(errno));
        return;
    }
    c.in.insert(c.in.end(), buffer, buffer + n);
    takeRequests(c);
}

// The length field counts from the unit ID on, so a request takes 6 + length bytes: a register
// read has length 6 and is 12 bytes long. The longest, 260 bytes, fits in the buffer twice, so an
// incomplete request has room to be completed. Stops as soon as a write is waiting, which keeps
// answers in order.
void Server::takeRequests(Connection& c) {
    while (!c.dead && !c.waiting && c.in.size() >= kHeader) {
        const int protocol = Word(&c.in[2]);
        // A length of at least 2 covers the unit ID and the function code. handle relies on that
        // when it reads adu[7] and subtracts 8 from the size.
        const std::size_t length = static_cast<std::size_t>(Word(&c.in[4]));
        // Nothing after a bad header can be told from garbage: the connection goes.
        if (protocol != 0 || length < 2 || length > kLongestAdu - 6) {
            close(c, "not a Modbus TCP request");
            return;
        }
        if (c.in.size() < 6 + length)
            return;
        const std::vector<std::uint8_t> adu(c.in.begin(),
                                            c.in.begin() + static_cast<long>(6 + length));
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(6 + length));
        c.deadline = SteadyTime::now() + std::chrono::seconds(config_.idleSeconds);
        handle(c, adu);
    }
}

// Returns false if the client is gone. With kNone, libmodbus also carries the request out on the
// table, so a write changes the stored values only once it is answered as a success; an exception
// leaves the table alone.
bool Server::reply(Connection& c, const std::vector<std::uint8_t>& adu, int exception) {
    if (c.dead)
        return false;
    modbus_set_socket(impl_->context, c.fd);
    int rc = -1;
    if (exception != kNone) {
        rc = modbus_reply_exception(impl_->context, adu.data(), static_cast<unsigned>(exception));
    } else {
        // Always found: handle answers an unknown unit with an exception, which takes the other
        // branch.
        const auto unit = units_.find(adu[6]);
        rc = modbus_reply(impl_->context, adu.data(), static_cast<int>(adu.size()),
                          impl_->tables.at(unit->second));
    }
    modbus_set_socket(impl_->context, -1);
    // The socket does not block, so a client that never reads fills its send buffer and the send
    // fails. It is closed rather than waited for.
    if (rc < 0) {
        close(c, "the answer could not be sent");
        return false;
    }
    return true;
}

// Checks a request, then answers it or queues its command. data starts after the function code,
// and a request too short for its fields gets a count of 0, which the range checks turn into
// kIllegalValue.
bool Server::handle(Connection& c, const std::vector<std::uint8_t>& adu) {
    const auto unit = units_.find(adu[6]);
    if (unit == units_.end())
        return reply(c, adu, kPathUnavailable);
    const std::string& bus = unit->second;
    modbus_mapping_t* table = impl_->tables.at(bus);
    const int function = adu[7];
    const std::uint8_t* data = adu.data() + 8;
    const std::size_t size = adu.size() - 8;
    const int address = size >= 2 ? Word(data) : 0;
    std::vector<std::uint16_t> values;
    Table kind = Table::Holding;
    switch (function) {
    // libmodbus answers a count out of range only after pausing for its response time-out,
    // which would hold up every client: such counts are answered here.
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS: {
        const int count = size == 4 ? Word(data + 2) : 0;
        return reply(c, adu, count >= 1 && count <= MODBUS_MAX_READ_BITS ? kNone : kIllegalValue);
    }
    // Nothing is refreshed for holding registers: they read back what the last write answered as a
    // success left there, or 0.
    case MODBUS_FC_READ_HOLDING_REGISTERS: {
        const int count = size == 4 ? Word(data + 2) : 0;
        return reply(c, adu,
                     count >= 1 && count <= MODBUS_MAX_READ_REGISTERS ? kNone : kIllegalValue);
    }
    case MODBUS_FC_READ_INPUT_REGISTERS: {
        const int count = size == 4 ? Word(data + 2) : 0;
        if (count < 1 || count > MODBUS_MAX_READ_REGISTERS)
            return reply(c, adu, kIllegalValue);
        // Out of the table: libmodbus answers as the standard says.
        if (address + count <= kTableSize) {
            const auto now = SteadyTime::now();
            // Refreshes just the boards the read touches, one block of kBlock registers each. Two
            // registers from address kBlock - 1 touch boards 0 and 1.
            for (int board = address / kBlock; board <= (address + count - 1) / kBlock; ++board) {
                const auto registers = InputRegisters(gateway_.boardSnapshot(bus, board), now);
                std::copy(registers.begin(), registers.end(),
                          table->tab_input_registers + board * kBlock);
            }
        }
        return reply(c, adu, kNone);
    }
    case MODBUS_FC_WRITE_SINGLE_COIL: {
        // The standard allows two values for a coil, 0xFF00 for on and 0 for off.
        if (size != 4 || (Word(data + 2) != 0xFF00 && Word(data + 2) != 0))
            return reply(c, adu, kIllegalValue);
        kind = Table::Coils;
        values.push_back(Word(data + 2) != 0);
        break;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        if (size != 4)
            return reply(c, adu, kIllegalValue);
        values.push_back(static_cast<std::uint16_t>(Word(data + 2)));
        break;
    case MODBUS_FC_WRITE_MULTIPLE_COILS: {
        const int count = size >= 5 ? Word(data + 2) : 0;
        // The byte count must agree with both the coil count and the request's size, or the loop
        // below could read past the end. Ten coils need (10 + 7) / 8 = 2 bytes and a size of 7.
        if (size < 5 || count < 1 || count > MODBUS_MAX_WRITE_BITS || data[4] != (count + 7) / 8 ||
            size != 5u + data[4])
            return reply(c, adu, kIllegalValue);
        kind = Table::Coils;
        // Coils are packed lowest bit first: coil 9 is bit 1 of data[6].
        for (int i = 0; i < count; ++i)
            values.push_back((data[5 + i / 8] >> (i % 8)) & 1);
        break;
    }
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
        const int count = size >= 5 ? Word(data + 2) : 0;
        // Two bytes per register: 3 registers mean a byte count of 6 and a size of 11.
        if (size < 5 || count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || data[4] != count * 2 ||
            size != 5u + data[4])
            return reply(c, adu, kIllegalValue);
        for (int i = 0; i < count; ++i)
            values.push_back(static_cast<std::uint16_t>(Word(data + 5 + 2 * i)));
        break;
    }
    default:
        return reply(c, adu, kIllegalFunction);
    }

    const DecodedWrite write = DecodeWrite(kind, address, values, allowSettings_);
    if (write.exception != kNone)
        return reply(c, adu, write.exception);
    if (write.payload.empty())
        return reply(c, adu, kNone); // a coil written 0 does nothing
    Job job;
    job.target = frames::BoardIdText(write.board);
    try {
        job.command = ParsePayload(job.target, write.payload);
    } catch (const words::UsageError&) {
        return reply(c, adu, kIllegalValue);
    }
    // Captures the mailbox and the ID, not the server or the connection: either may be gone when
    // the command ends.
    job.done = [mailbox = mailbox_, id = c.id](const std::string& json) {
        mailbox->post(id, json);
    };
    switch (gateway_.submitJob(bus, std::move(job))) {
    case Gateway::Submitted::Queued:
        // The result cannot arrive before these are set, however fast the bus is: it goes into the
        // mailbox, which this same thread empties only on a later pass. The request is kept
        // because the answer is built from it.
        c.waiting = true;
        c.pending = adu;
        c.pendingBus = bus;
        return true;
    case Gateway::Submitted::Full:
        return reply(c, adu, kBusy);
    case Gateway::Submitted::NoBus:
    case Gateway::Submitted::Stopping:
        break;
    }
    return reply(c, adu, kPathUnavailable);
}

// Answers the write that was held back. A result that is not a JSON object gives an empty outcome,
// which ExceptionFor maps like any other.
void Server::finish(Connection& c, const std::string& resultJson) {
    if (!c.waiting)
        return;
    c.waiting = false;
    const nlohmann::json result = nlohmann::json::parse(resultJson, nullptr, false);
    const std::string outcome =
        result.is_object() ? result.value("outcome", std::string()) : std::string();
    const std::vector<std::uint8_t> adu = std::move(c.pending);
    c.pending.clear();
    // The old deadline may have passed while the bus was busy; without a new one the client would
    // be closed as idle in this same pass.
    c.deadline = SteadyTime::now() + std::chrono::seconds(config_.idleSeconds);
    if (!reply(c, adu, ExceptionFor(outcome)))
        return;
    // A coil fires once: it reads 0 again as soon as its command has run.
    const int function = adu[7];
    if (function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_MULTIPLE_COILS)
        impl_->tables.at(c.pendingBus)->tab_bits[Word(adu.data() + 8)] = 0;
    // Requests that came in meanwhile are already in the buffer, so poll would not report them
    // again; they must be taken up here.
    takeRequests(c);
}

} // namespace cd::daemon::modbus
