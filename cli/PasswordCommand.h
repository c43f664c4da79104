#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace cd::cli {

// Where the secret entries of `counterctl password` come from: the terminal without echo, or
// standard input line by line. Tests script it.
class SecretSource {
public:
    virtual ~SecretSource() = default;
    // One entry, without its line end. False with `error` set when none could be read (end of
    // input, a line too long, a terminal fault); the entry is then empty.
    virtual bool ReadEntry(std::string_view prompt, std::string& entry, std::string& error) = 0;
};

// The terminal when standard input is one (prompts on the terminal, echo off while typing),
// else standard input, one line per entry, no prompt.
class TerminalSecretSource : public SecretSource {
public:
    bool ReadEntry(std::string_view prompt, std::string& entry, std::string& error) override;
};

// `password set|clear|check` (the words after "password") against the store under `storeRoot`.
// Nothing is sent on a serial port. Exit status as for every counterctl command: 0 done (for
// check: the entry matches), 1 failed or no match, 2 bad usage.
int RunPassword(const std::vector<std::string>& args, const std::string& storeRoot,
                SecretSource& secrets, std::ostream& out, std::ostream& err);

} // namespace cd::cli
