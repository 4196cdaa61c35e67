// What one run of the tool works on: the options, the open unit, and the
// reporting of every call's result.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "slu/slu.h"

namespace slutool {

class Session {
public:
    Session(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int module = 0;
    bool json = false;

    // The unit, opened (and every card initialised) on first use; null when
    // the bring-up failed, which has been reported.
    SLUUnit* Unit();
    int Address() const { return m_address; }
    void Close();

    // Reports a failed call as "Function: code (text)" and remembers the
    // failure; true when rc is 0.
    bool Check(const char* function, int rc);
    // Reports a problem that is not a call's code (usage, a file).
    void Fail(const std::string& message);
    bool Failed() const { return m_failures > 0; }
    int Failures() const { return m_failures; }

    std::ostream& out() { return m_out; }
    std::ostream& err() { return m_err; }

private:
    std::ostream& m_out;
    std::ostream& m_err;
    SLUUnit* m_unit = nullptr;
    bool m_open = false;
    int m_address = -1;
    int m_failures = 0;
};

// One JSON object, written as its members are added.
class JsonObject {
public:
    JsonObject& Add(const std::string& key, long long value);
    JsonObject& Add(const std::string& key, double value);
    JsonObject& Add(const std::string& key, const std::string& value);
    JsonObject& Add(const std::string& key, const char* value) { return Add(key, std::string(value)); }
    JsonObject& AddBool(const std::string& key, bool value);
    JsonObject& AddRaw(const std::string& key, const std::string& json);
    std::string str() const { return "{" + m_body + "}"; }

private:
    void Key(const std::string& key);
    std::string m_body;
};

std::string JsonString(const std::string& text);
std::string JsonArray(const std::vector<std::string>& items);
std::string JsonIntArray(const std::vector<int>& items);

// Numbers as a person types them: decimal, or hex with 0x.
bool ParseInt(const std::string& text, long long* value);

}  // namespace slutool
