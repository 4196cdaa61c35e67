// The station file: the chassis a station expects, names for the elements
// of its cards, the rules every write must obey, named states and the rated
// life of each card model. A file is read and checked whole, against the
// library's own card rows, when it is chosen; what is kept is a compiled,
// read-only form that the units opened afterwards share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace slu {

constexpr int kStationSlots = 21;

// One element of a bank of a slot's card, and where it sits in the card's
// registers.
struct StationElement {
    int slot;
    int bank;
    int element;
    std::uint8_t reg;
    std::uint8_t bit;
};

// Bits of one register of one slot.
struct RegisterMask {
    std::uint8_t slot;
    std::uint8_t reg;
    std::uint8_t mask;
};

enum class RuleKind {
    kExclusive,        // at most max of the elements on together
    kNever,            // no element of one side on while one of the other side is
    kLimit,            // at most max elements of one card on
    kBreakBeforeMake,  // as kNever, and a change from break to make opens the breaks first
};

struct StationRule {
    std::string name;
    RuleKind kind = RuleKind::kExclusive;
    int max = 1;
    int slot = 0;  // kLimit
    int line = 0;
    // The element indices of each side (kExclusive and kLimit: side A only),
    // and the same as register masks for the checks.
    std::vector<int> sideA, sideB;
    std::vector<RegisterMask> masksA, masksB;
};

enum class NameKind { kElement, kGroup, kRoute };

struct StationName {
    NameKind kind = NameKind::kElement;
    std::vector<int> elements;
};

struct StationState {
    std::string name;
    std::vector<int> on;  // every other element is off
};

class CStation {
public:
    std::string m_path;
    std::string m_unitModel;       // "R1900A"; "" for any
    int m_address = -1;            // -1 for any
    std::string m_slots[kStationSlots];  // card model, "" for an empty slot, "any" for any card
    std::string m_stop;            // the state a service puts a unit in when its reservation lapses

    std::vector<StationElement> m_elements;
    std::map<std::string, StationName> m_names;  // names, groups and routes
    std::vector<StationRule> m_rules;
    std::vector<StationState> m_states;  // "safe" first
    std::map<std::string, double> m_life;  // rated cycles per card model

    // The rules that hold an element of a slot's register, each with the
    // register's bits it holds: index slot * 256 + reg.
    struct RuleBits {
        int rule;
        std::uint8_t mask;   // both sides
        std::uint8_t maskA;  // of side A
        std::uint8_t maskB;  // of side B
    };
    std::vector<std::vector<RuleBits>> m_rulesOfRegister;

    int FindRule(const std::string& name) const;
    const StationState* FindState(const std::string& name) const;
    // "3/switch/5", or the element's name where one names it alone.
    std::string ElementText(int element) const;
    // The element at a slot's register bit, or -1.
    int ElementAt(int slot, int reg, int bit) const;
    // "sim:R1900A@0,1=R2401A,..." for a simulated chassis of the file's.
    std::string SimulatorString() const;

    std::unordered_map<int, int> m_elementAt;  // slot * 2048 + reg * 8 + bit
    std::unordered_map<int, std::string> m_elementName;
};

// Reads and compiles a station file. Null with *error = "PATH:LINE:COLUMN:
// what is wrong" (or "PATH: what is wrong" where no place fits).
std::shared_ptr<const CStation> LoadStation(const std::string& path, std::string* error) noexcept;
// The same for a file's text; path only names it in the messages.
std::shared_ptr<const CStation> ParseStation(std::string_view text, const std::string& path,
                                             std::string* error) noexcept;

// The card models the library drives, by their short names ("R2401A").
std::string KnownCardModels();

}  // namespace slu
