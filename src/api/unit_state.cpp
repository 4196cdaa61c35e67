// A unit's read-backs as one record, and the take-over of a unit with a
// record kept from the process that drove it before.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "api/api_support.h"
#include "unit/card_factory.h"
#include "unit/dac_code.h"
#include "usb/quickusb.h"

using namespace slu;

namespace {

// GetUnitState and LoadState each keep an array of this many pointers on the stack, so the limit
// bounds their stack use as well.
static_assert(SLU_CARD_STATE_BYTES <= 64, "a card's state is kept in a fixed record");

// "card ID 11 (R4620A)", "no card", "a card that could not be read".
void CardText(int cardId, char* out, std::size_t size) {
    // This test stands before the one for negative IDs, so an empty slot reads as "no card"
    // whatever sign kNoCardId has.
    if (cardId == kNoCardId) {
        std::snprintf(out, size, "no card");
        return;
    }
    if (cardId < 0) {
        std::snprintf(out, size, "a card whose ID could not be read");
        return;
    }
    int kind = kNoCardKind;
    // The card object is built just to take its description for the sentence, and is dropped on
    // return. A null card and an empty short name both end in the "does not drive" text.
    std::unique_ptr<CSLUSlotInterface> card = CreateCard(cardId, &kind);
    char name[24] = "";
    if (card) ShortName(card->m_description.c_str(), name, sizeof name);
    if (name[0] != '\0') {
        std::snprintf(out, size, "card ID %d (%s)", cardId, name);
    } else {
        std::snprintf(out, size, "card ID %d (a card the library does not drive)", cardId);
    }
}

// The size must match exactly, so a record laid out shorter or longer than this SLUUnitState is
// refused. The caller has to set state->size before GetUnitState too, since the check guards the
// writes that follow it.
int CheckSize(const SLUUnitState* state) {
    if (state->size != static_cast<int>(sizeof(SLUUnitState))) {
        SetErrorDetail("state->size is %d; set it to sizeof(SLUUnitState), %d", state->size,
                       static_cast<int>(sizeof(SLUUnitState)));
        return kInvalidArgument;
    }
    return kOk;
}

// The fields that a take-over gives the library, each within its range.
int CheckFields(const SLUUnitState& state) {
    auto refuse = [](const char* field, long long value, const char* range) {
        SetErrorDetail("state->%s is %s, outside %s", field, NumberText(value).text, range);
        return static_cast<int>(kInvalidArgument);
    };
    if (state.digitalOutput < 0 || state.digitalOutput > 0xFF) return refuse("digitalOutput", state.digitalOutput, "0..255");
    if (state.openDrainOutput < 0 || state.openDrainOutput > 0xFF) {
        return refuse("openDrainOutput", state.openDrainOutput, "0..255");
    }
    for (int i = 0; i < 2; ++i) {
        const char* code = i == 0 ? "dacCode[0]" : "dacCode[1]";
        // Only the high parts are compared, because the low part of a non-negative code lies in
        // 0..255 anyway. 16383 has the high part 63 and passes; 16384 has 64 and is refused. The
        // sign is tested first, so no negative number is shifted.
        if (state.dacCode[i] < 0 || (state.dacCode[i] >> 8) > (kDacMaxCode >> 8)) {
            return refuse(code, state.dacCode[i], "0..16383 (high part 0..63 times 256, plus the low part)");
        }
        double volts = state.dacVolts[i];
        // Written as a negated "in range" so that NaN, which fails both comparisons, is refused
        // too.
        if (!(volts >= kDacMinVolts && volts <= kDacMaxVolts)) {
            SetErrorDetail("state->dacVolts[%d] is %g, outside -16..16", i, volts);
            return kInvalidArgument;
        }
    }
    // Only the limit can be checked here, as the cards are not known until the unit is scanned.
    // LoadState compares each count with the slot's card.
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        int bytes = state.slots[slot - 1].bytes;
        if (bytes < 0 || bytes > SLU_CARD_STATE_BYTES) {
            SetErrorDetail("state->slots[%d].bytes (slot %d) is %d, outside 0..%d", slot - 1, slot, bytes,
                           SLU_CARD_STATE_BYTES);
            return kInvalidArgument;
        }
    }
    return kOk;
}

