// The station file's names through the station: resolve, set and read by
// name, routes, and the dry runs. Each named change is one batch of the
// library's, checked against the reservations by the slots of the elements
// its name stands for, found under the unit's lock before anything is sent.
#include <algorithm>

#include "station.h"
#include "station_util.h"

namespace slud {

namespace {

// The elements a name stands for, with their states as last set; rc of ResolveName.
int Resolve(SLUUnit* handle, const std::string& name, std::vector<SLUBankEntry>* entries) {
    // The first call passes no buffer and capacity 0, so it only yields the number of elements;
    // the second fills a buffer of that size. The :: picks the library's C function, not the
    // Station method of the same name.
    int count = 0;
    int rc = ::ResolveName(handle, name.c_str(), nullptr, 0, &count);
    if (rc != SLU_OK) return rc;
    entries->assign(static_cast<size_t>(std::max(count, 0)), SLUBankEntry{0, 0, 0, 0});
    // A name that resolves to nothing is a success with an empty list, so callers must not take
    // SLU_OK to mean at least one element.
    if (count == 0) return SLU_OK;
    int again = 0;
    rc = ::ResolveName(handle, name.c_str(), entries->data(), count, &again);
    // The second call reports its own count, and the list keeps the smaller of the two. With 4
    // counted first and 3 reported now, the unfilled fourth entry is dropped; with 5 reported,
    // only the 4 that had room are kept.
    entries->resize(static_cast<size_t>(std::min(again, count)));
    return rc;
}

// What a named change touches: the slots of the name's elements.
Outcome NameTouch(SLUUnit* handle, const std::string& name, std::vector<int>* slots) {
    // Slots already in the list are kept and each slot is added once, then the whole is sorted:
    // elements in slots 5, 3 and 5 give {5, 3}, then {3, 5}. If the name does not resolve, the
    // list is left as it was and the library's failure is returned in place of slots.
    std::vector<SLUBankEntry> entries;
    int rc = Resolve(handle, name, &entries);
    if (rc != SLU_OK) return LibraryFailure("ResolveName", rc);
    for (const SLUBankEntry& e : entries)
        if (std::find(slots->begin(), slots->end(), e.slot) == slots->end()) slots->push_back(e.slot);
    std::sort(slots->begin(), slots->end());
    return Outcome::Ok();
}

}  // namespace

// Read only: goes through ReadUnit and changes no element. The states returned are those the
// library reports for the name, turned from int to bool, where anything but 0 is on.
Outcome Station::ResolveName(const CallContext&, const slu::v1::NameRequest& request,
                             slu::v1::ResolveNameResponse* out) {
    // Refuses an empty name, one over 256 bytes, or one with a byte outside 0x20..0x7e, before the
    // session or the unit is looked at.
    Outcome outcome = CheckName(request.name(), "a name");
    if (!outcome.ok()) return outcome;
    return ReadUnit(request.session(), [&](Unit& unit) {
        std::vector<SLUBankEntry> entries;
        int rc = Resolve(unit.handle, request.name(), &entries);
        if (rc != SLU_OK) return LibraryFailure("ResolveName", rc);
        for (const SLUBankEntry& e : entries) {
            auto* entry = out->add_entries();
            entry->set_slot(e.slot);
            entry->set_bank(e.bank);
            entry->set_element(e.element);
            entry->set_state(e.state != 0);
        }
        return Outcome::Ok();
    });
}

// Checks the name and the bypass first, then hands ChangeResolved two steps: one finds the slots
// the name touches, the other makes the library call. Both capture the request, the response and
// the bypass list by reference, so they must not be kept beyond this call. ChangeResolved also
// gets the audit text and a note of the rules lifted.
Outcome Station::SetNamed(const CallContext& context, const slu::v1::SetNamedRequest& request,
                          slu::v1::NamedWritesResponse* out) {
    Outcome outcome = CheckName(request.name(), "a name");
    if (!outcome.ok()) return outcome;
    std::string bypass;
    // Joins the rules with commas, so "a" and "b" become "a,b". No rules leave the string empty,
    // which later selects the plain call and an empty note.
    outcome = BypassList(request.bypass(), &bypass);
    if (!outcome.ok()) return outcome;
    return ChangeResolved(
        context, "SetNamed", request.session(), AuditText("SetNamed", request),
        [&](Unit& unit, Touch* touch) { return NameTouch(unit.handle, request.name(), &touch->slots); },
        [&](Unit& unit, const std::shared_ptr<Session>&) {
            int writes = 0;
            int state = request.state() ? 1 : 0;
            int rc = bypass.empty()
                         ? ::SetNamed(unit.handle, request.name().c_str(), state, &writes)
                         : ::SetNamedBypass(unit.handle, request.name().c_str(), state, bypass.c_str(), &writes);
            // Set before rc is checked, so that the count the library stored is in the response
            // even when the call failed; it is 0 if the library stored none.
            out->set_writes(writes);
            // Names the function that was really called, by the same test on bypass as the call
            // above; the two must stay in step.
            if (rc != SLU_OK) return LibraryFailure(bypass.empty() ? "SetNamed" : "SetNamedBypass", rc);
            return Outcome::Ok();
        },
        BypassNote(bypass));
}

Outcome Station::GetNamed(const CallContext&, const slu::v1::NameRequest& request, slu::v1::GetNamedResponse* out) {
    Outcome outcome = CheckName(request.name(), "a name");
    if (!outcome.ok()) return outcome;
    return ReadUnit(request.session(), [&](Unit& unit) {
        int on = 0;
        int count = 0;
        // The :: is needed: inside this method a plain GetNamed would find the Station member. The
        // response is filled only after SLU_OK.
        int rc = ::GetNamed(unit.handle, request.name().c_str(), &on, &count);
        if (rc != SLU_OK) return LibraryFailure("GetNamed", rc);
        out->set_on(on);
        out->set_count(count);
        return Outcome::Ok();
    });
}

// The answer is the Outcome alone, so the response stays unnamed and empty. It takes SetNamed's
// request but goes through ReadUnit, without a slot list or audit text.
Outcome Station::CanSetNamed(const CallContext&, const slu::v1::SetNamedRequest& request, slu::v1::CanSetResponse*) {
    Outcome outcome = CheckName(request.name(), "a name");
    if (!outcome.ok()) return outcome;
    // The request type is shared with SetNamed and so carries a bypass. It is refused, not
    // ignored: the library's dry run is given no rules to lift, and its answer would not be about
    // the call the client described.
    if (request.bypass_size() > 0)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_INVALID_REQUEST,
                      "a dry run lifts no rule: leave bypass empty");
    return ReadUnit(request.session(), [&](Unit& unit) {
        int rc = ::CanSetNamed(unit.handle, request.name().c_str(), request.state() ? 1 : 0);
        if (rc != SLU_OK) return LibraryFailure("CanSetNamed", rc);
        return Outcome::Ok();
    });
}

