/*
 * Turns typed words into checked numbers, states, voltages and lists, and throws a UsageError
 * worded by Refusal when a word does not fit. Integers go through ParseInt, which only reports
 * success or failure; IntIn adds the range and the throw, and the byte, register and plain number
 * checks are IntIn with fixed limits. Lists are split into text first and converted afterwards, so
 * a bad number in an item shows up in NumberList, not in ListItems. DidYouMean stands apart: it
 * builds a hint from edit distances and refuses nothing.
 */
#include "values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace slutool {

std::string Refusal(const std::string& argument, const std::string& text, const std::string& takes) {
    return argument + " \"" + text + "\": " + takes;
}

namespace {

std::string Lower(const std::string& text) {
    std::string out;
    // tolower is undefined for a negative char, hence the cast to unsigned char first.
    for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The edits that turn a into b: a letter left out, added or changed, or two
// neighbours swapped (the optimal string alignment distance).
size_t Edits(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits between the first i letters of a and the first j of b; row and
    // column 0 stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap costs one edit, not two changes: "laod" to "load" is 1. The tests on i and j
            // keep the indexes from wrapping below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    // Longer words than any command or bank name are no typo of one.
    if (word.empty() || word.size() > 64) return std::string();
    const std::string typed = Lower(word);
    const size_t most = typed.size() <= 4 ? 1 : 2;
    // Starting one above the limit lets a candidate with most + 1 edits into nearest; a nearer one
    // clears it, and otherwise the check after the loop drops it.
    size_t best = most + 1;
    std::vector<std::string> nearest;
    for (const std::string& candidate : candidates) {
        // This comparison minds case, so "LOAD" still gets load as a hint, at 0 edits.
        if (candidate == word) continue;
        const size_t edits = Edits(typed, Lower(candidate));
        if (edits > best) continue;
        if (edits < best) nearest.clear();
        best = edits;
        if (std::find(nearest.begin(), nearest.end(), candidate) == nearest.end()) nearest.push_back(candidate);
    }
    if (best > most || nearest.empty()) return std::string();
    // Of words as near, those that start as the typed word does: "lod" is
    // load rather than od.
    std::vector<std::string> sameStart;
    for (const std::string& name : nearest) {
        if (Lower(name)[0] == typed[0]) sameStart.push_back(name);
    }
    if (!sameStart.empty()) nearest = sameStart;
    std::string names;
    for (size_t i = 0; i < nearest.size(); ++i) {
        // Three names come out as "a, b or c", two as "a or b".
        names += (i == 0 ? "" : i + 1 == nearest.size() ? " or " : ", ") + nearest[i];
    }
    return "did you mean " + names + "?";
}

bool ParseInt(const std::string& text, long long* value) {
    // strtoll would skip leading blanks, so they are refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // Base 10 is explicit so that "010" is 10 and not octal 8. A sign before 0x leaves hex false,
    // and "-0x10" then fails at the x.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // errno catches overflow, and *end catches trailing characters such as "12a". *value is left
    // untouched on failure.
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = v;
    return true;
}

int IntIn(const std::string& argument, const std::string& text, long long lo, long long hi,
          const std::string& takes) {
    long long v = 0;
    if (!ParseInt(text, &v) || v < lo || v > hi) throw UsageError(argument, Refusal(argument, text, takes));
    // The cast keeps the value only if lo and hi themselves fit an int.
    return static_cast<int>(v);
}

int Byte(const std::string& argument, const std::string& text) {
    return IntIn(argument, text, 0, 255, "a byte is 0..255 (decimal, or hex 0x00..0xFF)");
}

int Number(const std::string& argument, const std::string& text) {
    return IntIn(argument, text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                 "a number is decimal, or hex 0x..");
}

int Register(const std::string& text) { return IntIn("register", text, 0, 255, "a register is 0..255"); }

bool StateWord(const std::string& text, bool* state) {
    const std::string word = Lower(text);
    if (word == "1" || word == "on" || word == "close") {
        *state = true;
        return true;
    }
    if (word == "0" || word == "off" || word == "open") {
        *state = false;
        return true;
    }
    return false;
}

bool State(const std::string& argument, const std::string& text) {
    bool state = false;
    if (StateWord(text, &state)) return state;
    throw UsageError(argument, Refusal(argument, text, "a state is 1 or 0, on or off, close or open"));
}

bool IsList(const std::string& text) {
    // Searching from index 1 makes "-5" a single value but "5-8" and "-5--2" ranges.
    return text.find(',') != std::string::npos || text.find('-', 1) != std::string::npos;
}

std::vector<ListItem> ListItems(const std::string& argument, const std::string& text, const std::string& takes) {
    std::vector<ListItem> items;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        ListItem item;
        item.text = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.text.empty()) {
            // Empty text, "1,,2" and a trailing comma as in "1," all end here.
            throw UsageError(argument, Refusal(argument, text, "an item of the list is empty; " + takes));
        }
        // The first '-' past the sign splits the item: "-5--2" gives first "-5" and last "-2".
        size_t dash = item.text.find('-', 1);
        item.range = dash != std::string::npos;
        item.first = item.text.substr(0, dash);
        item.last = item.range ? item.text.substr(dash + 1) : item.first;
        // A second '-' is allowed only as the sign of last, so "1-2-3" is refused.
        if (item.range && item.last.find('-', 1) != std::string::npos) {
            throw UsageError(argument, Refusal(argument, item.text, "a range is A-B; " + takes));
        }
        items.push_back(item);
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

std::vector<int> NumberList(const std::string& argument, const std::string& text, long long lo, long long hi,
                            const std::string& takes) {
    std::vector<int> numbers;
    for (const ListItem& item : ListItems(argument, text, takes)) {
        long long first = 0, last = 0;
        // Both ends are checked before expansion, so one item adds at most hi - lo + 1 numbers.
        if (!ParseInt(item.first, &first) || !ParseInt(item.last, &last) || first < lo || first > hi || last < lo ||
            last > hi) {
            throw UsageError(argument, Refusal(argument, item.text, takes));
        }
        if (first > last) {
            throw UsageError(argument, Refusal(argument, item.text, "a range A-B runs upwards, A <= B; " + takes));
        }
        // "1,5-8" gives 1, 5, 6, 7, 8; repeated numbers stay repeated. The long long counter can
        // step past the largest int without overflow.
        for (long long n = first; n <= last; ++n) numbers.push_back(static_cast<int>(n));
    }
    return numbers;
}

double Volts(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod also reads "nan", which would pass both range comparisons below, so isfinite has to
    // rule it out.
    bool number = !text.empty() && errno == 0 && end != text.c_str() && *end == '\0' && std::isfinite(v);
    if (!number || v < -16.0 || v > 16.0) {
        throw UsageError("volts", Refusal("volts", text, "the DACs take -16..16 V"));
    }
    return v;
}

}  // namespace slutool
