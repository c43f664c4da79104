#include "TelnetCodec.h"

namespace cd {

namespace {

// Com-port commands from client to server; the server answers each with the code + 100.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kServerOffset = 100;

constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kStopOne = 1;
constexpr std::uint8_t kNoFlowControl = 1;

// A sub-negotiation longer than any com-port answer is not ours to read; it is skipped whole.
constexpr std::size_t kSubLimit = 64;

bool Wanted(std::uint8_t option) {
    return option == TelnetCodec::kBinary || option == TelnetCodec::kSuppressGoAhead ||
           option == TelnetCodec::kComPort;
}

void Put(std::string& out, std::uint8_t byte) {
    out += static_cast<char>(byte);
}

void PutSub(std::string& out, std::uint8_t command, std::string_view value) {
    Put(out, TelnetCodec::kIac);
    Put(out, TelnetCodec::kSb);
    Put(out, TelnetCodec::kComPort);
    Put(out, command);
    for (const char c : value)
        out += TelnetCodec::Escape(static_cast<std::uint8_t>(c));
    Put(out, TelnetCodec::kIac);
    Put(out, TelnetCodec::kSe);
}

} // namespace

std::string TelnetCodec::Opening(std::uint32_t baud) {
    std::string out;
    Send(kWill, kComPort, out);
    Send(kDo, kBinary, out);
    Send(kWill, kBinary, out);
    Send(kDo, kSuppressGoAhead, out);
    Send(kWill, kSuppressGoAhead, out);
    const char speed[] = {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                          static_cast<char>(baud >> 8), static_cast<char>(baud)};
    PutSub(out, kSetBaudRate, std::string_view(speed, 4));
    PutSub(out, kSetDataSize, std::string(1, '\x08'));
    PutSub(out, kSetParity, std::string(1, static_cast<char>(kParityNone)));
    PutSub(out, kSetStopSize, std::string(1, static_cast<char>(kStopOne)));
    PutSub(out, kSetControl, std::string(1, static_cast<char>(kNoFlowControl)));
    return out;
}

std::string TelnetCodec::BaudQuery() {
    std::string out;
    PutSub(out, kSetBaudRate, std::string(4, '\0'));
    return out;
}

std::string TelnetCodec::Escape(std::uint8_t byte) {
    return byte == kIac ? std::string(2, static_cast<char>(kIac))
                        : std::string(1, static_cast<char>(byte));
}

bool TelnetCodec::LineSettingsConfirmed() const {
    return confirmed_.baud && confirmed_.dataSize && confirmed_.parity && confirmed_.stopSize &&
           confirmed_.control;
}

bool TelnetCodec::Sent(std::uint8_t verb, std::uint8_t option) const {
    return (verb == kWill || verb == kWont ? sentWill_[option] : sentDo_[option]) == verb;
}

void TelnetCodec::Send(std::uint8_t verb, std::uint8_t option, std::string& out) {
    (verb == kWill || verb == kWont ? sentWill_ : sentDo_)[option] = verb;
    Put(out, kIac);
    Put(out, verb);
    Put(out, option);
}

void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option, std::string& answer) {
    switch (verb) {
    case kWill: // the server offers to do something: binary and no go-ahead are welcome
        if (option != kComPort && Wanted(option)) {
            if (!Sent(kDo, option))
                Send(kDo, option, answer);
        } else if (!Sent(kDont, option)) {
            Send(kDont, option, answer);
        }
        break;
    case kDo: // the server asks us to do something
        if (Wanted(option)) {
            if (!Sent(kWill, option))
                Send(kWill, option, answer);
        } else if (!Sent(kWont, option)) {
            Send(kWont, option, answer);
        }
        break;
    case kDont:
        if (option == kComPort)
            comPortRefused_ = true;
        break;
    default: // WONT: nothing to do, nothing was asked of the server that it must do
        break;
    }
}

void TelnetCodec::SubNegotiation() {
    if (subOption_ != kComPort || sub_.empty())
        return;
    const auto command = static_cast<std::uint8_t>(sub_[0]);
    const std::string_view value = std::string_view(sub_).substr(1);
    if (command == kServerOffset + kSetBaudRate && value.size() == 4) {
        std::uint32_t baud = 0;
        for (const char c : value)
            baud = (baud << 8) | static_cast<std::uint8_t>(c);
        confirmed_.baud = baud;
        ++baudAnswers_;
        return;
    }
    if (value.size() != 1)
        return;
    const auto v = static_cast<std::uint8_t>(value[0]);
    switch (command) {
    case kServerOffset + kSetDataSize:
        confirmed_.dataSize = v;
        break;
    case kServerOffset + kSetParity:
        confirmed_.parity = v;
        break;
    case kServerOffset + kSetStopSize:
        confirmed_.stopSize = v;
        break;
    case kServerOffset + kSetControl:
        // The same command also reports modem lines and break (values 4 and up); only the flow
        // control answer is the one asked for.
        if (v <= 3)
            confirmed_.control = v;
        break;
    default:
        break;
    }
}

void TelnetCodec::Command(std::uint8_t byte, std::string& data) {
    if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
        verb_ = byte;
        state_ = State::Verb;
    } else if (byte == kSb) {
        state_ = State::SubOption;
    } else if (byte < kFirstCommand) {
        // Not a command: the lone IAC before it is dropped, the byte is data.
        data += static_cast<char>(byte);
    }
    // NOP, go-ahead, break and the like carry no data.
}

void TelnetCodec::Receive(std::string_view in, std::string& data, std::string& answer) {
    for (const char c : in) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (state_) {
        case State::Data:
            if (byte == kIac)
                state_ = State::Iac;
            else
                data += c;
            break;
        case State::Iac:
            state_ = State::Data;
            if (byte == kIac)
                data += c;
            else
                Command(byte, data);
            break;
        case State::Verb:
            Negotiate(verb_, byte, answer);
            state_ = State::Data;
            break;
        case State::SubOption:
            subOption_ = byte;
            sub_.clear();
            state_ = State::SubData;
            break;
        case State::SubData:
            if (byte == kIac)
                state_ = State::SubIac;
            else if (sub_.size() < kSubLimit)
                sub_ += c;
            break;
        case State::SubIac:
            if (byte == kIac || byte < kFirstCommand) {
                // A doubled IAC is a value byte; a lone one before a value byte is a server's
                // slip, and the byte is kept.
                if (sub_.size() < kSubLimit)
                    sub_ += c;
                state_ = State::SubData;
            } else if (byte == kSe) {
                SubNegotiation();
                state_ = State::Data;
            } else {
                // Any other command ends a broken sub-negotiation and is a command of its own.
                state_ = State::Data;
                Command(byte, data);
            }
            break;
        }
    }
}

} // namespace cd
