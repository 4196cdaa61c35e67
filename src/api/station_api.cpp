// The station file's functions: choosing it, names, rules lifted by name,
// named states and the element counts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_support.h"
#include "api/bank_entries.h"
#include "station/station_choice.h"
#include "usb/trace.h"

using namespace slu;

namespace {

// Callers come here once text is null or size is below 1, so a text that is not null means the
// size is at fault.
int RefuseText(char* text, int size, const char* what) {
    if (text == nullptr) return RefuseNull(what);
    SetErrorDetail("size %d: the text needs room for its terminator at least", size);
    return static_cast<int>(kInvalidArgument);
}

int NoStation() {
    SetErrorDetail("no station file is in use (SLUSetStation, SLU_STATION), so there are no names");
    return kUnknownName;
}

// The name's entry in the unit's station file.
int FindName(const CSLUDevice& device, const char* name, const StationName** out) {
    // On kOk, *out points at the entry inside the station's m_names, not at a copy, so it must not
    // outlive that station. On a refusal *out is left as it was.
    if (!device.m_station) return NoStation();
    auto found = device.m_station->m_names.find(name);
    if (found == device.m_station->m_names.end()) {
        SetErrorDetail("no name \"%s\" in the station file %s", name, device.m_station->m_path.c_str());
        return kUnknownName;
    }
    *out = &found->second;
    return kOk;
}

// What the read-back of one element says.
int ReadBack(CSLUDevice& device, int slot, int bank, int element) {
    // 0 means an element read as off, but also one with nothing to read: an empty slot, a bank the
    // card lacks or a bank without a shadow. Callers cannot tell these apart.
    CSLUSlotInterface* card = device.Card(slot);
    if (card == nullptr || bank >= card->Banks().count) return 0;
    const BankRow& row = card->Banks().rows[bank];
    const std::uint8_t* shadow = card->BankShadow(bank);
    if (shadow == nullptr) return 0;
    // Elements count from 1 and bits from 0, and a bank may begin partway into its first byte.
    // Element 6 with bitOffset 4 is bit 9, which is bit 1 of shadow byte 1. Place does the same
    // sum for register numbers, so the two must change together.
    unsigned bit = static_cast<unsigned>(element) - 1u + row.bitOffset;
    return (shadow[bit / 8u] >> (bit % 8u)) & 1u;
}

// name.elements holds indexes into m_elements, so the name must come from this device's station.
// Callers get it through FindName, which also refuses a device without a station, so m_station is
// not tested again here.
std::vector<SLUBankEntry> Entries(CSLUDevice& device, const StationName& name, int state) {
    std::vector<SLUBankEntry> entries;
    entries.reserve(name.elements.size());
    for (int e : name.elements) {
        const StationElement& el = device.m_station->m_elements[static_cast<std::size_t>(e)];
        entries.push_back({el.slot, el.bank, el.element, state});
    }
    return entries;
}

// The rules a bypass argument lifts: "rule" or "rule1,rule2", null or "" for
// none. Each rule lifted is written to the trace.
int Bypass(CSLUDevice& device, const char* bypass, const char* call, std::vector<int>* rules) {
    // A refusal partway through the list leaves the rules found so far in *rules.
    // SetEntriesWithBypass relies on CBypassScope to clear them.
    rules->clear();
    if (bypass == nullptr || bypass[0] == '\0') return kOk;
    if (!device.m_station) {
        SetErrorDetail("bypass \"%s\": no station file is in use, so there are no rules", bypass);
        return kUnknownName;
    }
    std::string list = bypass;
    std::size_t from = 0;
    // The test is <= so that a comma at the end still yields one last, empty name: "a," looks up
    // "a" and then "". Starting substr at exactly size() is allowed and gives an empty string.
    while (from <= list.size()) {
        std::size_t comma = list.find(',', from);
        std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // Spaces around a name are dropped: " r1 " becomes "r1 " and then "r1". For a name of
        // spaces only, the first erase removes everything, and in the second npos + 1 wraps to 0,
        // a valid position in the empty string.
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        int rule = device.m_station->FindRule(name);
        if (rule < 0) {
            SetErrorDetail("bypass: no rule \"%s\" in the station file %s", name.c_str(),
                           device.m_station->m_path.c_str());
            return kUnknownName;
        }
        rules->push_back(rule);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // A separate pass, so that notes are written only once every name is found. A list whose
    // second name is unknown leaves no note for its first.
    for (int rule : *rules) {
        std::string note = std::string("bypass rule \"") + device.m_station->m_rules[static_cast<std::size_t>(rule)].name +
                           "\" of " + device.m_station->m_path + " for " + call;
        TraceNote(note.c_str());
    }
    return kOk;
}

// The rules lifted for the call in progress, and given back after it.
struct CBypassScope {
    explicit CBypassScope(CSLUDevice& d) : device(d) {}
    // Clearing in the destructor covers every way out of the call, early returns and exceptions
    // included, so a lifted rule does not carry over to the next call on this device.
    ~CBypassScope() { device.m_bypass.clear(); }
    CSLUDevice& device;
};

int SetEntriesWithBypass(CSLUDevice& device, const SLUBankEntry* entries, int count, const char* bypass,
                         const char* call, bool dryRun, int* made) {
    // The scope must be in place before Bypass fills m_bypass, since Bypass can fail with part of
    // the list already there. The rules then stay in m_bypass while SetBankEntries runs, and go
    // once its result is known.
    CBypassScope scope(device);
    int rc = Bypass(device, bypass, call, &device.m_bypass);
    if (rc != kOk) return rc;
    return SetBankEntries(device, entries, count, dryRun, made);
}

// SetNamed and its kin: every element of the name to state, in one batch.
int SetName(SLUUnit* unit, const char* name, int state, const char* bypass, const char* call, bool dryRun,
            bool routeOnly, int* writes) {
    // made lives outside the inner lambda so that *writes is set on refusals too: it is 0 if the
    // call stops before the batch, and otherwise what SetBankEntries left in made.
    int made = 0;
    int rc = [&] {
        if (name == nullptr) return RefuseNull(routeOnly ? "route" : "name");
        return WithControl(unit, [&](CSLUDevice& device) {
            const StationName* named = nullptr;
            int found = FindName(device, name, &named);
            if (found != kOk) return found;
            // Routes share one map with the other names, so a name that is no route is found and
            // then refused here, with the same code as an unknown one. Without routeOnly the kind
            // is not looked at, so SetNamed takes routes as well.
            if (routeOnly && named->kind != NameKind::kRoute) {
                SetErrorDetail("\"%s\" is no route of the station file %s ([routes])", name,
                               device.m_station->m_path.c_str());
                return static_cast<int>(kUnknownName);
            }
            // Any nonzero state counts as on: 5 goes into the batch as 1.
            std::vector<SLUBankEntry> entries = Entries(device, *named, state != 0 ? 1 : 0);
            return SetEntriesWithBypass(device, entries.data(), static_cast<int>(entries.size()), bypass, call,
                                        dryRun, &made);
        });
    }();
    if (writes != nullptr) *writes = made;
    return rc;
}

// Every element of every bank of the unit's cards, each with state.
std::vector<SLUBankEntry> EveryElement(CSLUDevice& device, bool readBack) {
    // Slots and elements count from 1 but banks from 0. Empty slots are skipped, so the list
    // covers the cards present at the time of the call. Without readBack every state is 0, the
    // all-off list that RestoreUnitState starts from.
    std::vector<SLUBankEntry> entries;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        CSLUSlotInterface* card = device.Card(slot);
        if (card == nullptr) continue;
        BankList banks = card->Banks();
        for (int b = 0; b < banks.count; ++b) {
            for (std::uint32_t e = 1; e <= banks.rows[b].elements; ++e) {
                int element = static_cast<int>(e);
                entries.push_back({slot, b, element, readBack ? ReadBack(device, slot, b, element) : 0});
            }
        }
    }
    return entries;
}

bool FileState(const CSLUDevice& device, const std::string& name) {
    // "safe" is taken even when no station file is in use, because RestoreUnitState gives that
    // name a meaning of its own.
    return name == "safe" || (device.m_station && device.m_station->FindState(name) != nullptr);
}

// Where an element's bit is in its card's registers.
void Place(const BankRow& row, int element, int* reg, int* bit) {
    // With bitOffset 0, element 12 is at 11: register firstRegister + 1, bit 3. Callers pass the
    // element through CheckBankEntry first, since element 0 would wrap this unsigned sum.
    unsigned at = static_cast<unsigned>(element) - 1u + row.bitOffset;
    *reg = row.firstRegister + static_cast<int>(at / 8u);
    *bit = static_cast<int>(at % 8u);
}

}  // namespace