// Whether the unit found is the one state recorded; the sentence names what
// differs first.
int CompareChassis(const CSLUDevice& device, const SLUUnitState& state) {
    if (device.m_modelCode != state.modelCode) {
        SetErrorDetail("the unit reports model code %d; the state recorded model code %d", int(device.m_modelCode),
                       state.modelCode);
        return kChassisChanged;
    }
    if (device.m_unitAddress != state.unitAddress) {
        SetErrorDetail("the unit answers at unit address %d; the state recorded unit address %d",
                       int(device.m_unitAddress), state.unitAddress);
        return kChassisChanged;
    }
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        int found = device.ScannedCardId(slot);
        int recorded = state.slots[slot - 1].cardId;
        // Equal values pass whatever they stand for, so a slot that was empty both times is no
        // difference.
        if (found == recorded) continue;
        char now[64];
        char then[64];
        CardText(found, now, sizeof now);
        CardText(recorded, then, sizeof then);
        SetErrorDetail("slot %d holds %s; the state recorded %s", slot, now, then);
        return kChassisChanged;
    }
    return kOk;
}

// Gives each card the read-backs state recorded for it, and the unit its
// outputs and DAC records.
int LoadState(CSLUDevice& device, const SLUUnitState& state) {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const SLUSlotState& recorded = state.slots[slot - 1];
        CSLUSlotInterface* card = device.Card(slot);
        std::uint8_t* bytes[SLU_CARD_STATE_BYTES] = {};
        // A slot without a card counts as 0 bytes, so its record must say 0 too, which is what
        // GetUnitState leaves there.
        int count = card != nullptr ? card->StateBytes(bytes, SLU_CARD_STATE_BYTES) : 0;
        // A count above the capacity would send the copy loop below past the end of the array, so
        // it is refused first.
        if (count > SLU_CARD_STATE_BYTES) return kInternal;
        // A mismatch can turn up after earlier slots were loaded. ResumeSLU then destroys the
        // handle, so a half-loaded device is not handed to the caller.
        if (count != recorded.bytes) {
            SetErrorDetail("state->slots[%d].bytes (slot %d) is %d; the slot's card keeps %d", slot - 1, slot,
                           recorded.bytes, count);
            return kInvalidArgument;
        }
        // Bytes are matched by position alone: shadow[i] goes where the i-th pointer of StateBytes
        // points. The order in which a card lists its bytes is therefore part of the record's
        // format, and changing it would misplace values of states already kept.
        for (int i = 0; i < count; ++i) *bytes[i] = recorded.shadow[i];
    }
    // CheckFields has held both values to 0..255, so the casts drop no bits. These lines set the
    // library's records; they do not write the outputs.
    device.m_digitalOutput = static_cast<std::uint8_t>(state.digitalOutput);
    device.m_openDrainOutput = static_cast<std::uint8_t>(state.openDrainOutput);
    for (int i = 0; i < 2; ++i) {
        // Undoes the highCode * 256 + lowCode of GetUnitState: 16383 splits into 63 and 255, and
        // 63 * 256 + 255 is 16383 again. The volts are taken as recorded, not worked out from the
        // code.
        device.m_dac[i].highCode = state.dacCode[i] >> 8;
        device.m_dac[i].lowCode = state.dacCode[i] & 0xFF;
        device.m_dac[i].volts = state.dacVolts[i];
    }
    return kOk;
}

}  // namespace

