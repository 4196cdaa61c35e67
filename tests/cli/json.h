// A small strict JSON reader for the tool's --json output: what does not
// parse is a test failure, and a parsed value answers the lookups a test
// makes ("code" of an object, element 3 of an array).
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace json {

// Turns JSON text into a tree of values and throws std::runtime_error on what it refuses, so a
// test needs no error checks of its own. A Reader walks the text with one position, m_at, which a
// finished step leaves just behind what it has read. Document reads one value and then insists on
// the end of the text; arrays and objects recurse through the Reader's own Parse. In a Value, type
// says which of the other fields holds the content, and the rest stay at their defaults.
struct Value {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> members;

    bool Has(const std::string& key) const { return type == Type::kObject && members.count(key) > 0; }
    // Throws where Has would answer false, so a missing key ends the test instead of yielding a
    // default. The returned reference points into this value.
    const Value& operator[](const std::string& key) const {
        auto it = members.find(key);
        if (type != Type::kObject || it == members.end()) throw std::runtime_error("no member " + key);
        return it->second;
    }
    const Value& operator[](size_t index) const {
        if (type != Type::kArray || index >= items.size()) throw std::runtime_error("no element " + std::to_string(index));
        return items[index];
    }
    bool IsNull() const { return type == Type::kNull; }
    bool IsBool() const { return type == Type::kBool; }
};

class Reader {
public:
    explicit Reader(const std::string& text) : m_text(text) {}

    // The one value of the text, nothing but blanks around it.
    Value Document() {
        Value v = Parse();
        Blanks();
        if (m_at != m_text.size()) Fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(m_at) + " in: " + m_text);
    }
    void Blanks() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
    }
    bool Take(char c) {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail(std::string("expected ") + c);
    }
    // Moves m_at only on a match, so Parse can try one word after another from the same place.
    // What follows the word is not looked at: truex leaves the x for the caller, which refuses it.
    bool Word(const char* word) {
        std::string w(word);
        if (m_text.compare(m_at, w.size(), w) != 0) return false;
        m_at += w.size();
        return true;
    }
    std::string String() {
        Expect('"');
        std::string out;
        while (true) {
            if (m_at >= m_text.size()) Fail("unterminated string");
            char c = m_text[m_at++];
            if (c == '"') return out;
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there and count as a control character.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) Fail("unterminated escape");
            char e = m_text[m_at++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (m_at + 4 > m_text.size()) Fail("short \\u escape");
                    out += static_cast<char>(std::strtol(m_text.substr(m_at, 4).c_str(), nullptr, 16));
                    m_at += 4;
                    break;
                }
                default: Fail("bad escape");
            }
        }
    }
    Value Parse() {
        Blanks();
        if (m_at >= m_text.size()) Fail("no value");
        Value v;
        char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            v.type = Value::Type::kObject;
            if (Take('}')) return v;
            // After a comma the loop needs another member, so {"a":1,} fails at the closing brace.
            // Only the empty object returns before the loop.
            do {
                Blanks();
                std::string key = String();
                Expect(':');
                if (!v.members.emplace(key, Parse()).second) Fail("member " + key + " twice");
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++m_at;
            v.type = Value::Type::kArray;
            if (Take(']')) return v;
            do {
                v.items.push_back(Parse());
            } while (Take(','));
            Expect(']');
        } else if (c == '"') {
            v.type = Value::Type::kString;
            v.text = String();
        } else if (Word("true") || Word("false")) {
            v.type = Value::Type::kBool;
            // m_at is behind the word by now. The last two letters are ue for true and se for
            // false, so the u tells them apart.
            v.boolean = m_text[m_at - 1] == 'e' && m_text[m_at - 2] == 'u';
        } else if (Word("null")) {
            v.type = Value::Type::kNull;
        } else {
            const char* start = m_text.c_str() + m_at;
            char* end = nullptr;
            v.number = std::strtod(start, &end);
            // strtod alone would also take +1, .5 or nan, hence the test of the first character;
            // end == start means that no number was read.
            if (end == start || !(std::isdigit(static_cast<unsigned char>(*start)) || *start == '-')) Fail("bad value");
            v.type = Value::Type::kNumber;
            m_at += static_cast<size_t>(end - start);
        }
        return v;
    }

    // A reference, not a copy: the text has to outlive the Reader, as it does in the free Parse
    // function.
    const std::string& m_text;
    size_t m_at = 0;
};

inline Value Parse(const std::string& text) { return Reader(text).Document(); }

// Each line of the text a JSON value of its own.
inline std::vector<Value> ParseLines(const std::string& text) {
    std::vector<Value> values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Empty lines are skipped, but a line of blanks is parsed and fails for want of a value.
        if (!line.empty()) values.push_back(Parse(line));
        start = end + 1;
    }
    return values;
}

}  // namespace json
