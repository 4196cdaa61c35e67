#include "unit/slu_device.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <cstring>

#include "platform/timing.h"
#include "unit/allocation.h"
#include "unit/card_factory.h"
#include "usb/register_frame.h"

namespace slu {
namespace {

struct ModelName {
    int code;
    const char* text;
};

const ModelName kModels[] = {
    {30, "Quorvex R1900A Switch/Load Unit"},
    {50, "Quorvex R1900B Switch/Load Unit"},
    {40, "Quorvex R1950 Mini Switch/Load Unit"},
    {8, "Quorvex R1950 Mini Switch/Load Unit"},
};
const char kUnknownModelText[] = "Unknowned Device";
constexpr int kMiniModelCode = 40;

// Module settings written at every bring-up, in order; a zero setting marks
// a wait of value milliseconds.
struct PortStep {
    unsigned short setting;
    unsigned short value;
};
const PortStep kSetupPorts[] = {
    {1, 0x0000}, {3, 0x00A2}, {9, 0xFFFF}, {11, 0xFFFF}, {12, 0xFFFF}, {9, 0xFFFE}, {0, 10}, {9, 0xFFFF},
};

constexpr int kMinDeviceIndex = -999;
constexpr int kMaxDeviceIndex = 9999;

}  // namespace

namespace {
std::atomic<int> g_liveHandles{0};
}  // namespace

CSLUDevice::CSLUDevice(const QuickUsbApi& usb) : m_usb(usb) {
    std::fill(std::begin(m_cardIds), std::end(m_cardIds), kNoCardId);
    g_liveHandles.fetch_add(1, std::memory_order_acq_rel);
}

CSLUDevice::~CSLUDevice() { g_liveHandles.fetch_sub(1, std::memory_order_acq_rel); }

void* CSLUDevice::operator new(std::size_t size) {
    void* block = AllocateUnitBlock(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* CSLUDevice::operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateUnitBlock(size); }

void CSLUDevice::operator delete(void* block) noexcept { FreeUnitBlock(block); }

void CSLUDevice::operator delete(void* block, const std::nothrow_t&) noexcept { FreeUnitBlock(block); }

int CSLUDevice::LiveHandles() { return g_liveHandles.load(std::memory_order_acquire); }

bool CSLUDevice::DeviceIndexFits(int deviceIndex) {
    return deviceIndex >= kMinDeviceIndex && deviceIndex <= kMaxDeviceIndex;
}

namespace {

// Holds the module's wire lock, where the handle has one.
std::unique_lock<std::mutex> HoldWire(const std::shared_ptr<std::mutex>& wire) {
    return wire ? std::unique_lock<std::mutex>(*wire) : std::unique_lock<std::mutex>();
}

}  // namespace

int CSLUDevice::ReadRegister(int slot, int reg, int* value) {
    std::unique_lock<std::mutex> wire = HoldWire(m_wireLock);
    RegisterFrame frame = ReadFrame(m_unitAddress, slot, reg);
    if (!m_usb.WriteData(frame.bytes)) return m_usb.LastError();
    std::uint8_t reply[kFrameSize];
    std::memset(reply, 0xFF, sizeof reply);
    unsigned long length = kFrameSize;
    if (!m_usb.ReadData(reply, &length)) return m_usb.LastError();
    // A reply that stops before the value's byte never carried the value:
    // the 0xFF left there would read as an empty slot or a status of 1.
    if (length <= kReplyValueByte) return kShortReply;
    *value = reply[kReplyValueByte];
    return kOk;
}

int CSLUDevice::WriteRegister(int slot, int reg, int value) {
    std::unique_lock<std::mutex> wire = HoldWire(m_wireLock);
    RegisterFrame frame = WriteFrame(m_unitAddress, slot, reg, value);
    if (!m_usb.WriteData(frame.bytes)) return m_usb.LastError();
    return kOk;
}

CSLUSlotInterface* CSLUDevice::Card(int slot) const {
    if (slot < 1 || slot > kSlotCount) return nullptr;
    return m_cards[slot - 1].get();
}

int CSLUDevice::SetupPorts() {
    for (const PortStep& step : kSetupPorts) {
        if (step.setting == 0) {
            CurrentClock().Sleep(step.value);
        } else if (!m_usb.WriteSetting(step.setting, step.value)) {
            return m_usb.LastError();
        }
    }
    return kOk;
}

int CSLUDevice::PulseReset() {
    if (!m_usb.WriteSetting(9, 0xFFFD)) return m_usb.LastError();
    CurrentClock().Sleep(10);
    if (!m_usb.WriteSetting(9, 0xFFFF)) return m_usb.LastError();
    int rc = WriteRegister(0, 10, 1);
    if (rc != kOk) return rc;
    // The unit reset puts both DACs at 0 V: from here on that is what they
    // hold, whatever the rest of the bring-up does. Until it, they keep what
    // they held, and so do their records.
    m_dac[0] = kDac1AtReset;
    m_dac[1] = kDac2AtReset;
    CurrentClock().Sleep(7);
    return WriteRegister(0, 10, 0);
}

const char* CSLUDevice::ModelText(int modelCode) {
    for (const ModelName& model : kModels) {
        if (model.code == modelCode) return model.text;
    }
    return nullptr;
}

int CSLUDevice::ReadUnitModel(char* text, int* modelCode) {
    int value = -1;
    int rc = ReadRegister(0, 0, &value);
    if (rc != kOk) return rc;
    *modelCode = value;
    const char* known = ModelText(value);
    std::strcpy(text, known != nullptr ? known : kUnknownModelText);
    return known != nullptr ? kOk : kUnknownModel;
}

int CSLUDevice::ProbeAddress(int* failedRead) {
    int value = -1;
    for (int address = 0; address < 8; ++address) {
        m_unitAddress = address;
        int rc = ReadRegister(0, 0, &value);
        if (rc != kOk) {
            *failedRead = rc;
            return kNoUnit;
        }
        if (value != 0xFF) return kOk;
    }
    m_unitAddress = -1;
    return kNoUnit;
}

int CSLUDevice::OpenModule(int deviceIndex) {
    m_deviceIndex = deviceIndex;
    if (!DeviceIndexFits(deviceIndex)) return kNoModule;
    char name[16];
    std::snprintf(name, sizeof name, "QUSB-%d", deviceIndex);
    if (!m_usb.OpenModule(name)) return m_usb.LastError();
    return kOk;
}

// The first failure of the bring-up is what the caller hears. A failed
// reset pulse or a card that failed its initialisation does not stop it,
// but after either a card may still hold what it held before (relays
// closed while the read-backs say open), so the caller must know.
int CSLUDevice::BringUp(int deviceIndex, int* unitAddress) {
    int rc = OpenModule(deviceIndex);
    if (rc != kOk) return rc;
    rc = SetupPorts();
    if (rc != kOk) return rc;
    int failedRead = kOk;
    rc = ProbeAddress(&failedRead);
    if (rc != kOk) return rc;
    *unitAddress = m_unitAddress;
    int firstFailure = PulseReset();
    rc = ReadModelAndScan(ScanMode::kInitialise);
    return firstFailure != kOk ? firstFailure : rc;
}

int CSLUDevice::Attach(int deviceIndex, int* unitAddress) {
    int rc = OpenModule(deviceIndex);
    if (rc != kOk) return rc;
    // A module that nobody set up may fail its reads: the caller hears the
    // driver's own code for that, not "no unit".
    int failedRead = kOk;
    rc = ProbeAddress(&failedRead);
    if (rc != kOk) return failedRead != kOk ? failedRead : rc;
    *unitAddress = m_unitAddress;
    return ReadModelAndScan(ScanMode::kLookOnly);
}

int CSLUDevice::ReadModelAndScan(ScanMode mode) {
    std::fill(std::begin(m_cardIds), std::end(m_cardIds), kNoCardId);
    char model[kModelTextSize];
    int modelCode = 0;
    int rc = ReadUnitModel(model, &modelCode);
    if (rc != kOk && rc != kUnknownModel) return rc;
    m_modelCode = modelCode;
    if (rc != kOk) return rc;
    m_isMini = modelCode == kMiniModelCode;

    int firstFailure = kOk;
    int lastSlot = kSlotCount;
    if (m_isMini) {
        lastSlot = kMiniSlotCount;
        // The slots a Mini unit lacks hold placeholders that are never placed.
        for (int slot = kMiniSlotCount + 1; slot <= kSlotCount; ++slot) {
            m_cards[slot - 1] = CreatePlaceholder();
            if (!m_cards[slot - 1] && firstFailure == kOk) firstFailure = kNoMemory;
        }
    }
    rc = ScanSlots(lastSlot, mode);
    return firstFailure != kOk ? firstFailure : rc;
}

// Reads each slot's card ID, creates its card and, unless only looking,
// initialises it. A slot whose read fails keeps no card; the first failure,
// of a read or of a card's initialisation, is what the caller hears.
int CSLUDevice::ScanSlots(int lastSlot, ScanMode mode) {
    int firstFailure = kOk;
    for (int slot = 1; slot <= lastSlot; ++slot) {
        int id = 0xFF;
        int rc = ReadRegister(slot, 0, &id);
        if (rc != kOk) {
            m_cardIds[slot - 1] = -1;
            if (firstFailure == kOk) firstFailure = rc;
            continue;
        }
        m_cardIds[slot - 1] = id;
        int kind = kNoCardKind;
        std::unique_ptr<CSLUSlotInterface> card = CreateCard(id, &kind);
        if (!card) {
            if (firstFailure == kOk) firstFailure = kNoMemory;
            continue;
        }
        if (kind >= 0) m_slotEntries[slot - 1].kind = kind;
        card->m_slot = slot;
        card->m_unit = this;
        m_cards[slot - 1] = std::move(card);
        if (mode == ScanMode::kLookOnly) continue;
        // The placeholder's answer is no failure: it only has nothing to do.
        rc = m_cards[slot - 1]->Initialize();
        if (rc != kOk && rc != kPlaceholder && firstFailure == kOk) firstFailure = rc;
    }
    return firstFailure;
}

int CSLUDevice::TearDown() {
    for (auto& card : m_cards) card.reset();
    // A handle whose index was refused never named a module: nothing to close.
    if (!DeviceIndexFits(m_deviceIndex)) return kOk;
    return m_usb.CloseModule();
}

}  // namespace slu