SLU_API int SLU_CALL GetUnitState(SLUUnit* unit, SLUUnitState* state) {
    return Guarded("GetUnitState", [&] {
        return WithControl(unit, [&](CSLUDevice& device) {
            // Tested inside the body, so a refusal of the handle is reported before a null state.
            if (state == nullptr) return RefuseNull("state");
            int rc = CheckSize(state);
            if (rc != kOk) return rc;
            // Clears everything after size, which relies on size being the first member. Slots
            // without a card thus keep bytes at 0, and shadow bytes past a card's count stay 0.
            std::memset(reinterpret_cast<char*>(state) + sizeof state->size, 0, sizeof *state - sizeof state->size);
            state->modelCode = device.m_modelCode;
            state->unitAddress = device.m_unitAddress;
            state->digitalOutput = device.m_digitalOutput;
            state->openDrainOutput = device.m_openDrainOutput;
            for (int i = 0; i < 2; ++i) {
                state->dacCode[i] = device.m_dac[i].highCode * 256 + device.m_dac[i].lowCode;
                state->dacVolts[i] = device.m_dac[i].volts;
            }
            for (int slot = 1; slot <= kSlotCount; ++slot) {
                SLUSlotState& out = state->slots[slot - 1];
                // The ID is recorded before the test for a card, because CompareChassis compares
                // it for slots without a usable card as well.
                out.cardId = device.ScannedCardId(slot);
                CSLUSlotInterface* card = device.Card(slot);
                if (card == nullptr) continue;
                std::uint8_t* bytes[SLU_CARD_STATE_BYTES] = {};
                int count = card->StateBytes(bytes, SLU_CARD_STATE_BYTES);
                if (count > SLU_CARD_STATE_BYTES) return static_cast<int>(kInternal);
                out.bytes = count;
                for (int i = 0; i < count; ++i) out.shadow[i] = *bytes[i];
            }
            return static_cast<int>(kOk);
        });
    });
}

// Checks the record, attaches to the unit, compares the two and then loads the recorded values
// into the new handle. The caller gets the handle and the unit address only when every step
// worked; on a later failure *unit is null and *unitAddress is left as it was.
SLU_API int SLU_CALL ResumeSLU(SLUUnit** unit, int deviceIndex, int* unitAddress, const SLUUnitState* state) {
    return Guarded("ResumeSLU", [&] {
        if (unit == nullptr) return RefuseNull("unit");
        *unit = nullptr;
        if (unitAddress == nullptr) return RefuseNull("unitAddress");
        if (state == nullptr) return RefuseNull("state");
        // The size comes first, since the fields may be read only once the layout is known to
        // match. Both checks run before the module is opened.
        int rc = CheckSize(state);
        if (rc == kOk) rc = CheckFields(*state);
        if (rc != kOk) return rc;
        if (!CSLUDevice::DeviceIndexFits(deviceIndex)) {
            SetErrorDetail("device index %d is outside -999..9999: no module QUSB-%d is opened", deviceIndex,
                           deviceIndex);
            return static_cast<int>(kNoModule);
        }
        SLUUnit* handle = nullptr;
        int found = -1;
        {
            // The lock lives only in this block, so it is gone before DestroyHandle runs below.
            // The handle is kept in the outer variable for that purpose.
            CHandleLock lock;
            rc = CHandleLock::Create(deviceIndex, HandleUse::kControl, &lock);
            if (rc == kModuleInUse) {
                SetErrorDetail("QUSB-%d is already controlled by a live InitSLU handle of this process", deviceIndex);
            }
            // No handle has been taken from the lock at this point, so there is none to destroy.
            if (rc != kOk) return rc;
            handle = lock.Handle();
            CSLUDevice& device = lock.Device();
            // Only reads: the unit is found and its slots scanned as for an
            // attach, and nothing is written to the module or the unit.
            rc = device.Attach(deviceIndex, &found);
            if (rc == static_cast<int>(kQuickUsbNoModule)) {
                SetErrorDetail("no module QUSB-%d: the USB driver failed the take-over with its code %d (no such module)",
                               deviceIndex, rc);
            } else if (rc != kOk) {
                char what[48];
                std::snprintf(what, sizeof what, "the take-over of QUSB-%d", deviceIndex);
                if (!SetDriverDetail(rc, what)) SetErrorDetail("%s: %s", what, SLUErrorText(rc));
            }
            // The comparison must come before the load, because recorded bytes have a meaning only
            // for the same card in the same slot.
            if (rc == kOk) rc = CompareChassis(device, *state);
            if (rc == kOk) rc = LoadState(device, *state);
        }
        if (rc != kOk) {
            // The sentence set first stands: the take-over's, not the close's.
            DestroyHandle(handle);
            return rc;
        }
        *unit = handle;
        *unitAddress = found;
        return static_cast<int>(kOk);
    });
}
