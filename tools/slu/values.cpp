#include "values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace slutool {

std::string Refusal(const std::string& argument, const std::string& text, const std::string& takes) {
    return argument + " \"" + text + "\": " + takes;
}

bool ParseInt(const std::string& text, long long* value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = v;
    return true;
}

int IntIn(const std::string& argument, const std::string& text, long long lo, long long hi,
          const std::string& takes) {
    long long v = 0;
    if (!ParseInt(text, &v) || v < lo || v > hi) throw UsageError(argument, Refusal(argument, text, takes));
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

bool State(const std::string& argument, const std::string& text) {
    std::string word;
    for (char c : text) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "1" || word == "on" || word == "close") return true;
    if (word == "0" || word == "off" || word == "open") return false;
    throw UsageError(argument, Refusal(argument, text, "a state is 1 or 0, on or off, close or open"));
}

bool IsList(const std::string& text) {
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
            throw UsageError(argument, Refusal(argument, text, "an item of the list is empty; " + takes));
        }
        size_t dash = item.text.find('-', 1);
        item.range = dash != std::string::npos;
        item.first = item.text.substr(0, dash);
        item.last = item.range ? item.text.substr(dash + 1) : item.first;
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
        if (!ParseInt(item.first, &first) || !ParseInt(item.last, &last) || first < lo || first > hi || last < lo ||
            last > hi) {
            throw UsageError(argument, Refusal(argument, item.text, takes));
        }
        if (first > last) {
            throw UsageError(argument, Refusal(argument, item.text, "a range A-B runs upwards, A <= B; " + takes));
        }
        for (long long n = first; n <= last; ++n) numbers.push_back(static_cast<int>(n));
    }
    return numbers;
}

double Volts(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    bool number = !text.empty() && errno == 0 && end != text.c_str() && *end == '\0' && std::isfinite(v);
    if (!number || v < -16.0 || v > 16.0) {
        throw UsageError("volts", Refusal("volts", text, "the DACs take -16..16 V"));
    }
    return v;
}

}  // namespace slutool
