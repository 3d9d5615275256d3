/*
 * ParseOptions walks the arguments once and hands each to an action of the caller's table: options
 * go through TakeOption, which settles the value and may step over one more argument, and the rest
 * go to the operand action. Actions and parser share one convention, an empty string for success
 * and a message for refusal, and the first message ends the walk. The functions at the end build
 * table entries whose closures write through the caller's pointers, so those targets must outlive
 * the table.
 */
#include "tools/pagelot/options.h"

#include <algorithm>
#include <optional>

namespace pagelot {

namespace {

// A lone "-" is too short to count and stays an operand, while "-5" counts as an option unless an
// option before it has taken it as its value.
bool LooksLikeOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

const Option* Find(const OptionTable& table, std::string_view name) {
    for (const Option& option : table.options) {
        // The one-letter form matches only a name of exactly two characters, so "-vx" finds
        // nothing. The test for letter 0 keeps options without a letter out of it.
        if (option.name == name || (option.letter != 0 && name.size() == 2 && name[0] == '-' &&
                                    name[1] == option.letter)) {
            return &option;
        }
    }
    return nullptr;
}

std::string Unknown(const OptionTable& table, const std::string& arg) {
    return table.unknown ? table.unknown(arg) : "unknown option " + arg;
}

// The option at args[*i] with its value, moving *i past the value when it is the next argument.
std::string TakeOption(const std::vector<std::string>& args, std::size_t* i, const OptionTable& table) {
    const std::string& arg = args[*i];
    // --name=VALUE: only long names carry their value after "=".
    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    // Without "=" equals is npos and substr keeps the whole argument. "-v=1" is not split, so it
    // is looked up whole and is unknown.
    const std::string_view name = std::string_view(arg).substr(0, equals);
    const Option* option = Find(table, name);
    if (option == nullptr) {
        return Unknown(table, arg);
    }
    std::optional<std::string> value;
    if (equals != std::string::npos) {
        if (option->takes == Takes::kNothing) {
            return std::string(option->name) + " takes no value";
        }
        // "--out=" gives a present but empty value, which the option's own action accepts or
        // refuses.
        value = arg.substr(equals + 1);
    } else if (option->takes == Takes::kValue) {
        if (*i + 1 >= args.size()) {
            return option->wanted;
        }
        value = args[++*i];
    } else if (option->takes == Takes::kOptionalValue && *i + 1 < args.size() &&
               option->isValue(args[*i + 1])) {
        value = args[++*i];
    }
    // An optional value that was left out arrives as "", the same as an empty one given with "=".
    return option->take(value.value_or(""));
}

}  // namespace

std::string ParseOptions(const std::vector<std::string>& args, const OptionTable& table) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string problem;
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && LooksLikeOption(arg)) {
            problem = TakeOption(args, &i, table);
        } else {
            problem = table.operand(arg);
        }
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

bool WantsHelp(const std::vector<std::string>& args) {
    // Only arguments before the first "--" are searched, so in "-- --help" the second word is an
    // operand.
    const auto end = std::find(args.begin(), args.end(), "--");
    return std::any_of(args.begin(), end, [](const std::string& a) { return a == "-h" || a == "--help"; });
}

std::function<std::string(const std::string& operand)> OneOperand(std::string* operand, std::string_view refusal) {
    // The closure owns a copy of the refusal text but only points to the operand, whose emptiness
    // is what marks it as not yet given.
    return [operand, refusal = std::string(refusal)](const std::string& given) {
        if (!operand->empty()) {
            return refusal;
        }
        *operand = given;
        return std::string();
    };
}

Option Flag(std::string_view name, bool* flag, char letter) {
    return Flag(name, [flag] { *flag = true; }, letter);
}

Option Flag(std::string_view name, std::function<void()> set, char letter) {
    return Option{.name = name,
                  .letter = letter,
                  .takes = Takes::kNothing,
                  .take = [set = std::move(set)](const std::string&) {
                      set();
                      return std::string();
                  }};
}

Option Value(std::string_view name, std::string_view wanted,
             std::function<std::string(const std::string& value)> take) {
    return Option{.name = name, .takes = Takes::kValue, .wanted = std::string(wanted), .take = std::move(take)};
}

Option Text(std::string_view name, std::string* text, std::string_view wanted, Empty empty) {
    return Value(name, wanted, [=, wanted = std::string(wanted)](const std::string& value) {
        if (value.empty() && empty == Empty::kRefused) {
            return wanted;
        }
        *text = value;
        return std::string();
    });
}

}  // namespace pagelot
