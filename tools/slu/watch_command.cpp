// slu watch: a unit's change stream from slud, one line or JSON line per
// event, as the station sends them (no polling here: slud samples the
// inputs on its side).
#include <cstdio>
#include <ctime>
#include <ostream>

#include "commands.h"
#if defined(SLU_TOOL_REMOTE)
#include "remote.h"
#endif

namespace slutool {

#if defined(SLU_TOOL_REMOTE)
namespace {

// "06:12:01.123", the station's time of the event, local.
std::string Clock(int64_t unixMs) {
    // Whole seconds go to the calendar and the remainder is printed as milliseconds: 1123 ms is
    // second 1 and ".123".
    std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(unixMs % 1000));
    return text;
}

std::string Hex2(int value) {
    char text[8];
    // The mask keeps the low eight bits, so the text is always four characters and fits the
    // buffer: 0x105 prints as 0x05.
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value) & 0xFFu);
    return text;
}

const char* KindWord(slu::v1::WatchKind kind) {
    switch (kind) {
        case slu::v1::WATCH_START: return "start";
        case slu::v1::WATCH_INPUTS: return "inputs";
        case slu::v1::WATCH_CHANGE: return "change";
        default: return "other";
    }
}

// The kind decides which fields of the event are read: a change carries who called what and how it
// ended, while start and inputs carry the input readings.
std::string Line(const slu::v1::WatchEvent& e, bool json) {
    const auto& in = e.inputs();
    if (json) {
        JsonObject o;
        o.Add("sequence", static_cast<long long>(e.sequence())).Add("time_unix_ms", static_cast<long long>(e.time_unix_ms()));
        o.Add("unit", e.unit()).Add("kind", KindWord(e.kind()));
        if (e.kind() == slu::v1::WATCH_CHANGE) {
            o.Add("client", e.by().client()).Add("session", static_cast<long long>(e.by().session()));
            o.Add("peer", e.by().peer()).Add("call", e.call()).Add("request", e.request());
            o.Add("result", e.result()).Add("outcome", e.outcome());
        } else {
            o.Add("status", in.status()).Add("fixture_id", in.fixture_id()).Add("digital_input", in.digital_input());
        }
        return o.str();
    }
    std::string head = Clock(e.time_unix_ms()) + " unit " + std::to_string(e.unit()) + ": ";
    switch (e.kind()) {
        case slu::v1::WATCH_START:
        case slu::v1::WATCH_INPUTS:
            return head + (e.kind() == slu::v1::WATCH_START ? "watching: " : "") + "digital input " +
                   Hex2(in.digital_input()) + ", fixture ID " + std::to_string(in.fixture_id()) + ", status " +
                   std::to_string(in.status());
        default: {
            // An event without a client name is put down to the station itself, and no session is
            // shown.
            std::string who = e.by().client().empty()
                                  ? std::string("the station")
                                  : e.by().client() + " (session " + std::to_string(e.by().session()) + ")";
            // The call's own name stands first in its request.
            std::string what = e.request().empty() ? e.call() : e.request();
            // The outcome is added only when it is not "ok", so a plain line means the call
            // succeeded.
            return head + who + ": " + what + (e.outcome() == "ok" ? "" : " -> " + e.outcome());
        }
    }
}

}  // namespace

void Watch(Session& s, const CommandArgs& a) {
    if (s.Checking()) return;
    // 0 stands for no limit. It cannot be typed, since IntIn accepts 1 and up and throws
    // otherwise.
    int count = a.value.empty() ? 0 : IntIn("--count", a.value, 1, 1000000, "--count is a number of events, 1 or more");
    if (!s.Remote()) {
        s.Usage(UsageError("watch", "watch follows slud's change stream: start slud, or name it with --server "
                                    "ADDRESS or SLU_SERVER"));
        return;
    }
    int seen = 0;
    // The callback returns true while more events are wanted: with a count of 3 it returns true
    // twice and false after printing the third. Without a limit the test stops at count == 0, so
    // seen stays 0 and cannot overflow however long the watch runs.
    int rc = remote::Watch(s.module, [&](const slu::v1::WatchEvent& event) {
        // endl flushes, so a program reading through a pipe gets each event as it happens rather
        // than when a buffer fills.
        s.out() << Line(event, s.json) << std::endl;
        return count == 0 || ++seen < count;
    });
    s.Check("Watch", rc);
}
#else
// Stands in when SLU_TOOL_REMOTE is not defined, with the same signature, so callers need no
// condition of their own; it reports a usage error whatever the arguments.
void Watch(Session& s, const CommandArgs&) {
    s.Usage(UsageError("watch", "this build of slu drives the library only: watch needs slud"));
}
#endif

}  // namespace slutool
