/*
 * Opens the unit on demand, keeps at most one handle to it, and turns each failed call into one
 * report on the error stream, as text or JSON. Look and Control go through Open, which records the
 * handle and the unit's capabilities; Close gives the handle back and forgets the slots' cards.
 * Results pass through Check, which composes the message, to Report, which counts the failure and
 * raises the exit status. JsonObject and the Json functions build the JSON side of those reports
 * and of the commands' output.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace slutool {
namespace {

// The functions whose failure the backend can explain: it lists the modules
// it reaches and says what is wrong with the backend asked for.
bool ReachesModules(const char* function) {
    return std::strcmp(function, "FindUSBList") == 0 || std::strcmp(function, "InitSLU") == 0 ||
           std::strcmp(function, "AttachSLU") == 0;
}

// Check adds the backend's account only where this and ReachesModules both hold, so a
// GetUnitCapabilities failure never carries the hint, whatever its code.
bool ExplainedByBackend(int rc) { return rc > 0 || rc == SLU_ERR_DRIVER_NOT_LOADED || rc == SLU_ERR_NO_MODULE; }

std::string Hint() {
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    if (BackendFirstLine().rfind("sim", 0) == 0) {
        return "'slu --sim list' lists the simulated modules; choose one with --module N";
    }
    return "add --sim to use the built-in simulated chassis instead";
}

}  // namespace

std::string LastDetail() {
    // Zeroed, so that the result is an empty string if the call writes nothing.
    char text[1024] = {};
    SLUGetLastErrorDetail(text, sizeof text);
    return text;
}

std::string BackendInfo() {
    char text[4096] = {};
    SLUGetBackendInfo(text, sizeof text);
    return text;
}

std::string BackendFirstLine() {
    std::string info = BackendInfo();
    // Without a newline find gives npos, and substr then returns the whole text.
    return info.substr(0, info.find('\n'));
}

// Closing can still report a failure, so the error stream given to the constructor must outlive
// the session.
Session::~Session() { Close(); }

// A failed opening leaves m_open false, so the next Look tries again.
SLUUnit* Session::Look() { return m_open ? m_unit : Open(false); }

SLUUnit* Session::LookQuietly() { return m_open ? m_unit : Open(false, true); }

SLUUnit* Session::Control() {
    if (m_checking) return nullptr;
    if (m_open && m_controlling) return m_unit;
    // A pointer an earlier Look returned is dead from here on: callers must go on with the one
    // Control returns. If InitSLU then fails, the session is left with no handle at all.
    Close();
    return Open(true);
}

// Expects no handle to be open, since m_unit is overwritten without being closed; Look,
// LookQuietly and Control see to that.
SLUUnit* Session::Open(bool control, bool quiet) {
    const char* function = control ? "InitSLU" : "AttachSLU";
    SLUUnit* unit = nullptr;
    int address = -1;
    int rc = control ? InitSLU(&unit, module, &address) : AttachSLU(&unit, module, &address);
    if (rc != SLU_OK) {
        // Reported before the handle is closed, because Check asks for the library's detail of the
        // last failure and a further call could replace it.
        if (!quiet) Check(function, rc);
        // The handle is ours whatever the bring-up did.
        if (unit != nullptr) CloseSLU(unit);
        return nullptr;
    }
    // The members are set before the capabilities are read, so that Close can release the handle
    // should that read fail.
    m_unit = unit;
    m_open = true;
    m_controlling = control;
    m_address = address;
    m_caps = SLUUnitCapabilities{};
    m_caps.size = sizeof m_caps;
    int caps = GetUnitCapabilities(unit, &m_caps);
    if (caps != SLU_OK) {
        if (!quiet) Check("GetUnitCapabilities", caps);
        Close();
        return nullptr;
    }
    return unit;
}

// Close leaves m_caps as it was, so after closing this still names the unit last opened; before
// any opening it gives "the unit".
std::string Session::UnitName() const {
    return m_caps.model[0] != '\0' ? std::string("the ") + m_caps.model : std::string("the unit");
}

// A slot that did not answer is remembered too, and is not asked again until Rescanned or Close
// empties the map.
bool Session::SlotCardInfo(int slot, int* cardId, std::string* description) {
    auto known = m_slots.find(slot);
    if (known == m_slots.end()) {
        SlotInfo info{false, 0, ""};
        char text[64] = {};
        // This call returns nonzero for an answer, the reverse of the calls whose success is
        // SLU_OK, so its result must not go to Check.
        if (m_open) info.answered = GetSlotCardInfo(m_unit, slot, &info.cardId, text) != 0;
        info.description = text;
        known = m_slots.emplace(slot, info).first;
    }
    *cardId = known->second.cardId;
    *description = known->second.description;
    return known->second.answered;
}

// Harmless to repeat: the destructor calls it again after an explicit Close, and m_open keeps the
// handle from being closed twice. A failing CloseSLU is reported, but the handle is dropped all
// the same.
void Session::Close() {
    m_slots.clear();
    if (!m_open) return;
    m_open = false;
    m_controlling = false;
    int rc = CloseSLU(m_unit);
    m_unit = nullptr;
    Check("CloseSLU", rc);
}

// After At("run.txt", 3) this is "run.txt:3: "; with no file set it is empty.
std::string Session::Place() const {
    return m_file.empty() ? std::string() : m_file + ":" + std::to_string(m_line) + ": ";
}

void Session::Report(int status, const std::string& text, const std::string& json) {
    ++m_failures;
    // The highest status wins: a usage error (2) followed by a failed call (1) still exits with 2.
    m_status = std::max(m_status, status);
    // The place is put before the text only; callers add file and line to the JSON themselves. The
    // member json needs this-> because the parameter hides it.
    m_err << (this->json ? json : Place() + text) << "\n" << std::flush;
}

bool Session::Check(const char* function, int rc) { return Check(function, rc, nullptr); }

// Passed as a pointer so that a count of 0 is still told ("0 register writes made"), while null
// means the call has no count.
bool Session::CheckWrites(const char* function, int rc, int writes) { return Check(function, rc, &writes); }

bool Session::Check(const char* function, int rc, const int* writes) {
    if (rc == SLU_OK) return true;
    // Handled apart because the reason and sentence come from StationRefusal, not from the
    // library's error texts.
    if (rc == kStationRefused) {
        // The station's own refusal, or a call that did not reach it.
        const ServerRefusal& refusal = StationRefusal();
        JsonObject o;
        o.Add("error", "station").Add("function", function).Add("server", ServerAddress());
        o.Add("reason", refusal.reason).Add("detail", refusal.sentence);
        if (!m_file.empty()) o.Add("file", m_file).Add("line", m_line);
        Report(kFailed,
               std::string(function) + " refused by slud at " + ServerAddress() + ": " + refusal.reason + ": " +
                   refusal.sentence,
               o.str());
        return false;
    }
    // Taken first: the calls below set it anew.
    const std::string detail = LastDetail();
    std::string text = std::string(function) + " failed: " + std::to_string(rc) + " " + SLUErrorName(rc) + " (" +
                       SLUErrorText(rc) + ")";
    JsonObject o;
    o.Add("error", "call").Add("function", function).Add("code", rc).Add("name", SLUErrorName(rc));
    // The JSON always has a detail, falling back on the code's text; the plain text appends one
    // only where it says something more.
    o.Add("text", SLUErrorText(rc)).Add("detail", detail.empty() ? std::string(SLUErrorText(rc)) : detail);
    if (!detail.empty() && detail != SLUErrorText(rc)) text += ": " + detail;
    if (writes != nullptr) {
        text += "; " + RegisterWrites(*writes) + " made";
        o.Add("writes", *writes);
    }
    if (ReachesModules(function) && ExplainedByBackend(rc)) {
        text += "\nbackend: " + BackendFirstLine() + "\nhint: " + Hint();
        o.Add("backend", BackendFirstLine()).Add("hint", Hint());
    }
    if (!m_file.empty()) o.Add("file", m_file).Add("line", m_line);
    Report(kFailed, text, o.str());
    return false;
}

void Session::Usage(const UsageError& error) {
    JsonObject o;
    o.Add("error", "usage");
    if (!error.Argument().empty()) o.Add("argument", error.Argument());
    o.Add("text", error.what());
    if (!m_file.empty()) o.Add("file", m_file).Add("line", m_line);
    // Report counts the same error among the failures, so m_usageErrors is a part of m_failures,
    // not an addition to it.
    ++m_usageErrors;
    Report(kUsage, std::string("error: ") + error.what(), o.str());
}

void Session::Fail(const std::string& text) {
    JsonObject o;
    o.Add("error", "failed").Add("text", text);
    if (!m_file.empty()) o.Add("file", m_file).Add("line", m_line);
    Report(kFailed, text, o.str());
}

// Writes the separating comma and the name, so each Add must call it before its value. Names are
// not compared: one added twice appears twice.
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
    // Six significant digits: 1.23456789 is written as 1.23457.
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

// Has its own name because a bool given to Add would be promoted to int and written as 1 or 0.
JsonObject& JsonObject::AddBool(const std::string& key, bool value) {
    Key(key);
    m_body += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::AddNull(const std::string& key) {
    Key(key);
    m_body += "null";
    return *this;
}

// The value goes in unescaped, so it must be complete JSON already, such as a number, null or the
// result of JsonArray.
JsonObject& JsonObject::AddRaw(const std::string& key, const std::string& json) {
    Key(key);
    m_body += json;
    return *this;
}

std::string RegisterWrites(int writes) {
    return std::to_string(writes) + (writes == 1 ? " register write" : " register writes");
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the
// bytes there are none (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short); then
// *bad is how many of its bytes make one ill-formed part, to be replaced
// by one U+FFFD (the "maximal subpart" of Unicode, as decoders do).
size_t Utf8Sequence(const std::string& text, size_t at, size_t* bad) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 could only begin overlong forms, so they fall to the last branch with stray
    // continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) {
            *bad = i;
            return 0;
        }
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        // Only the second byte has a narrowed range. For E2 82 41 the 82 fits and the 41 does not,
        // so *bad is 2: JsonString writes one U+FFFD and goes on at the "A".
        const bool fits = i == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
        if (!fits) {
            *bad = i;
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
    // JSON text is UTF-8: whatever bytes an argument or a line held, an
    // ill-formed sequence comes out as U+FFFD and a control character as an
    // escape, so that the output parses with any strict reader.
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out = "\"";
    // The step is taken inside the loop; it ends because a sequence has at least two bytes and bad
    // is at least 1.
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            size_t bad = 0;
            const size_t length = Utf8Sequence(text, at, &bad);
            if (length == 0) {
                out += kReplacement;
                at += bad;
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
        ++at;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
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
    // The items are joined as they stand, so each must be JSON already; no items give "[]".
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

std::string JsonIntArray(const std::vector<int>& items) {
    std::vector<std::string> texts;
    for (int item : items) texts.push_back(std::to_string(item));
    return JsonArray(texts);
}

}  // namespace slutool
