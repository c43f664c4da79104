// Drives the Windows serial port from a test on the other side of the line: one command per line
// on standard input, one answer line each on standard output.
//
//   open NAME             -> "opened" | "error <reason>"
//   write HEX             -> "wrote N"
//   read COUNT TIMEOUT_MS -> "<result> <hex of the bytes got> <ms the last read took>"
//                            result: byte (all COUNT arrived), timeout, failed
//   close                 -> "closed"
#include "core/port/SerialDeviceWin32.h"

#include <chrono>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Hex(const std::string& bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    return hex.empty() ? "-" : hex;
}

} // namespace

int main() {
    cd::Win32SerialDevice port;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "open") {
            std::string name;
            words >> name;
            std::string error;
            std::cout << (port.open(name, 9600, error) >= 0 ? "opened" : "error " + error);
        } else if (command == "write") {
            std::string hex;
            words >> hex;
            int wrote = 0;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                wrote += port.writeByte(
                    static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            std::cout << "wrote " << wrote;
        } else if (command == "read") {
            int count = 0;
            int timeoutMs = 0;
            words >> count >> timeoutMs;
            std::string got;
            cd::ReadResult result = cd::ReadResult::Byte;
            std::int64_t took = 0;
            while (static_cast<int>(got.size()) < count) {
                std::uint8_t byte = 0;
                const std::int64_t started = NowMs();
                result = port.readByte(byte, timeoutMs);
                took = NowMs() - started;
                if (result != cd::ReadResult::Byte)
                    break;
                got += static_cast<char>(byte);
            }
            const char* name = result == cd::ReadResult::Byte       ? "byte"
                               : result == cd::ReadResult::TimedOut ? "timeout"
                                                                    : "failed";
            std::cout << name << ' ' << Hex(got) << ' ' << took;
        } else if (command == "close") {
            port.close();
            std::cout << "closed";
        } else {
            std::cout << "unknown " << command;
        }
        std::cout << std::endl;
    }
    return 0;
}
