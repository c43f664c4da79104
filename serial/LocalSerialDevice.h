#pragma once

// The serial port of the system the program runs on, for the programs' main().
#ifdef _WIN32
#include "Win32SerialDevice.h"
namespace cd {
using LocalSerialDevice = Win32SerialDevice;
}
#else
#include "PosixSerialDevice.h"
namespace cd {
using LocalSerialDevice = PosixSerialDevice;
}
#endif
