#pragma once

#include <string>
#include <string_view>
#include <vector>

// How a store's key path is read, the same on every platform so one path names one store.
namespace cd::store_key {

// Only plain names: a key path may never climb out of the root.
bool IsPlainName(std::string_view part);

// "\SOFTWARE\Tallyvane\SETWORD" -> {"SOFTWARE", "Tallyvane", "SETWORD"}; empty parts dropped.
std::vector<std::string> KeyParts(std::string_view keyPath);

} // namespace cd::store_key