SLU_API int SLU_CALL SLUSetStation(const char* path) {
    return Guarded("SLUSetStation", [&] {
        std::string error;
        // The choice is made only while no unit handle is open, so this call cannot change the
        // names and rules under a device that is using them.
        int rc = SelectStationWhileNoHandles(path, &error);
        if (rc == kStationFile) SetErrorDetail("%s; the station file in use stays", error.c_str());
        if (rc == kStationInUse) SetErrorDetail("%s: close every unit handle (CloseSLU) first", SLUErrorText(rc));
        return rc;
    });
}

SLU_API int SLU_CALL SLUGetStationInfo(char* text, int size) {
    return Guarded("SLUGetStationInfo", [&] {
        if (text == nullptr || size < 1) return RefuseText(text, size, "text");
        std::shared_ptr<const CStation> station;
        std::string error;
        // Every failure here is returned as kStationFile, with the text left untouched. kOk with a
        // null station is no failure: it means that none is in use, and the text becomes "none".
        if (StationInUse(&station, &error) != kOk) {
            SetErrorDetail("%s", error.c_str());
            return static_cast<int>(kStationFile);
        }
        std::string info = "none";
        if (station) {
            int names = static_cast<int>(station->m_names.size());
            info = station->m_path + ": " + std::to_string(names) + (names == 1 ? " name, " : " names, ") +
                   std::to_string(station->m_rules.size()) + " rules, " + std::to_string(station->m_states.size()) +
                   " states (safe included)" + (station->m_stop.empty() ? "" : "; stop state " + station->m_stop);
        }
        return CopyText(info, text, size);
    });
}

