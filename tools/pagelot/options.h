// The options of a `pagelot` command, read by one parser from a table that each command gives: the
// option's name, an optional one-letter name, whether it takes a value, and what it does with it.
// Every command reads its arguments the same way:
//
//   --name VALUE, --name=VALUE   an option with a value; the next argument is its value whatever it
//                                looks like (--out - names standard output, --free-block -5 is refused
//                                by the option, not taken for an option)
//   -x                           an option by its one-letter name, alone (no value glued on, no -xy)
//   --                           the end of the options: every argument after it is an operand
//   -                            an operand (where a command takes it: standard output, a file so named)
//   an option given again        taken again, in turn: a value's last one counts, unless the option
//                                gathers (pack's --note)
//
// Options and operands may come in any order. The table's actions are called in the order of the
// arguments, so that options that describe the operand after them (pack's page options) see it in place.
#pragma once

#include <charconv>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pagelot {

enum class Takes {
    kNothing,        // a switch: --force
    kValue,          // always a value: --out FILE
    kOptionalValue,  // a value when the next argument is one (isValue says): --shard [I/N]
};

struct Option {
    std::string_view name;  // "--out" (a literal: the table refers to it)
    char letter = 0;        // 'v' for -v; 0 for none
    Takes takes = Takes::kNothing;
    std::string wanted = {};  // the message when the value is missing
    // kOptionalValue: whether the argument after the option is its value.
    std::function<bool(std::string_view next)> isValue = {};
    // Takes the option with its value ("" for none): "" or the message that refuses it.
    std::function<std::string(const std::string& value)> take = {};
};

struct OptionTable {
    std::vector<Option> options = {};
    // Takes an operand: "" or the message that refuses it.
    std::function<std::string(const std::string& operand)> operand = {};
    // What is said of an argument that looks like an option and is not in the table (empty: "unknown
    // option ARG").
    std::function<std::string(const std::string& arg)> unknown = {};
};

// Reads args by the table, calling its actions in order: "" when every argument was taken, else the
// first message (nothing after it is taken).
std::string ParseOptions(const std::vector<std::string>& args, const OptionTable& table);

// True when -h or --help comes before any "--" (every command then answers with its usage text and
// status 0, whatever else is given).
bool WantsHelp(const std::vector<std::string>& args);

// The whole of text as a decimal number from low to high (no sign +, no blanks).
template <typename T>
bool ReadNumber(std::string_view text, long long low, long long high, T* value) {
    long long parsed = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed);
    if (error != std::errc() || stop != end || parsed < low || parsed > high) {
        return false;
    }
    *value = static_cast<T>(parsed);
    return true;
}

// An operand kept in *operand, for a command that takes one: another is refused with `refusal`.
std::function<std::string(const std::string& operand)> OneOperand(std::string* operand, std::string_view refusal);

// The usual kinds of option.

// A switch that sets *flag.
Option Flag(std::string_view name, bool* flag, char letter = 0);
// A switch that does what `set` does.
Option Flag(std::string_view name, std::function<void()> set, char letter = 0);
// An option whose value `take` reads: "" or the message that refuses it.
Option Value(std::string_view name, std::string_view wanted,
             std::function<std::string(const std::string& value)> take);

enum class Empty { kTaken, kRefused };

// A value kept in *text; an empty one is refused with `wanted` when `empty` says so.
Option Text(std::string_view name, std::string* text, std::string_view wanted, Empty empty);

// A number from low to high kept in *number; anything else is refused with `wanted`.
template <typename T>
Option Number(std::string_view name, T* number, long long low, long long high, std::string_view wanted) {
    return Value(name, wanted, [=, wanted = std::string(wanted)](const std::string& value) {
        return ReadNumber(value, low, high, number) ? std::string() : wanted;
    });
}

}  // namespace pagelot
