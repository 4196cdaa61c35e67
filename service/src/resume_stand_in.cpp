// slud's stand-in for the take-over calls, for a library without them: built
// from the public calls only. The shadow bytes are the bank elements packed
// bit by bit in GetSlotBanks order. Unlike the library's ResumeSLU, the
// stand-in brings the unit up (InitSLU) after comparing the card IDs and
// writes the recorded read-backs back to it.
#include <cstring>
#include <string>
#include <vector>

#include "unit_state.h"

namespace {

// Why the last ResumeSLU of this thread found a different unit. One text per thread, so units
// resumed in parallel do not overwrite each other's.
thread_local std::string t_detail;

// Every element of every bank of a slot, in GetSlotBanks order.
int SlotEntries(SLUUnit* unit, int slot, std::vector<SLUBankEntry>* entries) {
    // Room for 32 banks; a larger count is cut to that before the loop so that it does not read
    // past the array. Entries carry the bank's index from zero and element numbers from one, and
    // their state starts at 0.
    SLUBankInfo banks[32];
    banks[0].size = sizeof(SLUBankInfo);
    int count = 0;
    int rc = GetSlotBanks(unit, slot, banks, 32, &count);
    if (rc != SLU_OK) return rc;
    if (count > 32) count = 32;
    for (int b = 0; b < count; ++b)
        for (int e = 1; e <= banks[b].elements; ++e) entries->push_back({slot, b, e, 0});
    return SLU_OK;
}

}  // namespace

// Reads the unit into a local copy and hands it over only at the end, so a failed call leaves the
// caller's record as it was. The caller must set state->size to the structure's size beforehand,
// or the call is refused.
int GetUnitState(SLUUnit* unit, SLUUnitState* state) {
    if (unit == nullptr || state == nullptr || state->size != static_cast<int>(sizeof(SLUUnitState)))
        return SLU_ERR_INVALID_ARGUMENT;
    SLUUnitState out;
    std::memset(&out, 0, sizeof out);
    out.size = sizeof out;
    char text[64];
    if (GetSLUInfo(unit, &out.modelCode, text) != SLU_OK) out.modelCode = -1;
    int rc = GetDigitalOutput(unit, &out.digitalOutput);
    if (rc != SLU_OK) return rc;
    rc = GetOpenDrainOutput(unit, &out.openDrainOutput);
    if (rc != SLU_OK) return rc;
    for (int dac = 0; dac < 2; ++dac) {
        if (GetDacVoltage(unit, dac + 1, &out.dacVolts[dac]) != SLU_OK) out.dacVolts[dac] = 0.0;
        // The code is the voltage times 512 with the fraction cut off: 2.5 V gives 1280.
        out.dacCode[dac] = static_cast<int>(out.dacVolts[dac] * 512.0);
    }
    for (int slot = 1; slot <= 21; ++slot) {
        SLUSlotState& s = out.slots[slot - 1];
        char description[64];
        if (!GetSlotCardInfo(unit, slot, &s.cardId, description)) s.cardId = -1;
        std::vector<SLUBankEntry> entries;
        // A slot without readable banks keeps zero shadow bytes from the memset, so ResumeSLU has
        // nothing to write back to it.
        if (SlotEntries(unit, slot, &entries) != SLU_OK || entries.empty()) continue;
        if (entries.size() > SLU_CARD_STATE_BYTES * 8) entries.resize(SLU_CARD_STATE_BYTES * 8);
        rc = GetBankElements(unit, entries.data(), static_cast<int>(entries.size()));
        if (rc != SLU_OK) return rc;
        // Rounds up to whole bytes: 10 elements need (10 + 7) / 8 = 2. The tenth, at index 9, is
        // bit 1 of byte 1.
        s.bytes = static_cast<int>((entries.size() + 7) / 8);
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].state) s.shadow[i / 8] = static_cast<unsigned char>(s.shadow[i / 8] | (1u << (i % 8)));
    }
    std::memcpy(state, &out, sizeof out);
    return SLU_OK;
}

