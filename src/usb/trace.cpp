#include "usb/trace.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/timing.h"
#include "usb/register_frame.h"

namespace slu {

namespace trace_detail {
std::atomic<bool> g_on{false};
}  // namespace trace_detail

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::FILE* g_sink = nullptr;
bool g_ownsSink = false;
std::string g_target;
std::string g_environmentProblem;
bool g_started = false;
Clock::time_point g_start;
std::atomic<bool> g_environmentRead{false};

// The read frame this thread sent last, so that its reply can be decoded.
// A register read is a frame write and a reply read on the same thread.
struct PendingRead {
    bool valid = false;
    std::uint8_t frame[kFrameSize] = {};
};
thread_local PendingRead t_pendingRead;

void CloseSinkLocked() {
    if (g_ownsSink && g_sink != nullptr) std::fclose(g_sink);
    g_sink = nullptr;
    g_ownsSink = false;
    g_target.clear();
    trace_detail::g_on.store(false, std::memory_order_relaxed);
    SetWaitListener(nullptr);
}

// Switches to target; false (and nothing changed) when it cannot be opened.
bool OpenSinkLocked(const char* target) {
    if (target == nullptr || target[0] == '\0') {
        CloseSinkLocked();
        return true;
    }
    std::FILE* sink = nullptr;
    bool owns = false;
    if (std::strcmp(target, "stderr") == 0) {
        sink = stderr;
    } else {
        sink = std::fopen(target, "a");
        if (sink == nullptr) return false;
        owns = true;
    }
    CloseSinkLocked();
    g_sink = sink;
    g_ownsSink = owns;
    g_target = owns ? std::string("file ") + target : "stderr";
    g_started = false;
    trace_detail::g_on.store(true, std::memory_order_relaxed);
    SetWaitListener(TraceWait);
    return true;
}

void WriteLine(const char* body) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sink == nullptr) return;
    Clock::time_point now = Clock::now();
    if (!g_started) {
        g_start = now;
        g_started = true;
    }
    double ms = std::chrono::duration<double, std::milli>(now - g_start).count();
    std::fprintf(g_sink, "slu [%12.3f ms] %s\n", ms, body);
    std::fflush(g_sink);
}

// Appends " [B0 B1 ...]" for n bytes.
void AppendBytes(std::string& line, const unsigned char* bytes, unsigned long n) {
    line += "  [";
    char hex[4];
    for (unsigned long i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
        line += hex;
    }
    line += ']';
}

std::string Where(const std::uint8_t* frame) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "unit %u slot %u reg %u", static_cast<unsigned>(frame[1] >> 5),
                  static_cast<unsigned>(frame[1] & 0x1Fu), static_cast<unsigned>(frame[2]));
    return buf;
}

std::string Value(unsigned value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " value 0x%02X (%u)", value, value);
    return buf;
}

void Emit(std::string line, int ok) {
    if (ok == 0) line += "  FAILED";
    WriteLine(line.c_str());
}

// The log lines of each call. Tracing must never disturb the call itself:
// a lack of memory costs the line, nothing more.
template <typename Body>
void Log(Body body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace

void TraceFind(const char* names, unsigned long length, int ok) noexcept {
    Log([&] {
        std::string line = "find   ";
        if (ok != 0 && names != nullptr) {
            unsigned long pos = 0;
            while (pos < length && names[pos] != '\0') {
                const void* end = std::memchr(names + pos, '\0', length - pos);
                if (end == nullptr) break;
                line += ' ';
                line += names + pos;
                pos = static_cast<unsigned long>(static_cast<const char*>(end) - names) + 1;
            }
        }
        Emit(line, ok);
    });
}

void TraceOpen(const char* name, int ok) noexcept {
    Log([&] { Emit(std::string("open    ") + (name != nullptr ? name : "(null)"), ok); });
}

void TraceClose(int ok) noexcept {
    Log([&] { Emit("close", ok); });
}

void TraceSetting(unsigned setting, unsigned value, int ok) noexcept {
    Log([&] {
        char buf[48];
        std::snprintf(buf, sizeof buf, "setting %u = 0x%04X", setting, value);
        Emit(buf, ok);
    });
}

void TraceWrite(const unsigned char* data, unsigned long length, int ok) noexcept {
    Log([&] {
        std::string line;
        if (data != nullptr && length == kFrameSize && data[0] == kWriteCommand) {
            line = "write   " + Where(data) + Value(data[3]);
        } else if (data != nullptr && length == kFrameSize && data[0] == kReadCommand) {
            line = "read    " + Where(data) + " request";
            t_pendingRead.valid = true;
            std::memcpy(t_pendingRead.frame, data, kFrameSize);
        } else {
            line = "write   " + std::to_string(length) + "-byte data";
        }
        if (data != nullptr) AppendBytes(line, data, length < 64 ? length : 64);
        Emit(line, ok);
    });
}

void TraceRead(const unsigned char* data, const unsigned long* length, int ok) noexcept {
    Log([&] {
        std::string line = "read    ";
        if (t_pendingRead.valid) line += Where(t_pendingRead.frame);
        unsigned long n = length != nullptr ? *length : 0;
        if (ok != 0 && data != nullptr) {
            if (n > kReplyValueByte) {
                line += Value(data[kReplyValueByte]);
            } else {
                line += " short reply (" + std::to_string(n) + " bytes)";
            }
            AppendBytes(line, data, n < kFrameSize ? n : kFrameSize);
        } else {
            line += " reply";
        }
        t_pendingRead.valid = false;
        Emit(line, ok);
    });
}

void TraceLastError(const unsigned long* code, int ok) noexcept {
    Log([&] {
        std::string line = "lasterror ";
        line += ok != 0 && code != nullptr ? std::to_string(*code) : "?";
        Emit(line, ok);
    });
}

void TraceWait(int slot, int ticks) noexcept {
    Log([&] {
        char buf[80];
        std::snprintf(buf, sizeof buf, "wait    slot %d %.3f ms (%d ticks)", slot, ticks / 10000.0, ticks);
        WriteLine(buf);
    });
}

void TraceFromEnvironmentOnce() {
    if (g_environmentRead.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_environmentRead.load(std::memory_order_relaxed)) return;
    const char* target = std::getenv("SLU_TRACE");
    if (target != nullptr && target[0] != '\0' && !OpenSinkLocked(target)) {
        g_environmentProblem = std::string("SLU_TRACE=\"") + target + "\" cannot be opened for append";
    }
    g_environmentRead.store(true, std::memory_order_release);
}

int SetTraceTarget(const char* target) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!OpenSinkLocked(target)) return -1;
    // A target set by the program wins over SLU_TRACE, now and later.
    g_environmentRead.store(true, std::memory_order_release);
    g_environmentProblem.clear();
    return 0;
}

std::string TraceDescription() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string text = g_sink != nullptr ? g_target : "off";
    if (!g_environmentProblem.empty()) text += " (" + g_environmentProblem + ")";
    return text;
}

void ResetTraceForTests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    CloseSinkLocked();
    g_environmentProblem.clear();
    g_environmentRead.store(false, std::memory_order_release);
}

}  // namespace slu
