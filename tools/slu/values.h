// The values a person types, checked before anything is sent: a value out of
// range is a usage error that names the argument and what it takes.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace slutool {

// A value the command cannot take. The tool reports it and exits with 2.
class UsageError : public std::runtime_error {
public:
    UsageError(std::string argument, const std::string& text)
        : std::runtime_error(text), m_argument(std::move(argument)) {}
    const std::string& Argument() const { return m_argument; }

private:
    std::string m_argument;
};

// Numbers as a person types them: decimal with an optional sign, or hex
// with 0x; false for anything else, trailing characters included.
bool ParseInt(const std::string& text, long long* value);

// An integer lo..hi; otherwise a UsageError saying `argument "text": takes`.
int IntIn(const std::string& argument, const std::string& text, long long lo, long long hi,
          const std::string& takes);

// A byte 0..255, decimal or 0x00..0xFF.
int Byte(const std::string& argument, const std::string& text);

// A whole number that fits an int, decimal or hex; what it may be is for
// the library or the unit to say.
int Number(const std::string& argument, const std::string& text);

// A register number 0..255.
int Register(const std::string& text);

// A state: 1, on or close mean true; 0, off or open false (any case).
bool State(const std::string& argument, const std::string& text);
// Whether text is a state, which it then stores in *state.
bool StateWord(const std::string& text, bool* state);

// Volts within the DACs' span, -16..16; outside it is refused, not clamped.
double Volts(const std::string& text);

// One item of a list as typed: a value, or a range FIRST-LAST.
struct ListItem {
    std::string text;   // the item as typed: "5-8"
    std::string first;  // "5"
    std::string last;   // "8"; the same as first for a single value
    bool range = false;
};

// Whether text is a list or a range rather than one value: it holds a comma,
// or a '-' after its first character (a leading one is a sign).
bool IsList(const std::string& text);

// The items of a comma-separated list, in its order; a UsageError (with
// takes) for an empty item or an item of more than one '-'.
std::vector<ListItem> ListItems(const std::string& argument, const std::string& text, const std::string& takes);

// The numbers that a list of numbers and ranges A-B names, ranges expanded,
// in the list's order; a UsageError names the first item with a number
// outside lo..hi (said in takes) or a range whose A is above its B.
std::vector<int> NumberList(const std::string& argument, const std::string& text, long long lo, long long hi,
                            const std::string& takes);

// "argument "text": takes", the form of every usage error.
std::string Refusal(const std::string& argument, const std::string& text, const std::string& takes);

// "did you mean load?" for the candidates nearest to a word that is none of
// them, as a typo is near (letters left out, added, changed or swapped: at
// most one such edit in a word of up to four letters, two in a longer one;
// case aside); "" when none is that near. Of ties, those that begin with the
// word's first letter are named, if any, in the order of the candidates.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace slutool