// A route is resolved like any other name, so its slots come from NameTouch. Unlike SetNamed there
// is no bypass, and therefore no note for the audit.
Outcome Station::ConnectRoute(const CallContext& context, const slu::v1::RouteRequest& request,
                              slu::v1::NamedWritesResponse* out) {
    Outcome outcome = CheckName(request.route(), "a route");
    if (!outcome.ok()) return outcome;
    return ChangeResolved(
        context, "ConnectRoute", request.session(), AuditText("ConnectRoute", request),
        [&](Unit& unit, Touch* touch) { return NameTouch(unit.handle, request.route(), &touch->slots); },
        [&](Unit& unit, const std::shared_ptr<Session>&) {
            int writes = 0;
            int rc = ::ConnectRoute(unit.handle, request.route().c_str(), &writes);
            out->set_writes(writes);
            if (rc != SLU_OK) return LibraryFailure("ConnectRoute", rc);
            return Outcome::Ok();
        });
}

// Mirrors ConnectRoute, with the same slots for the same route; only the library call and the
// names in the audit text and failure differ.
Outcome Station::DisconnectRoute(const CallContext& context, const slu::v1::RouteRequest& request,
                                 slu::v1::NamedWritesResponse* out) {
    Outcome outcome = CheckName(request.route(), "a route");
    if (!outcome.ok()) return outcome;
    return ChangeResolved(
        context, "DisconnectRoute", request.session(), AuditText("DisconnectRoute", request),
        [&](Unit& unit, Touch* touch) { return NameTouch(unit.handle, request.route(), &touch->slots); },
        [&](Unit& unit, const std::shared_ptr<Session>&) {
            int writes = 0;
            int rc = ::DisconnectRoute(unit.handle, request.route().c_str(), &writes);
            out->set_writes(writes);
            if (rc != SLU_OK) return LibraryFailure("DisconnectRoute", rc);
            return Outcome::Ok();
        });
}

Outcome Station::CanSetBankElements(const CallContext&, const slu::v1::BankElementsRequest& request,
                                    slu::v1::CanSetResponse*) {
    // Checked before the entries are copied, so an oversized request costs no allocation here.
    if (request.entries_size() > kMaxEntries)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_TOO_LARGE,
                      std::to_string(request.entries_size()) + " entries: at most " + std::to_string(kMaxEntries) +
                          " are taken in one call");
    if (request.bypass_size() > 0)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_INVALID_REQUEST,
                      "a dry run lifts no rule: leave bypass empty");
    std::vector<SLUBankEntry> entries;
    // Copied before ReadUnit, outside the work done on the unit. The braces follow SLUBankEntry's
    // field order: slot, bank, element, state. Slot, bank and element numbers are not checked here
    // but left to the library, and an empty request reaches it with a count of 0.
    for (const auto& e : request.entries()) entries.push_back({e.slot(), e.bank(), e.element(), e.state() ? 1 : 0});
    return ReadUnit(request.session(), [&](Unit& unit) {
        int rc = ::CanSetBankElements(unit.handle, entries.data(), static_cast<int>(entries.size()));
        if (rc != SLU_OK) return LibraryFailure("CanSetBankElements", rc);
        return Outcome::Ok();
    });
}

}  // namespace slud
