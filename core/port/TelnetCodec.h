#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cd {

// The client side of a Telnet session that carries a serial line with the remote com-port
// options: what to send at the start, how data bytes go on the wire, and what is left of the
// received stream once the Telnet commands are taken out. It only turns bytes into bytes, so it
// keeps no socket and its state survives a command split across reads.
class TelnetCodec {
public:
    static constexpr std::uint8_t kIac = 255;
    static constexpr std::uint8_t kDont = 254;
    static constexpr std::uint8_t kDo = 253;
    static constexpr std::uint8_t kWont = 252;
    static constexpr std::uint8_t kWill = 251;
    static constexpr std::uint8_t kSb = 250;
    static constexpr std::uint8_t kSe = 240;
    static constexpr std::uint8_t kFirstCommand = 240; // bytes below it after IAC are no command
    static constexpr std::uint8_t kBinary = 0;
    static constexpr std::uint8_t kSuppressGoAhead = 3;
    static constexpr std::uint8_t kComPort = 44;

    // What the server said it set, each once it has answered.
    struct LineSettings {
        std::optional<std::uint32_t> baud;
        std::optional<std::uint8_t> dataSize;
        std::optional<std::uint8_t> parity;   // 1: none
        std::optional<std::uint8_t> stopSize; // 1: one stop bit
        std::optional<std::uint8_t> control;  // 1: no flow control
    };

    // The option requests (com-port control, binary both ways, no go-ahead) and the line
    // settings: `baud`, 8 data bits, no parity, one stop bit, no flow control. Modem-control lines
    // are left alone: a server whose port cannot set them would never confirm them.
    std::string Opening(std::uint32_t baud);

    // Asks the line's speed without changing it. The server answers in turn, after everything
    // it read before the question, so the answer shows that it has taken those bytes.
    static std::string BaudQuery();

    // One data byte as it goes on the wire: 0xFF doubled, everything else as it is.
    static std::string Escape(std::uint8_t byte);

    // Takes the received bytes `in`; the data bytes among them are appended to `data`, and what
    // must be answered to the server's option requests to `answer`.
    void Receive(std::string_view in, std::string& data, std::string& answer);

    const LineSettings& confirmed() const { return confirmed_; }
    // All five line settings answered.
    bool LineSettingsConfirmed() const;
    // The server declined the com-port option: it cannot set the line.
    bool comPortRefused() const { return comPortRefused_; }
    // How many answers about the line's speed came so far.
    std::uint64_t baudAnswers() const { return baudAnswers_; }

private:
    enum class State { Data, Iac, Verb, SubOption, SubData, SubIac };

    // The byte after an IAC outside a sub-negotiation.
    void Command(std::uint8_t byte, std::string& data);
    void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& answer);
    void SubNegotiation();
    bool Sent(std::uint8_t verb, std::uint8_t option) const;
    void Send(std::uint8_t verb, std::uint8_t option, std::string& out);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t subOption_ = 0;
    std::string sub_;
    // Which verb was last sent for each option (0: none), so that no request is answered twice
    // and two sides that agree do not loop.
    std::uint8_t sentWill_[256] = {};
    std::uint8_t sentDo_[256] = {};
    LineSettings confirmed_;
    bool comPortRefused_ = false;
    std::uint64_t baudAnswers_ = 0;
};

} // namespace cd
