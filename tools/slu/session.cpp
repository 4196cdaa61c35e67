#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace slutool {

Session::~Session() { Close(); }

SLUUnit* Session::Unit() {
    if (m_open) return m_unit;
    int address = -1;
    int rc = InitSLU(&m_unit, module, &address);
    if (rc != SLU_OK) {
        Check("InitSLU", rc);
        if (m_unit != nullptr) CloseSLU(m_unit);
        m_unit = nullptr;
        return nullptr;
    }
    m_open = true;
    m_address = address;
    return m_unit;
}

void Session::Close() {
    if (!m_open) return;
    m_open = false;
    int rc = CloseSLU(m_unit);
    m_unit = nullptr;
    Check("CloseSLU", rc);
}

bool Session::Check(const char* function, int rc) {
    if (rc == SLU_OK) return true;
    m_err << function << " failed: " << rc << " (" << SLUErrorText(rc) << ")\n";
    ++m_failures;
    return false;
}

void Session::Fail(const std::string& message) {
    m_err << message << "\n";
    ++m_failures;
}

void JsonObject::Key(const std::string& key) {
    if (!m_body.empty()) m_body += ",";
    m_body += JsonString(key) + ":";
}

JsonObject& JsonObject::Add(const std::string& key, long long value) {
    Key(key);
    m_body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, double value) {
    Key(key);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", value);
    m_body += buf;
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& value) {
    Key(key);
    m_body += JsonString(value);
    return *this;
}

JsonObject& JsonObject::AddBool(const std::string& key, bool value) {
    Key(key);
    m_body += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::AddRaw(const std::string& key, const std::string& json) {
    Key(key);
    m_body += json;
    return *this;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

std::string JsonIntArray(const std::vector<int>& items) {
    std::vector<std::string> texts;
    for (int item : items) texts.push_back(std::to_string(item));
    return JsonArray(texts);
}

bool ParseInt(const std::string& text, long long* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = v;
    return true;
}

}  // namespace slutool
