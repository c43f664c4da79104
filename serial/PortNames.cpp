#include "PortNames.h"

#include <cctype>

namespace cd {

std::string DefaultDeviceForCom(int comNumber) {
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::optional<int> ParseComName(const std::string& text) {
    if (text.size() != 4)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return std::nullopt;
    }
    const char digit = text[3];
    if (digit < '1' || digit > '8')
        return std::nullopt;
    return digit - '0';
}

} // namespace cd
