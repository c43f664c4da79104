#pragma once

// The serial port of the system the program runs on, for the programs' main().
#ifdef _WIN32
#include "SerialDeviceWin32.h"
namespace cd {
using LocalSerialDevice = Win32SerialDevice;
}
#else
#include "SerialDevicePosix.h"
namespace cd {
using LocalSerialDevice = PosixSerialDevice;
}
#endif
