#pragma once

// The device each COMn opens when no settings map it, as this platform names it.
#include <string>

namespace cd::test {

#ifdef _WIN32
inline const std::string kDefaultCom1 = "\\\\.\\COM1";
inline const std::string kDefaultCom2 = "\\\\.\\COM2";
inline const std::string kDefaultCom4 = "\\\\.\\COM4";
inline const std::string kDefaultCom8 = "\\\\.\\COM8";
#else
inline const std::string kDefaultCom1 = "/dev/ttyS0";
inline const std::string kDefaultCom2 = "/dev/ttyS1";
inline const std::string kDefaultCom4 = "/dev/ttyS3";
inline const std::string kDefaultCom8 = "/dev/ttyS7";
#endif

} // namespace cd::test
