// Named states through the station. A state saved with SaveState is the
// unit's read-back of every element of every bank, kept in the station's
// database per unit, so it outlives slud; restoring it is one SetBankElements
// over all of those elements, which writes only the register bytes that
// differ, across cards, with one settle wait. The station file's states and
// "safe" are the library's (RestoreUnitState), with the same semantics.
#include <toml++/toml.h>

#include <algorithm>

#include "station.h"
#include "station_util.h"

namespace slud {

namespace {

constexpr const char kSafe[] = "safe";

// The [states] of a station file, by name; empty when it has none or cannot be read.
std::vector<std::string> FileStates(const std::string& path) {
    std::vector<std::string> names;
    if (path.empty()) return names;
    try {
        toml::table root = toml::parse_file(path);
        if (const toml::table* states = root["states"].as_table())
            for (const auto& entry : *states) names.emplace_back(entry.first.str());
    } catch (const toml::parse_error&) {
        // The library has refused such a file already; it names no state.
    }
    return names;
}

Outcome Reserved(const std::string& name) {
    return Refuse(Code::kInvalidArgument, slu::v1::REASON_INVALID_REQUEST,
                  "\"" + name + "\" is a state of the station file (or \"safe\"): it cannot be saved over or deleted");
}

}  // namespace

Outcome Station::SaveState(const CallContext& context, const slu::v1::StateRequest& request,
                           slu::v1::SaveStateResponse* out) {
    Outcome outcome = CheckName(request.name(), "a state's name");
    if (!outcome.ok()) return outcome;
    std::vector<std::string> fileStates = FileStates(StationFileInUse(m_options.stationFile));
    if (request.name() == kSafe ||
        std::find(fileStates.begin(), fileStates.end(), request.name()) != fileStates.end())
        return Reserved(request.name());
    // Saving changes no element: no reservation stands in its way.
    return ChangeResolved(
        context, "SaveState", request.session(), AuditText("SaveState", request),
        [](Unit&, Touch*) { return Outcome::Ok(); },
        [&](Unit& unit, const std::shared_ptr<Session>&) {
            std::vector<SLUBankEntry> entries = AllElements(unit.handle);
            int rc = ::GetBankElements(unit.handle, entries.data(), static_cast<int>(entries.size()));
            if (rc != SLU_OK) return LibraryFailure("GetBankElements", rc);
            std::string error = m_store->SaveNamedState(unit.index, request.name(), entries);
            if (!error.empty())
                return Refuse(Code::kInternal, slu::v1::REASON_STORE, "the state was not saved: " + error);
            out->set_elements(static_cast<int>(entries.size()));
            return Outcome::Ok();
        });
}

Outcome Station::RestoreState(const CallContext& context, const slu::v1::StateRequest& request,
                              slu::v1::RestoreStateResponse* out) {
    Outcome outcome = CheckName(request.name(), "a state's name");
    if (!outcome.ok()) return outcome;
    return ChangeResolved(
        context, "RestoreState", request.session(), AuditText("RestoreState", request),
        [](Unit&, Touch* touch) {
            // Every element of every bank: each slot.
            for (int slot = 1; slot <= kUnitSlots; ++slot) touch->slots.push_back(slot);
            return Outcome::Ok();
        },
        [&](Unit& unit, const std::shared_ptr<Session>&) {
            NamedStateRow saved;
            int writes = 0;
            if (m_store->LoadNamedState(unit.index, request.name(), &saved)) {
                out->set_source("station");
                int rc = ::SetBankElements(unit.handle, saved.entries.data(), static_cast<int>(saved.entries.size()),
                                           &writes);
                out->set_writes(writes);
                if (rc != SLU_OK) return LibraryFailure("SetBankElements", rc);
                return Outcome::Ok();
            }
            out->set_source(request.name() == kSafe ? "safe" : "file");
            int rc = ::RestoreUnitState(unit.handle, request.name().c_str(), &writes);
            out->set_writes(writes);
            if (rc != SLU_OK) return LibraryFailure("RestoreUnitState", rc);
            return Outcome::Ok();
        });
}

Outcome Station::ListStates(const CallContext&, const slu::v1::SessionRequest& request,
                            slu::v1::ListStatesResponse* out) {
    return ReadUnit(request.session(), [&](Unit& unit) {
        for (const NamedStateRow& row : m_store->ListNamedStates(unit.index)) {
            auto* state = out->add_states();
            state->set_name(row.name);
            state->set_source("station");
            state->set_saved(row.saved);
            state->set_elements(static_cast<int>(row.entries.size()));
        }
        for (const std::string& name : FileStates(StationFileInUse(m_options.stationFile))) {
            auto* state = out->add_states();
            state->set_name(name);
            state->set_source("file");
        }
        auto* safe = out->add_states();
        safe->set_name(kSafe);
        safe->set_source("safe");
        return Outcome::Ok();
    });
}

Outcome Station::DeleteState(const CallContext& context, const slu::v1::StateRequest& request,
                             slu::v1::DeleteStateResponse*) {
    Outcome outcome = CheckName(request.name(), "a state's name");
    if (!outcome.ok()) return outcome;
    return ChangeResolved(
        context, "DeleteState", request.session(), AuditText("DeleteState", request),
        [](Unit&, Touch*) { return Outcome::Ok(); },
        [&](Unit& unit, const std::shared_ptr<Session>&) {
            std::string error = m_store->DeleteNamedState(unit.index, request.name());
            if (error == "no such state") {
                std::vector<std::string> fileStates = FileStates(StationFileInUse(m_options.stationFile));
                if (request.name() == kSafe ||
                    std::find(fileStates.begin(), fileStates.end(), request.name()) != fileStates.end())
                    return Reserved(request.name());
                return Refuse(Code::kNotFound, slu::v1::REASON_INVALID_REQUEST,
                              "no state \"" + request.name() + "\" was saved on unit " + std::to_string(unit.index));
            }
            if (!error.empty()) return Refuse(Code::kInternal, slu::v1::REASON_STORE, error);
            return Outcome::Ok();
        });
}

}  // namespace slud
