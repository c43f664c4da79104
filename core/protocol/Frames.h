#pragma once

#include <string>
#include <string_view>

// Pure builders of every frame the boards and the wireless module understand. The markers
// "<STX>", "<ETX>", "<ID", "<E>" are literal letters: the boards expect the letters, not the
// control bytes.
namespace cd::frames {

// 0..255 as exactly two upper-case hexadecimal digits.
std::string BoardIdText(int boardId);

// XOR of the payload's byte values as two upper-case hexadecimal digits.
std::string PayloadChecksum(std::string_view payload);

// "<STX><" + ID + "><" + body + "><ETX>"
std::string PlainFrame(int boardId, std::string_view body);

std::string Increment(int boardId);
std::string Decrement(int boardId);
std::string CountUp(int boardId);
std::string CountDown(int boardId);
std::string Reset(int boardId);
std::string Start(int boardId);
std::string Stop(int boardId);
// The number formatted "%04d".
std::string SetNumber(int boardId, int number);
// hh and mm go out as they stand (two characters each).
std::string SetTimer(int boardId, std::string_view hh, std::string_view mm);
std::string SetClock(int boardId, std::string_view hh, std::string_view mm, std::string_view ss,
                     bool twelveHour);
// "<STX><ID><" + new ID + "><ETX>": addresses every board that hears it.
std::string AssignId(int newBoardId);

// "<ID" + ID + ">" + payload + checksum + "<E>"
std::string AddressedFrame(int boardId, std::string_view payload);

// "<SC>" + YY WW MM DD hh mm ss, every field two characters: YY the year's last two digits
// (year 0..9999), weekday 1 = Sunday .. 7 = Saturday. The time characters (two each) go out as
// they stand, a blank included.
std::string DateTimePayload(int year, int month, int day, int weekday, std::string_view hh,
                            std::string_view mm, std::string_view ss);
std::string StatusQueryPayload(); // "<QA>"
// index 0..3 for 913, 915, 917, 919 MHz
std::string RfFrequencyPayload(int index);
// level 0..9, 0 is off
std::string RfPowerPayload(int level);

// The wireless module's three-character commands.
// index 0..3 for 913, 915, 917, 919 MHz; anything else is "F13".
std::string ModuleFrequencyCommand(int index);
std::string ModulePowerCommand(int level); // "P0" + digit

} // namespace cd::frames
