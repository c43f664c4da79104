#pragma once

// The device each COMn opens when no settings map it, as this platform names it.
#include <string>

namespace cd::test {

#ifdef _WIN32
inline const std::string kDefaultCom1 = "COM1";
inline const std::string kDefaultCom2 = "COM2";
inline const std::string kDefaultCom3 = "COM3";
inline const std::string kDefaultCom4 = "COM4";
inline const std::string kDefaultCom8 = "COM8";
#else
inline const std::string kDefaultCom1 = "/dev/ttyS0";
inline const std::string kDefaultCom2 = "/dev/ttyS1";
inline const std::string kDefaultCom3 = "/dev/ttyS2";
inline const std::string kDefaultCom4 = "/dev/ttyS3";
inline const std::string kDefaultCom8 = "/dev/ttyS7";
#endif

// `text` with this platform's names in place of Linux's default devices, /dev/ttyS0 (COM1) to
// /dev/ttyS7 (COM8): one expected text for both platforms.
inline std::string WithDefaultDevices(std::string text) {
#ifdef _WIN32
    for (char n = '0'; n <= '7'; ++n) {
        const std::string from = std::string("/dev/ttyS") + n;
        const std::string to = std::string("COM") + static_cast<char>(n + 1);
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), to);
    }
#endif
    return text;
}

} // namespace cd::test
