#pragma once

#include <string_view>

// The texts a user sees for each outcome, shared by the desktop tool and counterctl. Blanks are
// part of the texts.
namespace cd::messages {

// Counter panels and the ID assignment show this in an error dialog with one Yes button.
inline constexpr std::string_view kOpenComErrorDialog = " Open Com Error ";
// Every other command shows this in a plain message box.
inline constexpr std::string_view kOpenComError = "Open Com Error";

struct OutcomeTexts {
    std::string_view ok;
    std::string_view noReply;
    std::string_view badReply;
};

inline constexpr OutcomeTexts kDateTime{"     Set Date and Time OK     ",
                                        "     Fail to Set Date and Time     ",
                                        "     Response is Error     "};
// A passing status reply fills the report instead of a message.
inline constexpr OutcomeTexts kStatus{"", "      Fail to Get Status      ",
                                      "      Response Status Error      "};
inline constexpr OutcomeTexts kRfFrequency{
    "     Set Frequency OK     ", "     Fail to Set Frequency     ", "     Response is Error     "};
inline constexpr OutcomeTexts kRfPower{
    "     Set RF Power OK     ", "     Fail to Set RF Power     ", "     Response is Error     "};
// The module either answers "OK" or it does not: one failure text.
inline constexpr OutcomeTexts kModuleFrequency{"   Setting OK   ", "Set Frequence Error",
                                               "Set Frequence Error"};
inline constexpr OutcomeTexts kModulePower{"   Setting Power OK   ", "Set Power Error",
                                           "Set Power Error"};

} // namespace cd::messages
