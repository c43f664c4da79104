#pragma once

// Where the access password lives in the machine-wide store. The settings dialog and counterctl
// read and write the same value, so either can set what the other checks.
namespace cd {

inline constexpr const char* kPasswordKeyPath = "\\SOFTWARE\\Tallyvane\\SETWORD";
inline constexpr const char* kPasswordValueName = "clockPW";

} // namespace cd
