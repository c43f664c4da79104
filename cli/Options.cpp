#include "Options.h"

#include "core/bus/CommandWords.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace cd::cli {

OptionSet::OptionSet() : app_(std::make_unique<CLI::App>("counterctl")) {
    // Help, unknown words and every message are this program's own.
    app_->set_help_flag();
    app_->allow_extras();
}

OptionSet::~OptionSet() = default;

void OptionSet::flag(const std::string& names, int& count) {
    flags_.push_back({names, &count, app_->add_flag(names)->disable_flag_override()});
}

void OptionSet::value(const std::string& name, const std::string& needs,
                      std::optional<std::string>& into, bool emptyAllowed) {
    // One word after the option, whatever it looks like: "--port -x" is a bad port, not a
    // missing one.
    CLI::Option* option = app_->add_option(name)
                              ->expected(1)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                              ->allow_extra_args(false);
    values_.push_back({name, needs, &into, option, emptyAllowed});
}

std::vector<std::string> OptionSet::parse(const std::vector<std::string>& args,
                                          bool stopAtFirstWord) {
    // The library would take "--ini=" for "--ini" and the word after it for its value: an empty
    // value is refused here first, or taken out and remembered where it is allowed.
    std::vector<std::string> passed;
    std::vector<bool> emptyLast(values_.size(), false);
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto named = std::find_if(values_.begin(), values_.end(), [&](const Value& v) {
            return arg == v.name || arg.rfind(v.name + "=", 0) == 0;
        });
        if (named != values_.end()) {
            const bool empty = arg == named->name + "=";
            if (empty && !named->emptyAllowed)
                throw words::UsageError(named->name + " needs " + named->needs + ", see --help");
            emptyLast[static_cast<std::size_t>(named - values_.begin())] = empty;
            if (empty)
                continue;
            passed.push_back(arg);
            if (arg == named->name && i + 1 < args.size())
                passed.push_back(args[++i]); // its value
        } else if (stopAtFirstWord && !LooksLikeOption(arg)) {
            break;
        } else {
            passed.push_back(arg);
        }
    }
    passed.insert(passed.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    app_->prefix_command(stopAtFirstWord);
    try {
        // The library takes the arguments last first.
        app_->parse(std::vector<std::string>(passed.rbegin(), passed.rend()));
    } catch (const CLI::ParseError& e) {
        // The library names the option first: "--ini: 1 required TEXT missing", or
        // "verbose was given a disallowed flag override".
        const std::string message = e.what();
        for (const Value& v : values_)
            if (message.rfind(v.name + ":", 0) == 0)
                throw words::UsageError(v.name + " needs " + v.needs + ", see --help");
        for (const Flag& f : flags_) {
            const std::string longName = f.option->get_name();
            const std::string bare = longName.substr(longName.find_first_not_of('-'));
            if (message.rfind(bare + " was given", 0) == 0 || message.rfind(longName, 0) == 0)
                throw words::UsageError(longName + " takes no value, see --help");
        }
        throw words::UsageError(message + ", see --help");
    }
    for (std::size_t index = 0; index < values_.size(); ++index) {
        const Value& v = values_[index];
        if (emptyLast[index]) {
            *v.into = std::string();
            continue;
        }
        if (v.option->count() == 0)
            continue;
        std::string given = v.option->as<std::string>();
        if (given.empty() && !v.emptyAllowed)
            throw words::UsageError(v.name + " needs " + v.needs + ", see --help");
        *v.into = std::move(given);
    }
    for (const Flag& f : flags_)
        *f.count = static_cast<int>(f.option->count());
    return app_->remaining();
}

std::vector<std::string> OptionSet::longNames() const {
    std::vector<std::string> names;
    for (const Value& v : values_)
        names.push_back(v.name);
    for (const Flag& f : flags_)
        names.push_back(f.option->get_name());
    return names;
}

bool LooksLikeOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

} // namespace cd::cli