// The pointer is good until this thread's next ResumeSLU changes the text.
const char* StandInDetail(void) { return t_detail.c_str(); }

// Works in two passes: a first handle only compares the model and card IDs with the record, then a
// second one is initialised and written to. The caller gets a handle only if everything up to the
// bank write succeeded; otherwise *unit stays null.
int ResumeSLU(SLUUnit** unit, int deviceIndex, int* unitAddress, const SLUUnitState* state) {
    if (unit == nullptr || unitAddress == nullptr || state == nullptr ||
        state->size != static_cast<int>(sizeof(SLUUnitState)))
        return SLU_ERR_INVALID_ARGUMENT;
    *unit = nullptr;
    SLUUnit* look = nullptr;
    int address = 0;
    int rc = AttachSLU(&look, deviceIndex, &address);
    bool same = rc == SLU_OK;
    int model = -1;
    char text[64];
    t_detail.clear();
    // The model is compared only when it can be read; if it cannot, the card IDs alone decide.
    if (same && GetSLUInfo(look, &model, text) == SLU_OK) same = model == state->modelCode;
    if (rc == SLU_OK && !same)
        t_detail = "the unit's model code is " + std::to_string(model) + ", recorded " + std::to_string(state->modelCode);
    // Stops at the first slot that differs, so the detail names that one. An unreadable slot
    // counts as -1, just as GetUnitState records it, and so matches a slot that was unreadable
    // then too.
    for (int slot = 1; same && slot <= 21; ++slot) {
        int cardId = -1;
        char description[64];
        if (!GetSlotCardInfo(look, slot, &cardId, description)) cardId = -1;
        same = cardId == state->slots[slot - 1].cardId;
        if (!same)
            t_detail = "slot " + std::to_string(slot) + " holds card ID " + std::to_string(cardId) + ", recorded " +
                       std::to_string(state->slots[slot - 1].cardId);
    }
    // The comparing handle is closed on every outcome, before InitSLU opens the same device index
    // again.
    if (look != nullptr) CloseSLU(look);
    if (rc != SLU_OK) return rc;
    if (!same) return SLU_ERR_CHASSIS_CHANGED;

    SLUUnit* handle = nullptr;
    rc = InitSLU(&handle, deviceIndex, &address);
    if (rc != SLU_OK) {
        if (handle != nullptr) CloseSLU(handle);
        return rc;
    }
    SetDigitalOutput(handle, state->digitalOutput);
    SetOpenDrainOutput(handle, state->openDrainOutput);
    for (int dac = 0; dac < 2; ++dac)
        if (state->dacVolts[dac] != 0.0) SetDacVoltage(handle, dac + 1, state->dacVolts[dac]);
    std::vector<SLUBankEntry> all;
    for (int slot = 1; slot <= 21; ++slot) {
        std::vector<SLUBankEntry> entries;
        if (SlotEntries(handle, slot, &entries) != SLU_OK) continue;
        const SLUSlotState& s = state->slots[slot - 1];
        // Bounded by both the elements present now and the recorded bytes. With 10 elements in 2
        // bytes the 6 spare bits are never taken for elements. The order must be that of
        // GetUnitState, since a bit is known by its position alone.
        for (size_t i = 0; i < entries.size() && i < static_cast<size_t>(s.bytes) * 8; ++i) {
            entries[i].state = (s.shadow[i / 8] >> (i % 8)) & 1;
            all.push_back(entries[i]);
        }
    }
    int writes = 0;
    // The elements of all slots go out in one call. If it fails, the handle is closed here because
    // the caller never receives it.
    rc = SetBankElements(handle, all.data(), static_cast<int>(all.size()), &writes);
    if (rc != SLU_OK) {
        CloseSLU(handle);
        return rc;
    }
    *unit = handle;
    *unitAddress = address;
    return SLU_OK;
}