SLU_API int SLU_CALL SLUGetStationStopState(char* name, int size) {
    return Guarded("SLUGetStationStopState", [&] {
        if (name == nullptr || size < 1) return RefuseText(name, size, "name");
        std::shared_ptr<const CStation> station;
        std::string error;
        if (StationInUse(&station, &error) != kOk) {
            SetErrorDetail("%s", error.c_str());
            return static_cast<int>(kStationFile);
        }
        // No station file and a file without a stop state both give an empty name with the same
        // result. SLUGetStationInfo tells them apart.
        return CopyText(station ? station->m_stop : std::string(), name, size);
    });
}

SLU_API int SLU_CALL ResolveName(SLUUnit* unit, const char* name, SLUBankEntry* entries, int capacity, int* count) {
    return Guarded("ResolveName", [&] {
        if (name == nullptr) return RefuseNull("name");
        if (count == nullptr) return RefuseNull("count");
        // A null list with capacity 0 passes, which lets a caller ask for the count first and size
        // its list from it.
        if (capacity < 0 || (capacity > 0 && entries == nullptr)) return RefuseList(entries, capacity);
        return WithControl(unit, [&](CSLUDevice& device) {
            const StationName* named = nullptr;
            int found = FindName(device, name, &named);
            if (found != kOk) return found;
            std::vector<SLUBankEntry> list = Entries(device, *named, 0);
            // Only entries that fit are read back and copied, while count gets the name's full
            // size: 6 elements with capacity 4 fill four entries and report 6. The 0 that Entries
            // put in state is replaced by the read-back.
            for (std::size_t i = 0; i < list.size() && static_cast<int>(i) < capacity; ++i) {
                list[i].state = ReadBack(device, list[i].slot, list[i].bank, list[i].element);
                entries[i] = list[i];
            }
            *count = static_cast<int>(list.size());
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL SetNamed(SLUUnit* unit, const char* name, int state, int* writes) {
    // The null is the bypass, so no rule is lifted, and the two false arguments are dryRun and
    // routeOnly.
    return Guarded("SetNamed", [&] { return SetName(unit, name, state, nullptr, "SetNamed", false, false, writes); });
}

SLU_API int SLU_CALL SetNamedBypass(SLUUnit* unit, const char* name, int state, const char* bypass, int* writes) {
    return Guarded("SetNamedBypass",
                   [&] { return SetName(unit, name, state, bypass, "SetNamedBypass", false, false, writes); });
}

SLU_API int SLU_CALL CanSetNamed(SLUUnit* unit, const char* name, int state) {
    // Takes the same path as SetNamed with dryRun true, so a check added to SetName holds for
    // both. The number of writes is dropped.
    return Guarded("CanSetNamed", [&] { return SetName(unit, name, state, nullptr, "CanSetNamed", true, false, nullptr); });
}

SLU_API int SLU_CALL GetNamed(SLUUnit* unit, const char* name, int* on, int* count) {
    return Guarded("GetNamed", [&] {
        if (name == nullptr) return RefuseNull("name");
        if (on == nullptr) return RefuseNull("on");
        return WithControl(unit, [&](CSLUDevice& device) {
            const StationName* named = nullptr;
            int found = FindName(device, name, &named);
            if (found != kOk) return found;
            // A name can be partly on: with 2 of 3 elements read as on, on is 2 and count is 3. An
            // element without a read-back adds nothing to on, but is still in count.
            int lit = 0;
            for (const SLUBankEntry& e : Entries(device, *named, 0)) lit += ReadBack(device, e.slot, e.bank, e.element);
            *on = lit;
            if (count != nullptr) *count = static_cast<int>(named->elements.size());
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL ConnectRoute(SLUUnit* unit, const char* route, int* writes) {
    return Guarded("ConnectRoute", [&] { return SetName(unit, route, 1, nullptr, "ConnectRoute", false, true, writes); });
}

SLU_API int SLU_CALL DisconnectRoute(SLUUnit* unit, const char* route, int* writes) {
    // Every element of the route is asked to go off, without a look at whether another connected
    // route uses it too.
    return Guarded("DisconnectRoute",
                   [&] { return SetName(unit, route, 0, nullptr, "DisconnectRoute", false, true, writes); });
}

SLU_API int SLU_CALL SetBankElementsBypass(SLUUnit* unit, const SLUBankEntry* entries, int count, const char* bypass,
                                           int* writes) {
    return Guarded("SetBankElementsBypass", [&] {
        return BatchCall(entries, count, writes, [&](int* made) {
            return WithControl(unit, [&](CSLUDevice& device) {
                // These entries carry slot, bank and element numbers, not names, so the call needs
                // a station file only when bypass names a rule.
                return SetEntriesWithBypass(device, entries, count, bypass, "SetBankElementsBypass", false, made);
            });
        });
    });
}

SLU_API int SLU_CALL CanSetBankElements(SLUUnit* unit, const SLUBankEntry* entries, int count) {
    return Guarded("CanSetBankElements", [&] {
        int made = 0;
        if (count < 0 || (entries == nullptr && count > 0)) return RefuseList(entries, count);
        // The result code of the dry run is the whole answer. made is there only because
        // SetBankEntries needs somewhere to count.
        return WithControl(unit, [&](CSLUDevice& device) { return SetBankEntries(device, entries, count, true, &made); });
    });
}

SLU_API int SLU_CALL SaveUnitState(SLUUnit* unit, const char* name) {
    return Guarded("SaveUnitState", [&] {
        if (name == nullptr) return RefuseNull("name");
        return WithControl(unit, [&](CSLUDevice& device) {
            // RestoreUnitState looks in the station file before the saved states, so a state saved
            // under one of the file's names could not be reached again.
            if (name[0] == '\0' || FileState(device, name)) {
                SetErrorDetail("state \"%s\": %s", name,
                               name[0] == '\0' ? "a saved state needs a name"
                                               : "the station file's own states cannot be saved over");
                return static_cast<int>(kInvalidArgument);
            }
            // Saves what the cards read back. An element without a read-back is saved as 0, so a
            // restore asks for it to be off. Saving again under the same name replaces the earlier
            // state.
            device.m_savedStates[name] = EveryElement(device, true);
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL RestoreUnitState(SLUUnit* unit, const char* name, int* writes) {
    return Guarded("RestoreUnitState", [&] {
        int made = 0;
        int rc = [&] {
            if (name == nullptr) return RefuseNull("name");
            return WithControl(unit, [&](CSLUDevice& device) {
                std::vector<SLUBankEntry> entries;
                // "safe" works even without a station file or an entry in it: state is then null
                // and the list stays all off.
                const StationState* state = device.m_station ? device.m_station->FindState(name) : nullptr;
                if (state != nullptr || std::strcmp(name, "safe") == 0) {
                    // A file state lists only the elements that are on, so the batch starts with
                    // every element off and raises the listed ones. With 40 elements and 2 listed,
                    // 38 go in as 0 and 2 as 1, so whatever the state leaves out is switched off.
                    entries = EveryElement(device, false);
                    if (state != nullptr) {
                        for (int e : state->on) {
                            const StationElement& el = device.m_station->m_elements[static_cast<std::size_t>(e)];
                            // Entries are matched by slot, bank and element. A listed element that
                            // no present card has matches nothing and is passed over.
                            for (SLUBankEntry& entry : entries) {
                                if (entry.slot == el.slot && entry.bank == el.bank && entry.element == el.element) {
                                    entry.state = 1;
                                }
                            }
                        }
                    }
                } else {
                    auto saved = device.m_savedStates.find(name);
                    if (saved == device.m_savedStates.end()) {
                        SetErrorDetail("no state \"%s\": neither saved on this handle nor in the station file", name);
                        return static_cast<int>(kUnknownName);
                    }
                    entries = saved->second;
                }
                // No bypass is taken here, so a restore lifts no rules, whether the state was
                // saved or comes from the file.
                return SetBankEntries(device, entries.data(), static_cast<int>(entries.size()), false, &made);
            });
        }();
        if (writes != nullptr) *writes = made;
        return rc;
    });
}

SLU_API int SLU_CALL GetElementCounts(SLUUnit* unit, SLUElementCount* counts, int count) {
    return Guarded("GetElementCounts", [&] {
        if (count < 0 || (counts == nullptr && count > 0)) return RefuseList(counts, count);
        return WithUnit(unit, [&](CSLUDevice& device) {
            // Every entry is checked before any is filled, so one bad entry leaves the whole list
            // as the caller gave it. The second loop calls CheckBankEntry again only to get row,
            // since each entry has already passed.
            for (int i = 0; i < count; ++i) {
                const BankRow* row = nullptr;
                int rc = CheckBankEntry(device, {counts[i].slot, counts[i].bank, counts[i].element, 0}, &row);
                if (rc != kOk) return rc;
            }
            for (int i = 0; i < count; ++i) {
                const BankRow* row = nullptr;
                CheckBankEntry(device, {counts[i].slot, counts[i].bank, counts[i].element, 0}, &row);
                int reg = 0, bit = 0;
                Place(*row, counts[i].element, &reg, &bit);
                // This state is the bit the ledger holds as written, while GetNamed and
                // ResolveName report the read-back, so the two can differ.
                counts[i].state = (device.m_ledger.Written(counts[i].slot, reg) >> bit) & 1;
                counts[i].cycles = static_cast<long long>(device.m_ledger.Cycles(counts[i].slot, reg, bit));
            }
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL SetElementCounts(SLUUnit* unit, const SLUElementCount* counts, int count) {
    return Guarded("SetElementCounts", [&] {
        if (count < 0 || (counts == nullptr && count > 0)) return RefuseList(counts, count);
        return WithControl(unit, [&](CSLUDevice& device) {
            for (int i = 0; i < count; ++i) {
                const BankRow* row = nullptr;
                int rc = CheckBankEntry(device, {counts[i].slot, counts[i].bank, counts[i].element, 0}, &row);
                if (rc != kOk) return rc;
                // Caught before the cast to std::uint64_t below, which would turn -1 into the
                // largest possible count. As this loop ends before the first SetCycles, a refusal
                // here changes no count.
                if (counts[i].cycles < 0) {
                    SetErrorDetail("counts[%d].cycles %s: a count is 0 or more", i,
                                   NumberText(counts[i].cycles).text);
                    return static_cast<int>(kInvalidArgument);
                }
            }
            for (int i = 0; i < count; ++i) {
                const BankRow* row = nullptr;
                CheckBankEntry(device, {counts[i].slot, counts[i].bank, counts[i].element, 0}, &row);
                int reg = 0, bit = 0;
                Place(*row, counts[i].element, &reg, &bit);
                // Only cycles is stored, and the entry's state is ignored. If this stops with
                // kNoMemory, the entries before it have already been given their new counts.
                if (!device.m_ledger.SetCycles(counts[i].slot, reg, bit, static_cast<std::uint64_t>(counts[i].cycles))) {
                    return static_cast<int>(kNoMemory);
                }
            }
            return static_cast<int>(kOk);
        });
    });
}

SLU_API int SLU_CALL GetCardRatedLife(SLUUnit* unit, int slot, double* cycles) {
    return Guarded("GetCardRatedLife", [&] {
        if (cycles == nullptr) return RefuseNull("cycles");
        return WithUnit(unit, [&](CSLUDevice& device) {
            if (slot < 1 || slot > kSlotCount) return RefuseSlot(device, slot);
            // 0 with kOk means that no rated life is known: there is no station file, the slot is
            // empty or the file does not list the card's model.
            double rated = 0;
            const CSLUSlotInterface* card = device.Card(slot);
            if (device.m_station && card != nullptr) {
                char model[24];
                // m_life is looked up by the short model name, so the card's full description has
                // to go through ShortName first.
                ShortName(card->m_description.c_str(), model, sizeof model);
                auto found = device.m_station->m_life.find(model);
                if (found != device.m_station->m_life.end()) rated = found->second;
            }
            *cycles = rated;
            return static_cast<int>(kOk);
        });
    });
}
