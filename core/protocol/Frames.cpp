#include "Frames.h"

#include "core/text/Text.h"

#include <cstdio>
#include <stdexcept>

namespace cd::frames {

namespace {

std::string Hex2(unsigned value) {
    return text::HexByte(value);
}

std::string Dec2(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

void RequireRange(int value, int low, int high, const char* what) {
    if (value < low || value > high)
        throw std::out_of_range(std::string(what) + " out of range");
}

// The time of day goes out as the field holds it, a blank included, but always two characters.
void RequireWidth(std::string_view text, const char* what) {
    if (text.size() != 2)
        throw std::invalid_argument(std::string(what) + " is not two characters");
}

} // namespace

std::string BoardIdText(int boardId) {
    RequireRange(boardId, 0, 255, "board ID");
    return Hex2(static_cast<unsigned>(boardId));
}

std::string PayloadChecksum(std::string_view payload) {
    unsigned sum = 0;
    for (const char c : payload)
        sum ^= static_cast<unsigned char>(c);
    return Hex2(sum);
}

std::string PlainFrame(int boardId, std::string_view body) {
    std::string frame = "<STX><" + BoardIdText(boardId) + "><";
    frame += body;
    frame += "><ETX>";
    return frame;
}

std::string Increment(int boardId) {
    return PlainFrame(boardId, "IN");
}
std::string Decrement(int boardId) {
    return PlainFrame(boardId, "DE");
}
std::string CountUp(int boardId) {
    return PlainFrame(boardId, "UP");
}
std::string CountDown(int boardId) {
    return PlainFrame(boardId, "DN");
}
std::string Reset(int boardId) {
    return PlainFrame(boardId, "RE");
}
std::string Start(int boardId) {
    return PlainFrame(boardId, "SG1");
}
std::string Stop(int boardId) {
    return PlainFrame(boardId, "SG0");
}

std::string SetNumber(int boardId, int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", number);
    return PlainFrame(boardId, std::string("DA") + digits);
}

std::string SetTimer(int boardId, std::string_view hh, std::string_view mm) {
    std::string body = "DA";
    body += hh;
    body += mm;
    return PlainFrame(boardId, body);
}

std::string SetClock(int boardId, std::string_view hh, std::string_view mm, std::string_view ss,
                     bool twelveHour) {
    std::string body = "CL";
    body += hh;
    body += mm;
    body += ss;
    body += twelveHour ? '1' : '0';
    return PlainFrame(boardId, body);
}

std::string AssignId(int newBoardId) {
    return "<STX><ID><" + BoardIdText(newBoardId) + "><ETX>";
}

std::string AddressedFrame(int boardId, std::string_view payload) {
    std::string frame = "<ID" + BoardIdText(boardId) + ">";
    frame += payload;
    frame += PayloadChecksum(payload);
    frame += "<E>";
    return frame;
}

std::string DateTimePayload(int year, int month, int day, int weekday, std::string_view hh,
                            std::string_view mm, std::string_view ss) {
    RequireRange(year, 0, 9999, "year");
    RequireRange(month, 1, 12, "month");
    RequireRange(day, 1, 31, "day");
    RequireRange(weekday, 1, 7, "day of the week");
    RequireWidth(hh, "hour");
    RequireWidth(mm, "minute");
    RequireWidth(ss, "second");
    // Every field has its fixed width, zero-padded: the boards count characters, so year 1 goes
    // out as "01", not "1".
    std::string payload = "<SC>";
    payload += Dec2(year % 100);
    payload += Hex2(static_cast<unsigned>(weekday));
    payload += Dec2(month);
    payload += Dec2(day);
    payload += hh;
    payload += mm;
    payload += ss;
    return payload;
}

std::string StatusQueryPayload() {
    return "<QA>";
}

std::string RfFrequencyPayload(int index) {
    RequireRange(index, 0, 3, "frequency index");
    return std::string("<F") + static_cast<char>('0' + index) + ">";
}

std::string RfPowerPayload(int level) {
    RequireRange(level, 0, 9, "power level");
    return std::string("<P") + static_cast<char>('0' + level) + ">";
}

std::string ModuleFrequencyCommand(int index) {
    switch (index) {
    case 0:
        return "F11";
    case 1:
        return "F13";
    case 2:
        return "F15";
    case 3:
        return "F17";
    default:
        return "F13";
    }
}

std::string ModulePowerCommand(int level) {
    RequireRange(level, 0, 9, "power level");
    return std::string("P0") + static_cast<char>('0' + level);
}

} // namespace cd::frames
