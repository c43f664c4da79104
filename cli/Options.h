#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace cd::cli {

// Options read by CLI11, with counterctl's own messages: "--ini needs a file, see --help",
// "--json takes no value, see --help". Each option names what it needs, each caller what it says
// of a word it does not know.
class OptionSet {
public:
    OptionSet();
    ~OptionSet();
    OptionSet(const OptionSet&) = delete;
    OptionSet& operator=(const OptionSet&) = delete;

    // "-v,--verbose": how often it was given is count(); "--verbose=yes" is refused.
    void flag(const std::string& names, int& count);
    // "--ini FILE" or "--ini=FILE"; the last one given counts. An empty value is no value,
    // unless `emptyAllowed` ("--expect=": nothing expected, as a service's EXPECT= says).
    void value(const std::string& name, const std::string& needs, std::optional<std::string>& into,
               bool emptyAllowed = false);

    // The words that are no options, in their order. `stopAtFirstWord`: every argument from
    // the first such word on is left as it is (a command and its own words). An argument that
    // looks like an option nobody declared is left among the words for the caller to name.
    std::vector<std::string> parse(const std::vector<std::string>& args, bool stopAtFirstWord);

    // Every long option declared ("--port"): those with a value, then the flags.
    std::vector<std::string> longNames() const;

private:
    struct Value {
        std::string name;
        std::string needs;
        std::optional<std::string>* into;
        CLI::Option* option;
        bool emptyAllowed;
    };
    struct Flag {
        std::string names;
        int* count;
        CLI::Option* option;
    };
    std::unique_ptr<CLI::App> app_;
    std::vector<Value> values_;
    std::vector<Flag> flags_;
};

// An argument that starts like an option ("--fast", "-x").
bool LooksLikeOption(const std::string& word);

} // namespace cd::cli
