// Tests that choose the process's backend or trace start from a clean state
// and put everything back: no backend chosen, SLU_BACKEND and SLU_TRACE as
// the test program found them and not yet read, tracing off.
#pragma once

#include <cstdlib>
#include <string>

#include "portable.h"
#include "usb/backends/selection.h"
#include "usb/trace.h"

namespace slu::test {

class ProcessBackend {
public:
    ProcessBackend() : m_backend(Save("SLU_BACKEND")), m_trace(Save("SLU_TRACE")) {
        portable::UnsetEnv("SLU_BACKEND");
        portable::UnsetEnv("SLU_TRACE");
        Reset();
    }
    ~ProcessBackend() {
        Reset();
        Restore("SLU_BACKEND", m_backend);
        Restore("SLU_TRACE", m_trace);
    }
    ProcessBackend(const ProcessBackend&) = delete;
    ProcessBackend& operator=(const ProcessBackend&) = delete;

    // Forgets every choice: the next call that needs a backend or a trace
    // target reads the environment again.
    static void Reset() {
        ResetBackendSelectionForTests();
        ResetTraceForTests();
    }

private:
    struct Saved {
        bool set;
        std::string value;
    };
    static Saved Save(const char* name) {
        const char* value = std::getenv(name);
        return {value != nullptr, value != nullptr ? value : ""};
    }
    static void Restore(const char* name, const Saved& saved) {
        if (saved.set) {
            portable::SetEnv(name, saved.value.c_str());
        } else {
            portable::UnsetEnv(name);
        }
    }

    Saved m_backend;
    Saved m_trace;
};

}  // namespace slu::test
