// The card calls of slu.proto that came after the first set (current sense,
// a pin card's open-all and DAC1/DAC2/GND relays, registers, the card
// configuration), and the inputs the change stream samples. Each runs as the
// handlers of station.cpp do: a change binds its session, holds the unit's
// lock, checks role, unit and reservations and is recorded; a read binds and
// holds the lock.
#include <cstring>
#include <vector>

#include "station.h"

namespace slud {

namespace {

// Makes the text a change is recorded with: the call's name and the request's fields on one line.
// The session is cleared from a copy first, so that the record does not show it.
template <typename Request>
std::string Asked(const char* call, const Request& request) {
    Request copy = request;
    copy.clear_session();
    return std::string(call) + " " + copy.ShortDebugString();
}

}  // namespace

// A change whose touch is known before the unit's lock is taken, through
// the one path every change of the station takes.
Outcome Station::ChangeCall(const CallContext& context, const char* call, const std::string& session,
                            const std::string& asked, const Touch& touch,
                            const std::function<Outcome(Unit&)>& body) {
    // The resolver only hands over the touch already known and cannot refuse, and the session
    // given to the body is dropped because these bodies do not need it. Both lambdas hold
    // references to this call's arguments, so they must not be kept beyond its return.
    return ChangeResolved(
        context, call, session, asked,
        [&touch](Unit&, Touch* out) {
            *out = touch;
            return Outcome::Ok();
        },
        [&body](Unit& unit, const std::shared_ptr<Session>&) { return body(unit); });
}

namespace {

// What a change of one slot touches: that slot's banks, or with slot 0 (a
// register of the unit itself) the unit.
template <typename Touch>
Touch SlotTouch(int slot) {
    Touch touch;
    // Slot 13 gives a list with just 13; slot 0 sets whole and leaves the list empty. The range is
    // not checked here, so a negative slot goes into the list as it is.
    if (slot == 0) touch.whole = true;
    else touch.slots.push_back(slot);
    return touch;
}

}  // namespace

// The answer is read back from the card after the switch, so it is the channel the library
// reports, not the one asked for. When only the reading fails, the call fails under the getter's
// name although the channel has been set.
Outcome Station::SetCurrentSense(const CallContext& context, const slu::v1::CurrentSenseRequest& request,
                                 slu::v1::CurrentSenseResponse* out) {
    return ChangeCall(context, "SetCurrentSense", request.session(), Asked("SetCurrentSense", request),
                      SlotTouch<Touch>(request.slot()), [&](Unit& unit) {
                          int rc = SetLoadCardCurrentSense(unit.handle, request.slot(), request.channel());
                          if (rc != SLU_OK) return LibraryFailure("SetLoadCardCurrentSense", rc);
                          int channel = 0;
                          rc = GetLoadCardCurrentSense(unit.handle, request.slot(), &channel);
                          if (rc != SLU_OK) return LibraryFailure("GetLoadCardCurrentSense", rc);
                          out->set_channel(channel);
                          return Outcome::Ok();
                      });
}

// The context stays unnamed because ReadUnit takes only the session and the body. The answer is
// filled in only when the library call succeeds.
Outcome Station::GetCurrentSense(const CallContext&, const slu::v1::SlotRequest& request,
                                 slu::v1::CurrentSenseResponse* out) {
    return ReadUnit(request.session(), [&](Unit& unit) {
        int channel = 0;
        int rc = GetLoadCardCurrentSense(unit.handle, request.slot(), &channel);
        if (rc != SLU_OK) return LibraryFailure("GetLoadCardCurrentSense", rc);
        out->set_channel(channel);
        return Outcome::Ok();
    });
}

// The response has nothing to fill in, so success is told by the outcome alone. The touch names
// the slot as a whole, since this call may open any relay of the card.
Outcome Station::PinOpenAll(const CallContext& context, const slu::v1::SlotRequest& request,
                            slu::v1::PinOpenAllResponse*) {
    return ChangeCall(context, "PinOpenAll", request.session(), Asked("PinOpenAll", request),
                      SlotTouch<Touch>(request.slot()), [&](Unit& unit) {
                          // A slot below 0 is passed on as the C API's unsigned slot would be.
                          int rc = PinCardOpenAllRelay(unit.handle, static_cast<unsigned>(request.slot()));
                          if (rc != SLU_OK) return LibraryFailure("PinCardOpenAllRelay", rc);
                          return Outcome::Ok();
                      });
}

namespace {

// Shared by the setter and the getter, so both answer in the same way. It takes no lock itself and
// must be called from a body that runs under the unit's lock.
Outcome ReadDac1Dac2Gnd(SLUUnit* handle, int slot, slu::v1::Dac1Dac2GndResponse* out) {
    SLU_BOOL dac1 = 0, dac2 = 0, gnd = 0;
    int rc = GetPinCardDac1Dac2GndRelay(handle, static_cast<unsigned>(slot), &dac1, &dac2, &gnd);
    if (rc != SLU_OK) return LibraryFailure("GetPinCardDac1Dac2GndRelay", rc);
    // The library's integer booleans are compared with 0, so a value such as 2 also becomes true.
    out->set_dac1(dac1 != 0);
    out->set_dac2(dac2 != 0);
    out->set_gnd(gnd != 0);
    return Outcome::Ok();
}

}  // namespace

// The three relays go to the library in one call, so a client cannot change one without stating
// the other two.
Outcome Station::SetDac1Dac2Gnd(const CallContext& context, const slu::v1::Dac1Dac2GndRequest& request,
                                slu::v1::Dac1Dac2GndResponse* out) {
    return ChangeCall(context, "SetDac1Dac2Gnd", request.session(), Asked("SetDac1Dac2Gnd", request),
                      SlotTouch<Touch>(request.slot()), [&](Unit& unit) {
                          int rc = SetPinCardDac1Dac2GndRelay(unit.handle, static_cast<unsigned>(request.slot()),
                                                              request.dac1(), request.dac2(), request.gnd());
                          if (rc != SLU_OK) return LibraryFailure("SetPinCardDac1Dac2GndRelay", rc);
                          // The reply is read back while the same body still runs, so no other
                          // call that takes the unit's lock can come between the change and the
                          // reading.
                          return ReadDac1Dac2Gnd(unit.handle, request.slot(), out);
                      });
}

Outcome Station::GetDac1Dac2Gnd(const CallContext&, const slu::v1::SlotRequest& request,
                                slu::v1::Dac1Dac2GndResponse* out) {
    return ReadUnit(request.session(),
                    [&](Unit& unit) { return ReadDac1Dac2Gnd(unit.handle, request.slot(), out); });
}

Outcome Station::Peek(const CallContext&, const slu::v1::RegisterRequest& request, slu::v1::RegisterResponse* out) {
    return ReadUnit(request.session(), [&](Unit& unit) {
        int value = 0;
        // The leading colons are needed: inside this class the plain name would find the member
        // Peek, not the C function. Poke and GetCardConfiguration below need them for the same
        // reason.
        int rc = ::Peek(unit.handle, request.slot(), request.reg(), &value);
        if (rc != SLU_OK) return LibraryFailure("Peek", rc);
        out->set_value(value);
        return Outcome::Ok();
    });
}

// Slot 0 addresses the unit's own registers, so the touch then covers the whole unit instead of
// one slot.
Outcome Station::Poke(const CallContext& context, const slu::v1::RegisterRequest& request,
                      slu::v1::RegisterResponse* out) {
    return ChangeCall(context, "Poke", request.session(), Asked("Poke", request), SlotTouch<Touch>(request.slot()),
                      [&](Unit& unit) {
                          int rc = ::Poke(unit.handle, request.slot(), request.reg(), request.value());
                          if (rc != SLU_OK) return LibraryFailure("Poke", rc);
                          // This repeats the value sent, without reading the register again. A
                          // client that wants to know what the hardware holds has to call Peek.
                          out->set_value(request.value());
                          return Outcome::Ok();
                      });
}

// Takes the same path as Peek, with the slot passed on unchecked, so a slot without a card is for
// the library to judge.
Outcome Station::GetCardConfiguration(const CallContext&, const slu::v1::SlotRequest& request,
                                      slu::v1::CardConfigurationResponse* out) {
    return ReadUnit(request.session(), [&](Unit& unit) {
        int value = 0;
        int rc = ::GetCardConfiguration(unit.handle, request.slot(), &value);
        if (rc != SLU_OK) return LibraryFailure("GetCardConfiguration", rc);
        out->set_value(value);
        return Outcome::Ok();
    });
}

namespace {

// Names the C function that CallElement will call for the same arguments. The name goes into the
// record and the failure text, and a null result is how callers detect an unusable function, so a
// new value needs a case in both switches.
const char* ElementCall(slu::v1::ElementFunction function, bool set) {
    switch (function) {
        case slu::v1::ELEMENT_LOAD_SWITCH: return set ? "SetLoadCardSwitch" : "GetLoadCardSwitch";
        case slu::v1::ELEMENT_LOAD_POWER_SWITCH: return set ? "SetLoadCardPowerSwitch" : "GetLoadCardPowerSwitch";
        case slu::v1::ELEMENT_PIN_AUX: return set ? "SetPinCardAuxRelay" : "GetPinCardAuxRelay";
        case slu::v1::ELEMENT_PIN_UUT_TO_INST_BUS:
            return set ? "SetPinCardUutToInstBusRelay" : "GetPinCardUutToInstBusRelay";
        case slu::v1::ELEMENT_PIN_ABUS_TO_ROW: return set ? "SetPinCardABusToRowRelay" : "GetPinCardABusToRowRelay";
        case slu::v1::ELEMENT_PIN_ABUS_TO_INST_BUS:
            return set ? "SetPinCardABusToInstrumentBusRelay" : "GetPinCardABusToInstrumentBusRelay";
        // Covers the values without a case, among them numbers a newer client may send.
        default: return nullptr;
    }
}

// The C function of the request on handle: its result code.
int CallElement(SLUUnit* handle, const slu::v1::ElementRequest& r, bool set, int* state) {
    const int slot = r.slot();
    // The pin card functions take unsigned numbers while the load card functions take signed ones.
    // A slot of -1 becomes 4294967295 with a 32-bit unsigned, far outside the slots of a unit, so
    // the conversion does not turn it into a usable one.
    const unsigned uslot = static_cast<unsigned>(r.slot());
    const unsigned relay = static_cast<unsigned>(r.channel());
    const unsigned bus = static_cast<unsigned>(r.bus());
    // The request's channel serves as the relay number on pin cards, and its bus matters only to
    // the two ABUS functions; the others ignore it. The state pointer is used only when set is
    // false, which is why SetElement may pass null.
    switch (r.function()) {
        case slu::v1::ELEMENT_LOAD_SWITCH:
            return set ? SetLoadCardSwitch(handle, slot, r.channel(), r.state())
                       : GetLoadCardSwitch(handle, slot, r.channel(), state);
        case slu::v1::ELEMENT_LOAD_POWER_SWITCH:
            return set ? SetLoadCardPowerSwitch(handle, slot, r.channel(), r.state())
                       : GetLoadCardPowerSwitch(handle, slot, r.channel(), state);
        case slu::v1::ELEMENT_PIN_AUX:
            return set ? SetPinCardAuxRelay(handle, uslot, relay, r.state())
                       : GetPinCardAuxRelay(handle, uslot, relay, state);
        case slu::v1::ELEMENT_PIN_UUT_TO_INST_BUS:
            return set ? SetPinCardUutToInstBusRelay(handle, uslot, relay, r.state())
                       : GetPinCardUutToInstBusRelay(handle, uslot, relay, state);
        case slu::v1::ELEMENT_PIN_ABUS_TO_ROW:
            return set ? SetPinCardABusToRowRelay(handle, uslot, bus, relay, r.state())
                       : GetPinCardABusToRowRelay(handle, uslot, bus, relay, state);
        case slu::v1::ELEMENT_PIN_ABUS_TO_INST_BUS:
            return set ? SetPinCardABusToInstrumentBusRelay(handle, uslot, bus, relay, r.state())
                       : GetPinCardABusToInstrumentBusRelay(handle, uslot, bus, relay, state);
        // The callers have already refused such values through ElementCall; this keeps the switch
        // complete if the two ever differ.
        default: return SLU_ERR_INVALID_ARGUMENT;
    }
}

// Used before the session is looked up, so a request with a bad function is refused with this
// reason even if its session is not valid either.
Outcome NoSuchFunction() {
    return Refuse(Code::kInvalidArgument, slu::v1::REASON_INVALID_REQUEST,
                  "function must be one of the ELEMENT_ values of ElementFunction");
}

// The callers compare with greater-than, so a request of exactly kMaxEntries entries is still
// taken.
Outcome TooMany(int entries) {
    return Refuse(Code::kInvalidArgument, slu::v1::REASON_TOO_LARGE,
                  std::to_string(entries) + " entries: at most " + std::to_string(kMaxEntries) +
                      " are taken in one call");
}

}  // namespace

// The change is recorded under the name of the C function, not as SetElement: ELEMENT_PIN_AUX
// appears as SetPinCardAuxRelay.
Outcome Station::SetElement(const CallContext& context, const slu::v1::ElementRequest& request,
                            slu::v1::ElementResponse* out) {
    const char* call = ElementCall(request.function(), true);
    if (call == nullptr) return NoSuchFunction();
    return ChangeCall(context, call, request.session(), Asked(call, request), SlotTouch<Touch>(request.slot()),
                      [&](Unit& unit) {
                          int rc = CallElement(unit.handle, request, true, nullptr);
                          if (rc != SLU_OK) return LibraryFailure(call, rc);
                          // The state is the one asked for; unlike SetCurrentSense, this does not
                          // read the hardware back.
                          out->set_state(request.state());
                          return Outcome::Ok();
                      });
}

// Takes the same request type as SetElement, but the state in it is ignored.
Outcome Station::GetElement(const CallContext&, const slu::v1::ElementRequest& request,
                            slu::v1::ElementResponse* out) {
    const char* call = ElementCall(request.function(), false);
    if (call == nullptr) return NoSuchFunction();
    return ReadUnit(request.session(), [&](Unit& unit) {
        int state = 0;
        int rc = CallElement(unit.handle, request, false, &state);
        if (rc != SLU_OK) return LibraryFailure(call, rc);
        out->set_state(state);
        return Outcome::Ok();
    });
}

Outcome Station::SetProtectionBypass(const CallContext& context, const slu::v1::BypassRequest& request,
                                     slu::v1::BypassResponse* out) {
    // Exactly four are required because the body reads r[0] to r[3] without a further check, and a
    // repeated field must not be indexed past its end.
    if (request.relays_size() != 4)
        return Refuse(Code::kInvalidArgument, slu::v1::REASON_INVALID_REQUEST, "relays must hold four states");
    return ChangeCall(context, "SetProtectionBypass", request.session(), Asked("SetProtectionBypass", request),
                      SlotTouch<Touch>(request.slot()), [&](Unit& unit) {
                          const auto& r = request.relays();
                          int rc = SetPinCardProtectionBypassRelay(unit.handle, static_cast<unsigned>(request.slot()),
                                                                   r[0], r[1], r[2], r[3]);
                          if (rc != SLU_OK) return LibraryFailure("SetPinCardProtectionBypassRelay", rc);
                          *out->mutable_relays() = r;
                          return Outcome::Ok();
                      });
}

Outcome Station::GetProtectionBypass(const CallContext&, const slu::v1::SlotRequest& request,
                                     slu::v1::BypassResponse* out) {
    return ReadUnit(request.session(), [&](Unit& unit) {
        // The four states are read in one library call and added in the order the setter takes
        // them, so a reply can be sent back as a request's relays.
        int r[4] = {0, 0, 0, 0};
        int rc = GetPinCardProtectionBypassRelay(unit.handle, static_cast<unsigned>(request.slot()), &r[0], &r[1],
                                                 &r[2], &r[3]);
        if (rc != SLU_OK) return LibraryFailure("GetPinCardProtectionBypassRelay", rc);
        for (int state : r) out->add_relays(state);
        return Outcome::Ok();
    });
}

Outcome Station::SetLoadSwitches(const CallContext& context, const slu::v1::LoadSwitchesRequest& request,
                                 slu::v1::WritesResponse* out) {
    // The size is checked before the entries are copied, so an oversized request costs neither the
    // memory nor the unit's lock.
    if (request.entries_size() > kMaxEntries) return TooMany(request.entries_size());
    // The power flag picks the name here and the function in the body below; the two choices must
    // agree, or the record would name a call that was not made.
    const char* call = request.power() ? "SetLoadCardPowerSwitches" : "SetLoadCardSwitches";
    std::vector<SLULoadSwitchEntry> entries;
    // The entries are converted before the unit's lock is taken. Order and duplicates are kept as
    // sent, and it is left to the library what two entries for one channel mean.
    for (const auto& e : request.entries()) entries.push_back({e.channel(), e.state()});
    return ChangeCall(context, call, request.session(), Asked(call, request), SlotTouch<Touch>(request.slot()),
                      [&](Unit& unit) {
                          int writes = 0;
                          int count = static_cast<int>(entries.size());
                          int rc = request.power()
                                       ? SetLoadCardPowerSwitches(unit.handle, request.slot(), entries.data(), count,
                                                                  &writes)
                                       : SetLoadCardSwitches(unit.handle, request.slot(), entries.data(), count,
                                                             &writes);
                          // Stored before the result is checked, so out also holds the count the
                          // library gave for a batch that failed.
                          out->set_writes(writes);
                          if (rc != SLU_OK) return LibraryFailure(call, rc);
                          return Outcome::Ok();
                      });
}

// Works as SetLoadSwitches does, with one library function for all groups, so a single request may
// mix relays of several groups on the same card.
Outcome Station::SetPinRelays(const CallContext& context, const slu::v1::PinRelaysRequest& request,
                              slu::v1::WritesResponse* out) {
    if (request.entries_size() > kMaxEntries) return TooMany(request.entries_size());
    std::vector<SLUPinRelayEntry> entries;
    // Bus and relay are converted to unsigned as in CallElement, so negative numbers become very
    // large ones; the group is passed on without a check.
    for (const auto& e : request.entries())
        entries.push_back({e.group(), static_cast<unsigned>(e.bus()), static_cast<unsigned>(e.relay()), e.close()});
    return ChangeCall(context, "SetPinCardRelays", request.session(), Asked("SetPinCardRelays", request),
                      SlotTouch<Touch>(request.slot()), [&](Unit& unit) {
                          int writes = 0;
                          int rc = SetPinCardRelays(unit.handle, static_cast<unsigned>(request.slot()), entries.data(),
                                                    static_cast<int>(entries.size()), &writes);
                          out->set_writes(writes);
                          if (rc != SLU_OK) return LibraryFailure("SetPinCardRelays", rc);
                          return Outcome::Ok();
                      });
}

// Compares module indexes, not positions in the list: with units 2 and 5, Serves(5) is true and
// Serves(1) is false. It takes no unit's lock, since it reads only the index.
bool Station::Serves(int index) const {
    for (const auto& unit : m_units)
        if (unit->index == index) return true;
    return false;
}

// Works without a session and answers only true or false: false means an index that is not served,
// a unit that is not ready or a failed reading. In each of these cases out is left untouched.
bool Station::SampleInputs(int index, slu::v1::ReadInputsResponse* out) {
    for (auto& unit : m_units) {
        if (unit->index != index) continue;
        // Taken before Ready and held over the three readings, so no call that also takes this
        // lock can change the unit between them.
        std::lock_guard<std::mutex> lock(unit->mutex);
        if (!Ready(*unit).ok()) return false;
        int status = 0, fixture = 0, input = 0;
        // The first reading that fails skips the rest, and out is filled only after all three
        // succeeded, so a sample is never a mixture of new values and zeros.
        if (GetSLUStatus(unit->handle, &status) != SLU_OK || GetSLUFixtureID(unit->handle, &fixture) != SLU_OK ||
            GetDigitalInput(unit->handle, &input) != SLU_OK)
            return false;
        out->set_status(status);
        out->set_fixture_id(fixture);
        out->set_digital_input(input);
        return true;
    }
    return false;
}

// A unit that cannot be sampled is passed over and the others still get their turn. SampleInputs
// has released the unit's lock by the time the feed is called, so a slow feed does not hold up
// calls to that unit.
void Station::SampleAll() {
    for (auto& unit : m_units) {
        slu::v1::ReadInputsResponse inputs;
        if (SampleInputs(unit->index, &inputs)) m_feed.Inputs(unit->index, inputs);
    }
}

}  // namespace slud
