// One opened unit: its USB link, its address on the bus, the kind and card
// object of each slot, and the unit-level state.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cards/register_access.h"
#include "cards/slot_interface.h"
#include "usb/usb_session.h"

namespace slu {

constexpr int kSlotCount = 21;
constexpr int kMiniSlotCount = 6;
// The model text of the longest model name, terminator included, fits this.
constexpr int kModelTextSize = 36;
// What a slot without a card answers for its card ID.
constexpr int kNoCardId = 0xFF;

struct SlotEntry {
    std::int32_t kind = kNoCardKind;
};

struct DacChannel {
    std::int32_t firstRegister;
    std::int32_t highCode;
    std::int32_t lowCode;
    double volts;
};

// The code of 0 V, which the unit holds after its reset.
constexpr DacChannel kDac1AtReset = {8, 0x20, 0, 0.0};
constexpr DacChannel kDac2AtReset = {13, 0x20, 0, 0.0};

class CSLUDevice final : public CRegisterAccess {
public:
    explicit CSLUDevice(const QuickUsbApi& usb);
    ~CSLUDevice();
    CSLUDevice(const CSLUDevice&) = delete;
    CSLUDevice& operator=(const CSLUDevice&) = delete;

    // Units take their memory through AllocateUnitBlock, so that tests can
    // have a freed block handed to the next unit on purpose.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // Unit handles in existence, from creation to destruction.
    static int LiveHandles();
    // The module name holds "QUSB-" and at most four characters of the index.
    static bool DeviceIndexFits(int deviceIndex);

    int ReadRegister(int slot, int reg, int* value) override;
    int WriteRegister(int slot, int reg, int value) override;

    int BringUp(int deviceIndex, int* unitAddress);
    // Opens the module and finds the unit as BringUp does, with reads only:
    // no module setting, no reset, no card initialised.
    int Attach(int deviceIndex, int* unitAddress);
    int TearDown();
    // The slot's card ID from the last scan, as m_cardIds holds it.
    int ScannedCardId(int slot) const { return m_cardIds[slot - 1]; }
    int SetupPorts();
    int PulseReset();
    // Reads the model code and writes its text (kModelTextSize bytes).
    int ReadUnitModel(char* text, int* modelCode);
    // The text of a model code, as ReadUnitModel gives it; null for a code
    // the library does not know.
    static const char* ModelText(int modelCode);

    // The card of slot 1..21, or null (no card object, or a slot outside).
    CSLUSlotInterface* Card(int slot) const;
    // The kind recorded for slot 1..21.
    int Kind(int slot) const { return m_slotEntries[slot - 1].kind; }

    CUsbSession m_usb;
    std::int32_t m_deviceIndex = 0;
    std::int32_t m_unitAddress = -1;
    SlotEntry m_slotEntries[kSlotCount];
    // The card ID each slot answered at the last scan: 0xFF for an empty
    // slot (and one the unit lacks), -1 where the read failed.
    std::int32_t m_cardIds[kSlotCount];
    // The library gives the output shadows a start of 0; the unit's outputs
    // are unknown until the first write.
    std::uint8_t m_digitalOutput = 0;
    std::uint8_t m_openDrainOutput = 0;
    DacChannel m_dac[2] = {kDac1AtReset, kDac2AtReset};
    std::unique_ptr<CSLUSlotInterface> m_cards[kSlotCount];
    bool m_isMini = false;
    // The model code the last bring-up read; -1 before one was read.
    std::int32_t m_modelCode = -1;

    // Kept by the handle registry: calls on this handle hold m_callLock;
    // m_references counts the registry's own and those of calls waiting for
    // the lock; m_closed is set, under the lock, once CloseSLU took it.
    std::mutex m_callLock;
    // The value the caller holds for this handle; never one of a handle
    // before it.
    std::uintptr_t m_handle = 0;
    std::atomic<int> m_references{0};
    bool m_closed = false;
    // Opened to control the unit (InitSLU), as against only looking at it.
    bool m_controlling = true;
    // The module this handle was made for, as the registry keeps it: written
    // once and read only under the registry's lock, so that a bring-up
    // running under m_callLock never races a new handle's check.
    std::int32_t m_registeredIndex = 0;
    // Shared by the live handles of one module, and held for each register
    // access, so that a read's request frame and its reply stay together
    // when another handle of the module is called at the same time. Null
    // for a device outside the registry.
    std::shared_ptr<std::mutex> m_wireLock;

private:
    enum class ScanMode { kInitialise, kLookOnly };
    int OpenModule(int deviceIndex);
    int ReadModelAndScan(ScanMode mode);
    int ScanSlots(int lastSlot, ScanMode mode);
    // kNoUnit when no unit answers; a read that failed also leaves its code
    // in *failedRead.
    int ProbeAddress(int* failedRead);
};

}  // namespace slu
