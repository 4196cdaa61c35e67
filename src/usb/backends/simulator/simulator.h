// A register-level simulation of switch/load units and their cards, behind
// the same driver table as the real USB modules.
//
// Each simulated unit sits behind its own module, QUSB-0, QUSB-1, ... It
// decodes the command frames as the hardware does: a frame whose address
// bits name another unit finds nobody (a read answers 0xFF); slot 0 is the
// unit's own registers; slots 1..21 hold cards or read 0xFF when empty. The
// registers here are the hardware truth that the library's shadows can be
// checked against. Registers that the hardware makes write-only (outputs,
// switches, relays, the DAC codes) read 0xFF through a frame; GetRegister
// shows what they hold. A unit reset (a non-zero write to unit register 10)
// returns every card to its power-on state; the outputs keep what they drive.
//
// The driver table is a set of plain functions, so the chassis is one per
// process; a mutex guards it, and the driver's last error is kept per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usb/backends/simulator/sim_models.h"
#include "usb/quickusb.h"

namespace slu::sim {

constexpr int kSlotCount = 21;
constexpr int kRegisterCount = 256;
// A slot whose card ID register reads this is empty.
constexpr int kEmptySlot = 0xFF;
constexpr int kMaxUnits = 32;

// Codes the simulated driver reports through GetLastError.
constexpr unsigned long kErrorNoModule = kQuickUsbNoModule;  // no such module, or none at all
constexpr unsigned long kErrorBadHandle = 4;                 // the handle is not open
constexpr unsigned long kErrorBadArgument = 5;               // null pointer, wrong length, small buffer

struct UnitConfig {
    int modelCode = 30;
    int address = 0;
    int cards[kSlotCount];  // card ID of slots 1..21; kEmptySlot for none
    UnitConfig();
};

// The unit of the default chassis: an R1900A at address 0 with one card of
// each model of the simulator, in the order of their IDs, from slot 1 on
// (slots 1..14 today), the other slots empty.
UnitConfig DefaultUnit();

// Replaces the chassis: one module per unit, every register at its power-on
// value, every handle closed, every module setting and injected fault gone.
// An empty list leaves no module.
void Configure(const std::vector<UnitConfig>& units);
// The same with the hardware kept in the file at path (none when empty): a
// file that holds a chassis is taken as it stands, whatever units say (the
// hardware is what it is); an empty or new one is given units at power-on.
// False, with the chassis in use left as it was, when the file cannot be
// opened, read or written, or holds something else; *reason says which.
bool Configure(const std::vector<UnitConfig>& units, const std::string& path, std::string* reason);
// The file that holds the chassis; empty when the chassis is the process's own.
std::string ChassisFile();

// The driver table of the simulated modules.
const QuickUsbApi& SimulatedQuickUsb();

int ModuleCount();

// A register as the hardware holds it: slot 0 is the unit, 1..21 the cards
// (an empty slot, or a slot the unit lacks, reads 0xFF). 0, kNoModule for a
// module that does not exist, kBadSlot outside 0..21, kInvalidArgument for a
// register outside 0..255 or a null value.
int GetRegister(int module, int slot, int reg, int* value);
// Sets a register as the hardware would hold it, for what the library cannot
// write: the unit's inputs (fixture ID, digital input, status), a card's
// ready and status bits. Writing a card ID to register 0 of a slot puts a
// card at its power-on state there; 0xFF takes it out. The other registers of
// an empty slot give kNotSupported.
int SetRegister(int module, int slot, int reg, int value);
// The last value written to a module setting; kInvalidArgument if none was.
int ModuleSetting(int module, int setting, int* value);
// Open handles on a module.
int OpenHandles(int module);

// One bank of switches or relays of a card as the hardware holds it: element
// n is bit n - 1 + bitOffset of the registers from firstRegister on.
struct BankView {
    const char* name;  // the library's bank name ("switch", "abus2-row", ...)
    int elements;
    int firstRegister;
    int bitOffset;
    std::uint8_t state[kMaxBankElements];  // state[n - 1]: 1 when element n is on or closed
};

// The banks of switches and relays of the card in slot 1..21, in register
// order; the card's value registers (sense, status, control) are not banks.
// An empty slot, a slot the unit lacks and a card of no model have none.
// 0, kNoModule for a module that does not exist, kBadSlot outside 1..21.
int GetBanks(int module, int slot, std::vector<BankView>* banks);

// The hardware view as text. module -1: every module and what each slot
// holds; slot -1: one module with its settings; slot 0..21: that slot's
// registers, decoded by bank. 0 or the codes of GetRegister.
int Describe(int module, int slot, std::string* text);

// Injected driver failures.
// kShortRead is no failure: the read succeeds with a reply of only `code`
// bytes (0..7).
enum class Call { kFind, kOpen, kClose, kSetting, kWrite, kRead, kShortRead };
// find, open, close, setting, write, read.
bool CallFromName(const char* name, Call* call);

struct Fault {
    Call call = Call::kWrite;
    int slot = -1;           // write and read only: just frames for this slot (-1: any)
    int reg = -1;            // write and read only: just frames for this register (-1: any)
    unsigned long code = 0;  // the last-error code of the failed call; kShortRead: the reply's length
    int after = 0;           // matching calls that succeed first
    int times = 1;           // matching calls that fail then; -1: every one
};
// Adds a failure rule: the first rule that matches a call and still has
// failures left decides; a read matches by the frame it answers. 0, or
// kInvalidArgument for a rule that cannot match as given.
int AddFault(const Fault& fault);
void ClearFaults();

}  // namespace slu::sim
