// What one run of the tool works on: the options, the unit (looked at or
// controlled), and the reporting of every result and every failure, as text
// or as JSON.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "api.h"
#include "slu/slu.h"
#include "values.h"

namespace slutool {

// Exit statuses: a failed call, and a usage error (a bad value, an unknown
// command), which is found before anything is sent.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

class Session {
public:
    Session(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int module = 0;
    bool json = false;

    // A handle to read the unit through: the controlling one where it is
    // open, else one opened with AttachSLU, which writes nothing. Null when
    // opening failed, which has been reported.
    SLUUnit* Look();
    // As Look, reporting nothing: for the shell's completion, which must
    // not print into the line being typed.
    SLUUnit* LookQuietly();
    // The controlling handle, opened with InitSLU (which initialises every
    // card) on first use; an attached handle is closed first. Null when
    // opening failed (reported), and always while checking: a command that
    // gets this far has passed every check there is before the unit changes.
    SLUUnit* Control();

    // Checking: the commands check their arguments against the unit (through
    // Look) and stop where they would act, printing nothing and changing
    // nothing. slu run checks a whole file so before its first line runs.
    void SetChecking(bool checking) { m_checking = checking; }
    bool Checking() const { return m_checking; }
    // The slots' cards are scanned anew (ResetSLU): what was asked of them
    // is asked again.
    void Rescanned() { m_slots.clear(); }
    // Whether the open handle controls the unit, so that the library's
    // read-backs of what it set are there to report.
    // Through slud every handle has them: the station's handle set them.
    bool Controlling() const { return m_controlling || (m_open && Remote()); }
    // Whether the calls go to slud (ServerAddress), not to the library.
    bool Remote() const { return !ServerAddress().empty(); }
    int Address() const { return m_address; }
    // What the unit has (GetUnitCapabilities), read when it was opened.
    const SLUUnitCapabilities& Unit() const { return m_caps; }
    // The unit as refusals speak of it: "the R1950", or "the unit" for a
    // model the library does not name.
    std::string UnitName() const;
    void Close();

    // GetSlotCardInfo of the open handle, asked once per slot: the card in a
    // slot stays what the handle's scan found. False when the unit did not
    // answer the slot's read.
    bool SlotCardInfo(int slot, int* cardId, std::string* description);

    // The place of the line being run ("run.txt", 3) for every report.
    void At(const std::string& file, int line) {
        m_file = file;
        m_line = line;
    }

    // Reports a failed call as "Function failed: code NAME (text): detail",
    // the detail being the library's sentence of what was wrong
    // (SLUGetLastErrorDetail) where it says more than the code's text; true
    // when rc is 0. A failure to list or open modules comes with the backend's own
    // account of it (the first line of SLUGetBackendInfo) and a hint.
    bool Check(const char* function, int rc);
    // As Check, for a call that reports the register writes it made (a
    // batch): a failure also says how many were made before it.
    bool CheckWrites(const char* function, int rc, int writes);
    // Reports a usage error.
    void Usage(const UsageError& error);
    void Usage(const std::string& text) { Usage(UsageError("", text)); }
    // Reports a problem that is neither (a file that cannot be read).
    void Fail(const std::string& text);

    int Failures() const { return m_failures; }
    // Of the failures, the usage errors.
    int UsageErrors() const { return m_usageErrors; }
    // 0, kFailed, or kUsage when any usage error was reported.
    int ExitStatus() const { return m_status; }

    std::ostream& out() { return m_out; }
    std::ostream& err() { return m_err; }

private:
    SLUUnit* Open(bool control, bool quiet = false);
    std::string Place() const;
    bool Check(const char* function, int rc, const int* writes);
    void Report(int status, const std::string& text, const std::string& json);

    std::ostream& m_out;
    std::ostream& m_err;
    SLUUnit* m_unit = nullptr;
    bool m_open = false;
    bool m_controlling = false;
    int m_address = -1;
    SLUUnitCapabilities m_caps{};
    struct SlotInfo {
        bool answered;
        int cardId;
        std::string description;
    };
    std::map<int, SlotInfo> m_slots;
    int m_failures = 0;
    int m_usageErrors = 0;
    int m_status = 0;
    bool m_checking = false;
    std::string m_file;
    int m_line = 0;
};

// One JSON object, written as its members are added.
class JsonObject {
public:
    JsonObject& Add(const std::string& key, long long value);
    JsonObject& Add(const std::string& key, int value) { return Add(key, static_cast<long long>(value)); }
    JsonObject& Add(const std::string& key, double value);
    JsonObject& Add(const std::string& key, const std::string& value);
    JsonObject& Add(const std::string& key, const char* value) { return Add(key, std::string(value)); }
    JsonObject& AddBool(const std::string& key, bool value);
    JsonObject& AddNull(const std::string& key);
    JsonObject& AddRaw(const std::string& key, const std::string& json);
    std::string str() const { return "{" + m_body + "}"; }

private:
    void Key(const std::string& key);
    std::string m_body;
};

// "1 register write", "3 register writes".
std::string RegisterWrites(int writes);

// The text as a JSON string, valid UTF-8 whatever bytes it holds: each
// ill-formed part is U+FFFD, control characters are escapes.
std::string JsonString(const std::string& text);
std::string JsonArray(const std::vector<std::string>& items);
std::string JsonIntArray(const std::vector<int>& items);

// The library's sentence of what was wrong with this thread's last failed
// call (SLUGetLastErrorDetail).
std::string LastDetail();

// The first line of SLUGetBackendInfo: the backend in use, or what was
// wrong with the one asked for.
std::string BackendFirstLine();
// The whole of SLUGetBackendInfo.
std::string BackendInfo();

}  // namespace slutool
