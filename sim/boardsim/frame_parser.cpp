#include "boardsim/frame_parser.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace boardsim {

namespace {

// Longer bodies and tags than any real command: the frame is treated as broken rather than
// waiting for a '>' that may never come.
constexpr std::size_t kMaxBody = 16;
constexpr std::size_t kMaxTag = 4;
constexpr std::size_t kDateTimeLength = 14;
// "<ST", "<ID" or "+++": enough to call the bytes a frame start when the rest goes wrong.
constexpr std::size_t kPlausibleStart = 3;

enum class Step { ok, more, bad };

struct Match {
    Step step = Step::bad;
    // ok: frame length; bad: index of the first byte no frame allows; more: unused.
    std::size_t position = 0;
    StreamEvent event;
};

bool is_start_byte(char c) {
    return c == '<' || c == '+';
}

// Inside a tag, a body or date-time: printable, and not a frame delimiter.
bool is_field_char(char c) {
    return c >= 0x20 && c < 0x7F && c != '<' && c != '>';
}

// Walks a grammar over the buffered bytes. The first step that fails sticks, so a whole frame
// reads as one chain and the result says whether to wait, accept, or where it went wrong.
class Scanner {
public:
    explicit Scanner(std::string_view in) : in_(in) {}

    Scanner& literal(std::string_view text) {
        for (char c : text) {
            if (!expect_more() || (in_[pos_] != c && fail())) {
                return *this;
            }
            ++pos_;
        }
        return *this;
    }

    Scanner& hex_pair(std::string& out) {
        for (int i = 0; i < 2; ++i) {
            if (!expect_more() || (!is_hex_digit(in_[pos_]) && fail())) {
                return *this;
            }
            out += in_[pos_++];
        }
        return *this;
    }

    // One to max field characters, then '>' (consumed).
    Scanner& until_close(std::string& out, std::size_t max) {
        while (expect_more()) {
            const char c = in_[pos_];
            if (c == '>' && !out.empty()) {
                ++pos_;
                break;
            }
            if (!is_field_char(c) || out.size() == max) {
                fail();
                break;
            }
            out += c;
            ++pos_;
        }
        return *this;
    }

    Scanner& fixed(std::string& out, std::size_t length) {
        while (out.size() < length && expect_more()) {
            if (!is_field_char(in_[pos_])) {
                fail();
                break;
            }
            out += in_[pos_++];
        }
        return *this;
    }

    bool next_is(char c) { return expect_more() && in_[pos_] == c; }
    bool ok() const { return step_ == Step::ok; }

    Match finish(StreamEvent event) const {
        if (step_ == Step::ok) {
            return {Step::ok, pos_, std::move(event)};
        }
        return {step_, pos_, {}};
    }

private:
    bool expect_more() {
        if (step_ != Step::ok) {
            return false;
        }
        if (pos_ >= in_.size()) {
            step_ = Step::more;
            return false;
        }
        return true;
    }

    bool fail() {
        step_ = Step::bad;
        return true;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    Step step_ = Step::ok;
};

Match match_plain(Scanner& s) {
    s.literal("<STX><");
    if (s.next_is('I')) {
        IdAssignFrame frame;
        s.literal("ID><").hex_pair(frame.new_id).literal("><ETX>");
        return s.finish(std::move(frame));
    }
    PlainFrame frame;
    s.hex_pair(frame.id).literal("><").until_close(frame.body, kMaxBody).literal("<ETX>");
    return s.finish(std::move(frame));
}

Match match_addressed(Scanner& s) {
    AddressedFrame frame;
    s.literal("<ID").hex_pair(frame.id).literal("><").until_close(frame.tag, kMaxTag);
    if (s.ok() && frame.tag == "SC") {
        s.fixed(frame.data, kDateTimeLength);
    }
    s.hex_pair(frame.checksum).literal("<E>");
    return s.finish(std::move(frame));
}

Match match_frame(std::string_view in) {
    Scanner s(in);
    if (in.front() == '+') {
        s.literal("+++");
        return s.finish(ModuleEscape{});
    }
    if (in.size() >= 2 && in[0] == '<' && in[1] == 'I') {
        return match_addressed(s);
    }
    return match_plain(s);
}

// Could a frame start here? A frame that later goes wrong still counts, so that it gets its
// own log line instead of being swallowed by what came before it.
bool viable_start(std::string_view in) {
    const Match m = match_frame(in);
    return m.step != Step::bad || m.position >= kPlausibleStart;
}

} // namespace

void FrameParser::push(char byte, Millis now, std::vector<StreamEvent>& out) {
    tick(now, out);
    last_byte_ = now;
    buffer_ += byte;
    scan(out);
}

void FrameParser::tick(Millis now, std::vector<StreamEvent>& out) {
    const auto due = deadline();
    if (!due || now < *due) {
        return;
    }
    if (buffer_.size() >= kPlausibleStart) {
        flush_garbage(out);
        out.emplace_back(Partial{std::exchange(buffer_, {})});
    } else {
        add_garbage(std::exchange(buffer_, {}), out);
    }
    flush_garbage(out);
}

std::optional<Millis> FrameParser::deadline() const {
    if (buffer_.empty() && garbage_.count == 0) {
        return std::nullopt;
    }
    return last_byte_ + kSilence;
}

void FrameParser::scan(std::vector<StreamEvent>& out) {
    while (!buffer_.empty()) {
        Match m = match_frame(buffer_);
        if (m.step == Step::more) {
            return;
        }
        if (m.step == Step::ok) {
            flush_garbage(out);
            out.push_back(std::move(m.event));
            buffer_.erase(0, m.position);
            continue;
        }
        const std::size_t bad = m.position;
        if (bad < kPlausibleStart) {
            const auto next = std::find_if(buffer_.begin() + 1, buffer_.end(), is_start_byte);
            const auto length = static_cast<std::size_t>(next - buffer_.begin());
            add_garbage(std::string_view(buffer_).substr(0, length), out);
            buffer_.erase(0, length);
            continue;
        }
        flush_garbage(out);
        std::size_t restart = 1;
        while (restart <= bad && !(is_start_byte(buffer_[restart]) &&
                                   viable_start(std::string_view(buffer_).substr(restart)))) {
            ++restart;
        }
        if (restart <= bad) {
            out.emplace_back(Partial{buffer_.substr(0, restart)});
            buffer_.erase(0, restart);
        } else {
            out.emplace_back(Malformed{buffer_.substr(0, bad + 1)});
            buffer_.erase(0, bad + 1);
        }
    }
}

void FrameParser::add_garbage(std::string_view bytes, std::vector<StreamEvent>& out) {
    garbage_.count += bytes.size();
    const std::size_t room = kGarbageShown - std::min(kGarbageShown, garbage_.head.size());
    garbage_.head += bytes.substr(0, room);
    if (garbage_.count >= kGarbagePerEvent) {
        flush_garbage(out);
    }
}

void FrameParser::flush_garbage(std::vector<StreamEvent>& out) {
    if (garbage_.count > 0) {
        out.emplace_back(std::exchange(garbage_, {}));
    }
}

} // namespace boardsim
