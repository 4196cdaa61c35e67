// The simulated chassis through its driver table, as the library's USB link
// sees it, and the backend strings that build it.
#include "usb/backends/simulator/simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "result_code.h"
#include "unit/card_factory.h"
#include "usb/backends/selection.h"
#include "usb/backends/simulator/sim_models.h"
#include "usb/register_frame.h"

namespace slu::test {
namespace {

// The simulator's card tables are written apart from the library's, so the
// two are held against each other: every card the library drives has a
// simulated model of the same family whose name its description carries.
TEST(SimulatedModels, EveryCardTheFactoryDrivesHasASimulatedModelOfItsName) {
    // Indexed by the family number that DescribeCapabilities fills in. Numbers 1 to 3 have a name
    // here and entry 0 is only a placeholder, so the two range assertions below must come before
    // the array is read. A fourth family would need its name added here and the upper bound
    // raised.
    const char* const kFamilies[] = {"", "single-load", "dual-load", "pin matrix"};
    int driven = 0;
    // Walks the IDs 1 to 255 instead of a list of known cards, so a card newly added to the
    // factory is checked without touching this test. ID 255 is also the value that stands for an
    // empty slot.
    for (int id = 1; id <= 255; ++id) {
        int kind = -1;
        std::unique_ptr<CSLUSlotInterface> card = CreateCard(id, &kind);
        ASSERT_NE(card, nullptr);
        // An ID that the factory has no driver for comes back as a CDummyCard, not as null. typeid
        // on the dereferenced pointer gives the dynamic type, so a class derived from CDummyCard
        // would not be skipped. The null assertion has to stay ahead of this dereference.
        if (typeid(*card) == typeid(CDummyCard)) continue;
        SCOPED_TRACE("card ID " + std::to_string(id) + ", " + card->m_description);
        ++driven;
        const sim::CardModel* model = sim::FindCardModel(id);
        ASSERT_NE(model, nullptr) << "no simulated model";
        // Only a substring is asked for, since the description may hold more than the model name.
        EXPECT_NE(card->m_description.find(model->name), std::string::npos) << model->name;
        SLUCardCapabilities caps{};
        card->DescribeCapabilities(&caps);
        ASSERT_GT(caps.family, 0);
        ASSERT_LT(caps.family, 4);
        EXPECT_STREQ(model->family, kFamilies[caps.family]);
    }
    // Guards against an empty pass: if the factory returned a dummy for all IDs, the loop would
    // skip everything and check nothing.
    EXPECT_GT(driven, 0);
}

// The default chassis holds each simulated model once, by the ID its name
// stands for.
TEST(SimulatedModels, DefaultChassisHoldsEachModelOnce) {
    sim::UnitConfig unit = sim::DefaultUnit();
    std::vector<std::string> names;
    int slot = 0;
    // Stops at the first empty slot and leaves its index in slot, which the loop after it needs.
    // That second loop then demands that the remaining slots are empty too, so together they prove
    // that the cards sit without gaps from slot 1.
    for (; slot < sim::kSlotCount && unit.cards[slot] != sim::kEmptySlot; ++slot) {
        const sim::CardModel* model = sim::FindCardModel(unit.cards[slot]);
        ASSERT_NE(model, nullptr) << "slot " << slot + 1;
        // A round trip from ID to model to name and back. It fails if the chassis holds an ID that
        // finds a model but is not the one its name resolves to in a backend string.
        EXPECT_EQ(sim::CardIdFromName(model->name), unit.cards[slot]);
        EXPECT_EQ(std::count(names.begin(), names.end(), model->name), 0) << model->name;
        names.push_back(model->name);
    }
    for (int rest = slot; rest < sim::kSlotCount; ++rest) EXPECT_EQ(unit.cards[rest], sim::kEmptySlot);
    // With no name repeated and the same number of names as models, no model can be missing from
    // the chassis unless a foreign one took its place.
    EXPECT_EQ(names.size(), sim::OneCardOfEachModel().size());
}

// The banks of both tables go by the same names and cover the same bits:
// every bank the library drives is a bank of switches or relays of the
// simulated model, and the simulated model has no other, but for the four
// upper-nibble relays that the library keeps no bank of.
TEST(SimulatedModels, EveryBankTheLibraryListsIsASimulatedBankOfTheSameBits) {
    // Counts bank pairs, not cards. The check at the end fails if no bank was ever compared.
    int compared = 0;
    for (int id = 1; id <= 255; ++id) {
        int kind = -1;
        std::unique_ptr<CSLUSlotInterface> card = CreateCard(id, &kind);
        ASSERT_NE(card, nullptr);
        if (typeid(*card) == typeid(CDummyCard)) continue;
        const sim::CardModel* model = sim::FindCardModel(id);
        ASSERT_NE(model, nullptr) << "card ID " << id;
        SCOPED_TRACE(std::string(model->name) + " (card ID " + std::to_string(id) + ")");
        BankList library = card->Banks();
        ASSERT_GT(library.count, 0);
        // First direction: each bank of the library must exist in the simulated model under the
        // same name, with the same size, first register and bit offset. A difference in any of
        // these would make the two sides disagree about which element a bit stands for.
        for (int i = 0; i < library.count; ++i) {
            const BankRow& row = library.rows[i];
            SCOPED_TRACE(row.name);
            const sim::Bank* found = nullptr;
            for (int b = 0; b < model->bankCount; ++b) {
                if (std::strcmp(model->banks[b].name, row.name) == 0) found = &model->banks[b];
            }
            ASSERT_NE(found, nullptr) << "no simulated bank of the name";
            // A simulated bank may also describe plain value registers. Those have no elements, so
            // a library bank that matched one by name would be an error.
            EXPECT_TRUE(sim::HasElements(*found));
            EXPECT_EQ(sim::ElementCount(*found), static_cast<int>(row.elements));
            EXPECT_EQ(found->firstRegister, row.firstRegister);
            EXPECT_EQ(found->bitOffset, row.bitOffset);
            ++compared;
        }
        // Second direction: a simulated bank with elements that the library does not list fails
        // here. Value registers are passed over, and so is "upper-nibble", which has no
        // counterpart in the library. Without this loop, extra simulated banks would go unnoticed.
        for (int b = 0; b < model->bankCount; ++b) {
            const sim::Bank& bank = model->banks[b];
            if (!sim::HasElements(bank) || std::strcmp(bank.name, "upper-nibble") == 0) continue;
            bool listed = false;
            for (int i = 0; i < library.count; ++i) listed = listed || std::strcmp(library.rows[i].name, bank.name) == 0;
            EXPECT_TRUE(listed) << bank.name << " is not a bank of the library";
        }
    }
    EXPECT_GT(compared, 0);
}

using ::testing::HasSubstr;

// Builds a unit from pairs of slot and card ID, with slots counted from 1 as on the chassis: {5,
// 36} puts ID 36 into cards[4]. Slots that are not named keep the default of UnitConfig. The slot
// is not checked, so it must lie between 1 and kSlotCount. The model codes used in these tests are
// 30 for the R1900A, 50 for the R1900B and 40 for the R1950.
sim::UnitConfig Unit(int model, int address, std::vector<std::pair<int, int>> cards = {}) {
    sim::UnitConfig unit;
    unit.modelCode = model;
    unit.address = address;
    for (const auto& card : cards) unit.cards[card.first - 1] = card.second;
    return unit;
}

// The simulated chassis belongs to the process, not to the fixture, so SetUp installs the default
// unit as module 0 and TearDown leaves no unit behind. A test that needs another chassis calls
// Configure again, and must do so before it opens a handle, because Configure closes the handles
// that are open.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Configure({sim::DefaultUnit()}); }
    void TearDown() override { sim::Configure({}); }

    // Uses EXPECT and not ASSERT because a fatal assertion can only stand in a function that
    // returns void. If the open fails, the test is marked as failed and runs on with whatever
    // handle holds, which starts as null. Handles are not closed here; the next Configure, at the
    // latest in TearDown, closes them.
    void* Open(int module = 0) {
        void* handle = nullptr;
        EXPECT_EQ(api.Open(&handle, ("QUSB-" + std::to_string(module)).c_str()), 1);
        return handle;
    }
    // Returns the driver's own result, 1 or 0, without an expectation, so that tests can also ask
    // for a refusal.
    int WriteFrame(void* handle, int address, int slot, int reg, int value) {
        // The namespace is needed: inside the class the plain name finds this member function,
        // which hides the free function that builds the frame.
        RegisterFrame frame = slu::WriteFrame(address, slot, reg, value);
        return api.WriteData(handle, frame.bytes, kFrameSize);
    }
    // Sends only the request half of a register read. It goes out through WriteData like a write
    // frame, which is why write faults can hit it as well. The reply waits until ReadData fetches
    // it.
    int SendRead(void* handle, int address, int slot, int reg) {
        RegisterFrame frame = ReadFrame(address, slot, reg);
        return api.WriteData(handle, frame.bytes, kFrameSize);
    }
    // A register read as the library makes it: the read frame, then the reply.
    int Read(void* handle, int address, int slot, int reg) {
        EXPECT_EQ(SendRead(handle, address, slot, reg), 1);
        std::uint8_t reply[kFrameSize] = {};
        // Goes in as the room in the buffer and comes back as the number of bytes delivered, so it
        // has to be set again before another read.
        unsigned long length = kFrameSize;
        EXPECT_EQ(api.ReadData(handle, reply, &length), 1);
        return reply[kReplyValueByte];
    }
    // Looks at a register from behind, without a frame or a handle. This is how the tests see
    // write-only registers, for which a read frame gets only 0xFF, and how they prove that a frame
    // did or did not arrive. If the lookup fails, the -1 it starts with cannot be mistaken for a
    // register value.
    int Hardware(int slot, int reg, int module = 0) {
        int value = -1;
        EXPECT_EQ(sim::GetRegister(module, slot, reg, &value), kOk);
        return value;
    }
    unsigned long LastError() {
        // Starts at a number that no test expects, so a GetLastError that wrote nothing would show
        // up in the comparison.
        unsigned long code = 12345;
        api.GetLastError(&code);
        return code;
    }

    // The table of driver functions that the simulator offers. The tests go through it as a caller
    // of the real driver would, and use the sim functions only to set up the chassis and to look
    // inside.
    const QuickUsbApi& api = sim::SimulatedQuickUsb();
};

TEST_F(SimulatorTest, FindModulesNamesOneModulePerUnit) {
    sim::Configure({Unit(30, 0), Unit(50, 1), Unit(40, 2)});
    char names[512];
    // Filled with a visible byte so that the terminating zeros compared below must have been
    // written by the call and were not there by chance.
    std::memset(names, 'x', sizeof names);
    ASSERT_EQ(api.FindModules(names, sizeof names), 1);
    // The names are separated by zeros and the list ends with one more: three names of six
    // characters with their zeros make 21 bytes, and the final zero makes 22. Both strings need
    // the explicit length, since otherwise they would end at the first zero and only "QUSB-0"
    // would be compared.
    EXPECT_EQ(std::string(names, 22), std::string("QUSB-0\0QUSB-1\0QUSB-2\0\0", 22));

    // Ten bytes have room for the first name but not for the second. The call must refuse as a
    // whole instead of returning a shortened list that looks complete.
    EXPECT_EQ(api.FindModules(names, 10), 0) << "the list does not fit";
    EXPECT_EQ(LastError(), sim::kErrorBadArgument);

    sim::Configure({});
    EXPECT_EQ(api.FindModules(names, sizeof names), 0);
    EXPECT_EQ(LastError(), sim::kErrorNoModule);
    // With no module the buffer still becomes an empty list, so a caller that ignores the result
    // does not read the names of the earlier call.
    EXPECT_EQ(names[0], '\0');
}

TEST_F(SimulatorTest, CallsNeedAnOpenHandleOfAnExistingModule) {
    void* handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(api.Open(&handle, "QUSB-1"), 0);
    EXPECT_EQ(LastError(), sim::kErrorNoModule);
    // Module names are matched exactly: "QUSB-00" is not another spelling of "QUSB-0", although
    // the default chassis has that module.
    EXPECT_EQ(api.Open(&handle, "QUSB-00"), 0);

    void* first = Open();
    void* second = Open();
    EXPECT_NE(first, second) << "every open gives a handle of its own";
    EXPECT_EQ(sim::OpenHandles(0), 2);
    // Leaves 1 in the register as a marker. The frames sent through the closed handle and the null
    // handle carry 2 and 3, so the register shows at the end of that block whether either got
    // through.
    EXPECT_EQ(WriteFrame(first, 0, 1, 4, 1), 1);
    ASSERT_EQ(api.Close(first), 1);
    EXPECT_EQ(sim::OpenHandles(0), 1);

    std::uint8_t reply[8];
    unsigned long length = 8;
    EXPECT_EQ(api.Close(first), 0) << "closed twice";
    EXPECT_EQ(LastError(), sim::kErrorBadHandle);
    EXPECT_EQ(WriteFrame(first, 0, 1, 4, 2), 0);
    EXPECT_EQ(LastError(), sim::kErrorBadHandle);
    EXPECT_EQ(api.WriteSetting(first, 9, 0xFFFF), 0);
    EXPECT_EQ(api.ReadData(first, reply, &length), 0);
    EXPECT_EQ(WriteFrame(nullptr, 0, 1, 4, 3), 0);
    EXPECT_EQ(Hardware(1, 4), 1) << "no frame of a closed handle reached the unit";
    EXPECT_EQ(WriteFrame(second, 0, 1, 4, 4), 1);

    // The handle in second was still open and working one line earlier. Configuring the same
    // chassis again makes it invalid, so a handle never carries over to a newly built unit.
    sim::Configure({sim::DefaultUnit()});
    EXPECT_EQ(WriteFrame(second, 0, 1, 4, 5), 0) << "a new chassis closes every handle";
}

TEST_F(SimulatorTest, UnitAnswersOnlyFramesCarryingItsAddress) {
    sim::Configure({Unit(40, 2, {{1, 1}})});
    void* handle = Open();
    // A read that nobody answers still succeeds as a call; only the value 0xFF tells that no unit
    // drove the bus. The unit is at address 2, so addresses 0, 1 and 3 get 0xFF for the unit
    // itself and for the card in slot 1 alike.
    EXPECT_EQ(Read(handle, 0, 0, 0), 0xFF);
    EXPECT_EQ(Read(handle, 1, 0, 0), 0xFF);
    EXPECT_EQ(Read(handle, 2, 0, 0), 40);
    EXPECT_EQ(Read(handle, 3, 1, 0), 0xFF);
    EXPECT_EQ(Read(handle, 2, 1, 0), 1);

    EXPECT_EQ(WriteFrame(handle, 0, 0, 12, 0x55), 1) << "nobody answers, but the module sends it";
    EXPECT_EQ(WriteFrame(handle, 0, 1, 4, 0x55), 1);
    EXPECT_EQ(Hardware(0, 12), 0);
    EXPECT_EQ(Hardware(1, 4), 0);
    EXPECT_EQ(WriteFrame(handle, 2, 0, 12, 0x55), 1);
    EXPECT_EQ(Hardware(0, 12), 0x55);
}

TEST_F(SimulatorTest, UnitRegistersAreThoseOfTheHardware) {
    sim::Configure({Unit(50, 0)});
    // Registers 3 and 4 ignore write frames, as the loop below shows, so their levels have to be
    // set from the hardware side. 0x5A and 0xC3 differ from each other and from 0xFF, so swapped
    // registers or an unanswered read would be noticed.
    ASSERT_EQ(sim::SetRegister(0, 0, 3, 0x5A), kOk);
    ASSERT_EQ(sim::SetRegister(0, 0, 4, 0xC3), kOk);
    void* handle = Open();
    EXPECT_EQ(Read(handle, 0, 0, 0), 50);
    EXPECT_EQ(Read(handle, 0, 0, 2) & 1, 1) << "status bit 0";
    EXPECT_EQ(Read(handle, 0, 0, 3), 0x5A);
    EXPECT_EQ(Read(handle, 0, 0, 4), 0xC3);
    EXPECT_EQ(Hardware(0, 8), 0x20) << "the DACs start at the code of 0 V";
    EXPECT_EQ(Hardware(0, 9), 0x00);
    EXPECT_EQ(Hardware(0, 13), 0x20);
    EXPECT_EQ(Hardware(0, 14), 0x00);

    // The inputs ignore writes; the outputs and DAC registers keep them, but
    // are write-only: a read frame gets the floating bus.
    for (int reg : {0, 2, 3, 4}) {
        SCOPED_TRACE("input register " + std::to_string(reg));
        int before = Hardware(0, reg);
        EXPECT_EQ(WriteFrame(handle, 0, 0, reg, 0x77), 1);
        EXPECT_EQ(Read(handle, 0, 0, reg), before);
    }
    // The value depends on the register, from 0x38 for register 8 to 0x3E for register 14, so a
    // write that landed in a neighbour would be found. None of these equals the power-on values
    // 0x20 and 0x00. Register 10 is left out because writing it resets the unit, which has a test
    // of its own.
    for (int reg : {8, 9, 11, 12, 13, 14}) {
        SCOPED_TRACE("output register " + std::to_string(reg));
        EXPECT_EQ(WriteFrame(handle, 0, 0, reg, 0x30 + reg), 1);
        EXPECT_EQ(Read(handle, 0, 0, reg), 0xFF);
        EXPECT_EQ(Hardware(0, reg), 0x30 + reg);
    }
}

TEST_F(SimulatorTest, UnitResetRestoresDacsAndCardsButKeepsOutputs) {
    void* handle = Open();
    // Puts one common value, unlike the DACs' power-on codes, into the DAC registers 8, 9, 13 and
    // 14 and the outputs 11 and 12. After the reset the first four must be back at 0x20 and 0x00
    // while the outputs still hold 0x3C.
    for (int reg : {8, 9, 11, 12, 13, 14}) WriteFrame(handle, 0, 0, reg, 0x3C);
    WriteFrame(handle, 0, 1, 4, 0x14);
    WriteFrame(handle, 0, 8, 2, 0x21);

    // Writing 1 to register 10 performs the reset, and the register then keeps the 1 until 0 is
    // written. The reset clears what the cards were told but does not take them out: the card in
    // slot 1 still gives its ID and its ready bit.
    EXPECT_EQ(WriteFrame(handle, 0, 0, 10, 1), 1);
    EXPECT_EQ(Hardware(0, 10), 1);
    EXPECT_EQ(Hardware(0, 8), 0x20);
    EXPECT_EQ(Hardware(0, 9), 0x00);
    EXPECT_EQ(Hardware(0, 13), 0x20);
    EXPECT_EQ(Hardware(0, 14), 0x00);
    EXPECT_EQ(Hardware(0, 11), 0x3C);
    EXPECT_EQ(Hardware(0, 12), 0x3C);
    EXPECT_EQ(Hardware(1, 4), 0);
    EXPECT_EQ(Hardware(8, 2), 0);
    EXPECT_EQ(Hardware(1, 0), 1) << "the card is still there";
    EXPECT_EQ(Hardware(1, 1), 1);
    EXPECT_EQ(WriteFrame(handle, 0, 0, 10, 0), 1);
    EXPECT_EQ(Hardware(0, 10), 0);
}

TEST_F(SimulatorTest, EveryCardAnswersItsIdAndReadyBit) {
    struct Case {
        int slot;
        int id;
        int ready;
    };
    // The default chassis, in the order of the card factory.
    const Case cases[] = {{1, 1, 0x01},   {2, 2, 0x01},   {3, 3, 0x01},   {4, 4, 0x01},  {5, 5, 0x80},
                          {6, 6, 0x80},   {7, 7, 0x80},   {8, 10, 0x01},  {9, 11, 0x01}, {10, 24, 0x01},
                          {11, 25, 0x01}, {12, 32, 0x01}, {13, 67, 0x01}, {14, 71, 0x01}};
    // The ready bit is not in the same place on all cards: the three M-series cards in slots 5 to
    // 7 show 0x80 and the others here 0x01. A wait for readiness therefore has to know the card.
    void* handle = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        EXPECT_EQ(Read(handle, 0, c.slot, 0), c.id);
        EXPECT_EQ(Read(handle, 0, c.slot, 1), c.ready);
    }
    for (int slot = 15; slot <= 21; ++slot) {
        SCOPED_TRACE("empty slot " + std::to_string(slot));
        // A write to an empty slot is sent without an error but is kept nowhere, so register 4
        // still reads as the floating bus afterwards.
        EXPECT_EQ(WriteFrame(handle, 0, slot, 4, 0x12), 1);
        for (int reg : {0, 1, 4}) EXPECT_EQ(Read(handle, 0, slot, reg), 0xFF);
    }
    EXPECT_EQ(Read(handle, 0, 22, 0), 0xFF) << "no slot 22";

    // The other IDs of the 40-pin and 64-pin cards, and an ID no model has.
    sim::Configure({Unit(30, 0, {{1, 66}, {2, 70}, {3, 36}})});
    // A fresh handle is needed because the Configure above closed the first one.
    handle = Open();
    for (int slot : {1, 2, 3}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(Read(handle, 0, slot, 0), slot == 1 ? 66 : slot == 2 ? 70 : 36);
        // ID 36 belongs to no model, yet the card answers its ID and reports ready. A caller can
        // thus meet a card that is present and working but unknown to it.
        EXPECT_EQ(Read(handle, 0, slot, 1), 0x01);
    }
}

TEST_F(SimulatorTest, CardsKeepWhatIsWrittenExceptTheirIdAndReady) {
    void* handle = Open();
    for (int slot = 1; slot <= 14; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        int id = Hardware(slot, 0);
        int ready = Hardware(slot, 1);
        EXPECT_EQ(WriteFrame(handle, 0, slot, 4, 0x14), 1);
        EXPECT_EQ(WriteFrame(handle, 0, slot, 45, 0x81), 1);
        // 9 is not the ID of any card in the default chassis, and 0x00 differs from both ready
        // values, so a card that wrongly accepted either write would be caught by the last two
        // reads.
        EXPECT_EQ(WriteFrame(handle, 0, slot, 0, 0x09), 1);
        EXPECT_EQ(WriteFrame(handle, 0, slot, 1, 0x00), 1);
        EXPECT_EQ(Hardware(slot, 4), 0x14);
        EXPECT_EQ(Hardware(slot, 45), 0x81);
        // Register 4 is the second status register of the M5522A and M5523A
        // (slots 5 and 6); elsewhere it is write-only.
        EXPECT_EQ(Read(handle, 0, slot, 4), slot == 5 || slot == 6 ? 0x14 : 0xFF);
        EXPECT_EQ(Read(handle, 0, slot, 45), 0xFF);
        EXPECT_EQ(Read(handle, 0, slot, 0), id);
        EXPECT_EQ(Read(handle, 0, slot, 1), ready);
    }
}

TEST_F(SimulatorTest, PinCardRegister2AnswersReadModifyWrite) {
    void* handle = Open();
    // Initialise, then close DAC1 and GND the way the library does it.
    EXPECT_EQ(WriteFrame(handle, 0, 8, 2, 0x21), 1);
    // The library changes single relays in this register by reading it, setting bits and writing
    // it back, so it must read back, unlike most card registers. Here 0x21 with 0x06 added gives
    // 0x27. If the read gave 0xFF instead, the write back would close relays nobody asked for.
    int value = Read(handle, 0, 8, 2);
    EXPECT_EQ(value, 0x21);
    EXPECT_EQ(WriteFrame(handle, 0, 8, 2, value | 0x06), 1);
    EXPECT_EQ(Read(handle, 0, 8, 2), 0x27);
}

TEST_F(SimulatorTest, PinCardsOpenEveryRelayOn0x20ToRegister2) {
    struct Case {
        int id;
        int lastRelayRegister;
    };
    // The second number is the last register that holds relays of that card, so 0x20 must clear
    // registers 4 up to it. For ID 10 these are 4 to 35, and register 36 must keep its 0xFF.
    const Case cases[] = {{10, 35}, {11, 25}, {66, 45}, {67, 45}, {70, 45}, {71, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE("card ID " + std::to_string(c.id));
        sim::Configure({Unit(30, 0, {{4, c.id}})});
        void* handle = Open();
        // Sets all bits from register 3 to 60, which goes past the last relay register of any card
        // in the table, so the untouched register after the range is also known to hold 0xFF.
        for (int reg = 3; reg <= 60; ++reg) WriteFrame(handle, 0, 4, reg, 0xFF);
        WriteFrame(handle, 0, 4, 2, 0x21);
        EXPECT_EQ(Hardware(4, 9), 0xFF) << "0x21 initialises, it opens nothing";
        // Bits 1 to 3 are GND, DAC1 and DAC2, so 0x2E closes all three. Without this step the
        // check that 0x20 opens them would prove nothing.
        WriteFrame(handle, 0, 4, 2, 0x2E);

        EXPECT_EQ(WriteFrame(handle, 0, 4, 2, 0x20), 1);
        EXPECT_EQ(Hardware(4, 2), 0x20) << "GND, DAC1 and DAC2 open too";
        EXPECT_EQ(Hardware(4, 3), 0xFF) << "register 3 holds no relay";
        for (int reg = 4; reg <= c.lastRelayRegister; ++reg) EXPECT_EQ(Hardware(4, reg), 0) << "register " << reg;
        EXPECT_EQ(Hardware(4, c.lastRelayRegister + 1), 0xFF) << "no relay register past the last";
    }
}

TEST_F(SimulatorTest, LowResistanceCardsClearLoadsAndPowerOn0xFFToRegister2) {
    struct Case {
        int id;
        bool clears;
    };
    // IDs 5 and 6 clear their loads and power on this command; the other cards must not. ID 7 is
    // there because it belongs to the same series but does not have the command. ID 10 shows that
    // a pin card opens its relays on the exact value 0x20 and not on any value containing that
    // bit, since 0xFF contains it as well.
    const Case cases[] = {{5, true}, {6, true}, {7, false}, {1, false}, {10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("card ID " + std::to_string(c.id));
        sim::Configure({Unit(30, 0, {{2, c.id}})});
        void* handle = Open();
        for (int reg = 3; reg <= 25; ++reg) WriteFrame(handle, 0, 2, reg, 0xAA);
        EXPECT_EQ(WriteFrame(handle, 0, 2, 2, 0xFF), 1);
        for (int reg = 3; reg <= 25; ++reg) {
            // Only registers 6 to 20 are cleared. Registers 3 to 5 below and 21 to 25 above must
            // keep 0xAA, which pins down both ends of the range.
            bool cleared = c.clears && reg >= 6 && reg <= 20;
            EXPECT_EQ(Hardware(2, reg), cleared ? 0 : 0xAA) << "register " << reg;
        }
    }
}

TEST_F(SimulatorTest, ModuleSettingsWrittenAreKept) {
    void* handle = Open();
    int value = -1;
    EXPECT_EQ(sim::ModuleSetting(0, 9, &value), kInvalidArgument) << "never written";
    // Setting 9 is written twice with different values, so the check below proves that the last
    // write counts. Setting 3 proves that each address has a value of its own.
    EXPECT_EQ(api.WriteSetting(handle, 9, 0xFFFE), 1);
    EXPECT_EQ(api.WriteSetting(handle, 9, 0xFFFF), 1);
    EXPECT_EQ(api.WriteSetting(handle, 3, 0x00A2), 1);
    ASSERT_EQ(sim::ModuleSetting(0, 9, &value), kOk);
    EXPECT_EQ(value, 0xFFFF);
    ASSERT_EQ(sim::ModuleSetting(0, 3, &value), kOk);
    EXPECT_EQ(value, 0x00A2);
    EXPECT_EQ(sim::ModuleSetting(1, 9, &value), kNoModule);
}

TEST_F(SimulatorTest, ReadsAnswerTheLastReadFrame) {
    sim::Configure({Unit(30, 3, {{5, 1}})});
    void* handle = Open();
    std::uint8_t reply[kFrameSize];
    unsigned long length = kFrameSize;
    // A read before any read frame is not an error: it succeeds and gives 0xFF as its value.
    ASSERT_EQ(api.ReadData(handle, reply, &length), 1);
    EXPECT_EQ(reply[kReplyValueByte], 0xFF) << "no read frame yet";

    ASSERT_EQ(SendRead(handle, 3, 5, 0), 1);
    // This write lies between the request and the reply on purpose. The reply below must still be
    // that of the earlier read frame for register 0, so a write must not replace the pending
    // request.
    ASSERT_EQ(WriteFrame(handle, 3, 5, 4, 0x10), 1) << "a write frame asks for no reply";
    length = kFrameSize;
    ASSERT_EQ(api.ReadData(handle, reply, &length), 1);
    // The second byte carries address and slot together: address 3 shifted up by five bits is
    // 0x60, and with slot 5 it becomes 0x65. Then follow the register, 0, and its value, the card
    // ID 1. The rest of the reply is zero.
    const std::uint8_t expected[kFrameSize] = {0x0B, 0x65, 0x00, 0x01, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 8), std::vector<std::uint8_t>(expected, expected + 8));
    EXPECT_EQ(length, kFrameSize);

    // Filled with nines to show where the copy stops: with room for two bytes, the third must
    // still be 9. The read also proves that a reply is not used up by being fetched, as no new
    // read frame was sent.
    std::uint8_t small[kFrameSize] = {9, 9, 9, 9, 9, 9, 9, 9};
    length = 2;
    ASSERT_EQ(api.ReadData(handle, small, &length), 1) << "the same reply again, cut to the room given";
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(small[1], 0x65);
    EXPECT_EQ(small[2], 9);
}

TEST_F(SimulatorTest, MiniUnitHasSixSlots) {
    sim::Configure({Unit(40, 0, {{6, 1}})});
    void* handle = Open();
    EXPECT_EQ(Read(handle, 0, 6, 0), 1);
    // Seen through frames, a slot the unit does not have looks just like an empty one. Only the
    // simulator's own SetRegister tells them apart, with kBadSlot.
    EXPECT_EQ(Read(handle, 0, 7, 0), 0xFF);
    EXPECT_EQ(sim::SetRegister(0, 7, 0, 1), kBadSlot);
}

TEST_F(SimulatorTest, SetRegisterPutsCardsInAndTakesThemOut) {
    void* handle = Open();
    // Writing register 0 from the hardware side changes which card is in the slot, while a frame
    // to the same register is ignored. Any ID puts in a card and 0xFF takes it out again.
    ASSERT_EQ(sim::SetRegister(0, 15, 0, 5), kOk);
    EXPECT_EQ(Read(handle, 0, 15, 0), 5);
    EXPECT_EQ(Read(handle, 0, 15, 1), 0x80) << "a new card is at its power-on state";
    // The hardware side may also change the ready bit, which frames cannot. A test can use this to
    // present a card that is not ready.
    EXPECT_EQ(sim::SetRegister(0, 15, 1, 0x00), kOk) << "not ready";
    EXPECT_EQ(Read(handle, 0, 15, 1), 0x00);
    ASSERT_EQ(sim::SetRegister(0, 15, 0, 0xFF), kOk);
    EXPECT_EQ(Read(handle, 0, 15, 1), 0xFF);
    // With the card gone there is nothing to store the value, so this is refused, whereas a frame
    // to an empty slot is sent without complaint.
    EXPECT_EQ(sim::SetRegister(0, 15, 4, 1), kNotSupported) << "nothing holds it";

    EXPECT_EQ(sim::SetRegister(1, 0, 3, 1), kNoModule);
    EXPECT_EQ(sim::SetRegister(0, 22, 3, 1), kBadSlot);
    EXPECT_EQ(sim::SetRegister(0, -1, 3, 1), kBadSlot);
    EXPECT_EQ(sim::SetRegister(0, 0, 256, 1), kInvalidArgument);
    EXPECT_EQ(sim::SetRegister(0, 0, 3, 256), kInvalidArgument);
    int value = 0;
    EXPECT_EQ(sim::GetRegister(0, 0, -1, &value), kInvalidArgument);
    EXPECT_EQ(sim::GetRegister(0, 0, 0, nullptr), kInvalidArgument);
}

TEST_F(SimulatorTest, HardwareViewDecodesEachBank) {
    sim::Configure({Unit(30, 0, {{1, 10}, {2, 5}, {3, 6}, {4, 67}, {5, 36}})});
    void* handle = Open();
    // In register 2 the value 0x25 has bit 2 set, which is DAC1, but neither bit 1 for GND nor bit
    // 3 for DAC2. The view checked below must therefore show DAC1 alone as closed.
    WriteFrame(handle, 0, 1, 2, 0x25);   // DAC1 closed
    WriteFrame(handle, 0, 1, 9, 0x80);   // aux 32
    WriteFrame(handle, 0, 1, 4, 0x30);   // protection bypass 1 and 2 (upper nibble)
    WriteFrame(handle, 0, 2, 6, 0x01);   // channel 1 load 1
    WriteFrame(handle, 0, 2, 17, 0x80);  // channel 24 load 4
    WriteFrame(handle, 0, 3, 18, 0x02);  // power of channels 3 and 4
    WriteFrame(handle, 0, 4, 4, 0x21);   // protection bypass 1, upper-nibble relay 2
    WriteFrame(handle, 0, 5, 9, 0x81);

    std::string view;
    ASSERT_EQ(sim::Describe(0, 1, &view), kOk);
    EXPECT_THAT(view, HasSubstr("R4620A pin matrix card (ID 10)"));
    EXPECT_THAT(view, HasSubstr("GND open, DAC1 closed, DAC2 open"));
    // The aux bank runs from register 6 to 9 with eight relays in each. Bit 7 of register 9 is
    // thus number 3 * 8 + 7 + 1 = 32.
    EXPECT_THAT(view, HasSubstr("regs 6-9   00 00 00 80  closed: 32"));
    EXPECT_THAT(view, HasSubstr("bypass             reg 4      30  closed: 1 2"));
    ASSERT_EQ(sim::Describe(0, 2, &view), kOk);
    // Each channel has four loads, in order from bit 0 of register 6. Bit 7 of register 17 is
    // position 11 * 8 + 7 = 95 counted from zero; divided by four that is channel 24, load 4.
    EXPECT_THAT(view, HasSubstr("switch             regs 6-17  01 00 00 00 00 00 00 00 00 00 00 80  on: 1.1 24.4"));
    ASSERT_EQ(sim::Describe(0, 3, &view), kOk);
    // One power bit serves two channels, so bit 1 of register 18 is the second pair, channels 3
    // and 4.
    EXPECT_THAT(view, HasSubstr("on: 3+4"));
    ASSERT_EQ(sim::Describe(0, 4, &view), kOk);
    // Both banks share register 4 and show the same 0x21, but each counts its own half: bit 0 is
    // the first relay of the bypass bank and bit 5 the second of the upper nibble. The line end in
    // the expected text makes sure that no further number follows.
    EXPECT_THAT(view, HasSubstr("bypass             reg 4      21  closed: 1\n"));
    EXPECT_THAT(view, HasSubstr("upper-nibble       reg 4      21  closed: 2\n"));
    ASSERT_EQ(sim::Describe(0, 5, &view), kOk);
    EXPECT_THAT(view, HasSubstr("card ID 36 (no model)"));
    // No bank is known for this card, so registers that hold something are listed as plain numbers
    // instead of being dropped from the view.
    EXPECT_THAT(view, HasSubstr("other registers: 9=81"));
    ASSERT_EQ(sim::Describe(0, 21, &view), kOk);
    EXPECT_THAT(view, HasSubstr("slot 21: empty"));

    ASSERT_EQ(sim::Describe(-1, 0, &view), kOk);
    EXPECT_THAT(view, HasSubstr("QUSB-0: R1900A (model 30) at unit address 0, 1 open handle\n"));
    EXPECT_THAT(view, HasSubstr("slot  5: card ID 36 (no model)"));
    EXPECT_EQ(sim::Describe(1, 0, &view), kNoModule);
    EXPECT_EQ(sim::Describe(0, 22, &view), kBadSlot);
}

// The banks of a slot by name, from GetBanks.
std::map<std::string, sim::BankView> BanksByName(int slot, int module = 0) {
    std::vector<sim::BankView> banks;
    EXPECT_EQ(sim::GetBanks(module, slot, &banks), kOk);
    std::map<std::string, sim::BankView> byName;
    for (const sim::BankView& bank : banks) {
        // emplace keeps the first entry and reports false when the name is there already. Without
        // this check a duplicated bank would vanish silently in the map.
        EXPECT_TRUE(byName.emplace(bank.name, bank).second) << bank.name << " twice";
    }
    return byName;
}

// The elements that are on or closed.
std::vector<int> On(const sim::BankView& bank) {
    // Turns the states into element numbers, which count from 1 while the state array counts from
    // 0. The entries after the bank's last element must be zero, so that someone who walks the
    // whole array does not see elements the bank lacks.
    std::vector<int> on;
    for (int n = 1; n <= bank.elements; ++n) {
        if (bank.state[n - 1] != 0) on.push_back(n);
    }
    for (int n = bank.elements; n < sim::kMaxBankElements; ++n) EXPECT_EQ(bank.state[n], 0) << bank.name << " past the end";
    return on;
}

// Each bank's states are the register bits as the card holds them, from the
// bank's first bit: written by frames, the bank's states say so, whatever
// the other bits of the registers hold.
TEST_F(SimulatorTest, BankViewGivesEachElementAsTheRegisterBitsHoldIt) {
    sim::Configure({Unit(30, 0, {{1, 10}, {2, 5}, {3, 6}, {4, 67}, {5, 7}})});
    void* handle = Open();
    WriteFrame(handle, 0, 1, 2, 0x25);   // DAC1: a control bit, in no bank
    WriteFrame(handle, 0, 1, 9, 0x80);   // aux 32
    WriteFrame(handle, 0, 1, 4, 0x3C);   // bypass 1 and 2 in the upper nibble; the lower bits are none of it
    WriteFrame(handle, 0, 1, 27, 0x80);  // uut-instbus 16
    WriteFrame(handle, 0, 2, 6, 0x01);   // channel 1 load 1
    WriteFrame(handle, 0, 2, 17, 0x80);  // channel 24 load 4
    WriteFrame(handle, 0, 2, 3, 0xFF);   // a status register, in no bank
    WriteFrame(handle, 0, 3, 18, 0x02);  // power pair 2: channels 3 and 4
    WriteFrame(handle, 0, 4, 4, 0x21);   // bypass 1, upper-nibble relay 2
    WriteFrame(handle, 0, 4, 45, 0x10);  // abus4-row 37
    WriteFrame(handle, 0, 5, 9, 0x01);   // selector of channel 9

    struct Case {
        int slot;
        const char* bank;
        int elements;
        std::vector<int> on;
    };
    // Numbers follow the bits: 0x10 in register 45 is bit 4 of the fifth register of abus4-row, so
    // 4 * 8 + 4 + 1 = 37, and 0x80 in register 17 is switch 96. Banks with an empty list are there
    // to show that writes to other registers do not leak into them. The 0x3C written to slot 1
    // counts only with its upper half, giving bypass 1 and 2.
    const Case cases[] = {
        {1, "aux", 32, {32}},          {1, "bypass", 4, {1, 2}},      {1, "uut-instbus", 16, {16}},
        {1, "abus1-row", 32, {}},      {2, "switch", 96, {1, 96}},    {2, "power", 24, {}},
        {3, "power", 24, {2}},         {3, "switch", 96, {}},         {4, "bypass", 4, {1}},
        {4, "upper-nibble", 4, {2}},   {4, "abus4-row", 40, {37}},    {4, "uut-instbus", 24, {}},
        {5, "selector", 16, {9}},      {5, "switch", 16, {}},
    };
    // The view is fetched again for each case from the card's registers, so the cases do not
    // depend on their order.
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + " " + c.bank);
        std::map<std::string, sim::BankView> banks = BanksByName(c.slot);
        auto it = banks.find(c.bank);
        ASSERT_NE(it, banks.end());
        EXPECT_EQ(it->second.elements, c.elements);
        EXPECT_EQ(On(it->second), c.on);
    }
    // The value registers are no banks.
    for (const char* value : {"control", "status", "status 1-3", "sense"}) {
        // Both cards are asked because the pin card and the M5522A need not have the same value
        // registers; the sum must be zero for each name.
        EXPECT_EQ(BanksByName(1).count(value) + BanksByName(2).count(value), 0u) << value;
    }
    EXPECT_EQ(BanksByName(1).size(), 11u) << "the R4620A's eleven banks";

    // A unit reset returns every element to off.
    WriteFrame(handle, 0, 0, 10, 1);
    for (int slot = 1; slot <= 5; ++slot) {
        for (const auto& entry : BanksByName(slot)) EXPECT_EQ(On(entry.second), std::vector<int>{}) << entry.first;
    }
}

TEST_F(SimulatorTest, BankViewOfSlotsWithoutAModelIsEmpty) {
    sim::Configure({Unit(30, 0, {{1, 36}, {2, 1}}), Unit(40, 0, {{6, 1}})});
    struct Case {
        const char* what;
        int module;
        int slot;
        int result;
        std::size_t banks;
    };
    const Case cases[] = {
        {"a card of no model", 0, 1, kOk, 0},
        {"a card", 0, 2, kOk, 2},
        {"an empty slot", 0, 21, kOk, 0},
        {"the Mini's last slot", 1, 6, kOk, 2},
        {"a slot the Mini lacks", 1, 7, kOk, 0},
        {"the unit", 0, 0, kBadSlot, 9},
        {"slot 22", 0, 22, kBadSlot, 9},
        {"slot -1", 0, -1, kBadSlot, 9},
        {"no such module", 2, 1, kNoModule, 9},
        {"a negative module", -1, 1, kNoModule, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with nine blank entries, a count no case gives on success. An accepted call must
        // replace them, down to none for an empty slot, while a refused call must leave all nine.
        std::vector<sim::BankView> banks(9);
        // Slot 7 of the six-slot unit is accepted here with no banks, although SetRegister refuses
        // the same slot with kBadSlot. Only slots outside 1 to 21 are refused for banks.
        EXPECT_EQ(sim::GetBanks(c.module, c.slot, &banks), c.result);
        EXPECT_EQ(banks.size(), c.banks) << "a refusal leaves the list alone";
    }
}

// ---- Injected failures ----

// Makes one call of each kind on an open handle; 1 or 0 as the table says.
int MakeCall(sim::Call call, const QuickUsbApi& api, void* handle) {
    // The other handle is separate from the one passed in, so the calls for open and close do not
    // disturb the caller's handle. The frame is a write to slot 1, register 4, at address 0, which
    // suits the default chassis.
    char names[512];
    void* other = nullptr;
    std::uint8_t frame[8] = {0x0A, 0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint8_t reply[8];
    unsigned long length = 8;
    switch (call) {
        case sim::Call::kFind:
            return api.FindModules(names, sizeof names);
        case sim::Call::kOpen: {
            int ok = api.Open(&other, "QUSB-0");
            // Gives a handle that was opened back at once, so repeated calls do not pile up
            // handles. After a failed open there is nothing to close.
            if (ok != 0) api.Close(other);
            return ok;
        }
        case sim::Call::kClose: {
            // A close needs a handle of its own; opening it is not the call under test.
            api.Open(&other, "QUSB-0");
            return api.Close(other);
        }
        case sim::Call::kSetting:
            return api.WriteSetting(handle, 9, 0xFFFF);
        case sim::Call::kWrite:
            return api.WriteData(handle, frame, 8);
        case sim::Call::kRead:
        // Both kinds are failures of the same driver call, so there is only one way to provoke
        // them.
        case sim::Call::kShortRead:
            return api.ReadData(handle, reply, &length);
    }
    // Reached only for a value without a case above. It is neither 1 nor 0, so it fails whichever
    // result the test expects.
    return -1;
}

TEST_F(SimulatorTest, ChosenCallsFailAfterSuccessesForSomeTimes) {
    const char* names[] = {"find", "open", "close", "setting", "write", "read"};
    unsigned long code = 40;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        sim::Configure({sim::DefaultUnit()});
        // Opened before the fault is added; otherwise, in the round for "open", this call would
        // use up the one success that the rule grants.
        void* handle = Open();
        sim::Fault fault;
        ASSERT_TRUE(sim::CallFromName(name, &fault.call));
        // Runs from 41 to 46, a new code in each round, so a last error left over from the round
        // before cannot pass for the right one.
        fault.code = ++code;
        // One success and then two failures: of the four calls below the first passes, the second
        // and third fail, and the fourth passes again because the rule is used up.
        fault.after = 1;
        fault.times = 2;
        ASSERT_EQ(sim::AddFault(fault), kOk);
        EXPECT_EQ(MakeCall(fault.call, api, handle), 1) << "one success first";
        EXPECT_EQ(MakeCall(fault.call, api, handle), 0);
        EXPECT_EQ(LastError(), code);
        EXPECT_EQ(MakeCall(fault.call, api, handle), 0);
        EXPECT_EQ(MakeCall(fault.call, api, handle), 1) << "two failures only";
    }
    sim::Call call;
    EXPECT_FALSE(sim::CallFromName("lasterror", &call));
    EXPECT_FALSE(sim::CallFromName(nullptr, &call));
}

TEST_F(SimulatorTest, FaultsCanPickFramesBySlotAndRegister) {
    void* handle = Open();
    sim::Fault write;
    write.call = sim::Call::kWrite;
    write.slot = 3;
    write.reg = 4;
    write.code = 7;
    // -1 means without end, so this rule stays in force until ClearFaults. The read rule below
    // keeps the default count and fails once.
    write.times = -1;
    ASSERT_EQ(sim::AddFault(write), kOk);
    sim::Fault read;
    read.call = sim::Call::kRead;
    read.slot = 2;
    read.reg = 0;
    read.code = 0;  // the driver may give no code at all
    ASSERT_EQ(sim::AddFault(read), kOk);

    // Each of these frames matches the rule in only one of its two parts, the slot or the
    // register. Both must match for a frame to fail.
    EXPECT_EQ(WriteFrame(handle, 0, 3, 5, 0x11), 1);
    EXPECT_EQ(WriteFrame(handle, 0, 4, 4, 0x11), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WriteFrame(handle, 0, 3, 4, 0x11), 0) << "every time";
        EXPECT_EQ(LastError(), 7u);
    }
    EXPECT_EQ(SendRead(handle, 0, 3, 4), 0) << "a read frame is a write too";
    EXPECT_EQ(Hardware(3, 4), 0) << "a failed frame does not reach the unit";
    EXPECT_EQ(Hardware(3, 5), 0x11);

    std::uint8_t reply[8];
    unsigned long length = 8;
    ASSERT_EQ(SendRead(handle, 0, 2, 1), 1);
    EXPECT_EQ(api.ReadData(handle, reply, &length), 1) << "another register's reply";
    // A reply has no slot or register of its own choosing: the read rule is compared with the last
    // read frame. So the request for slot 2, register 0, goes out, and the failure shows only when
    // its reply is fetched.
    ASSERT_EQ(SendRead(handle, 0, 2, 0), 1) << "the frame goes out";
    EXPECT_EQ(api.ReadData(handle, reply, &length), 0) << "its reply fails";
    EXPECT_EQ(LastError(), 0u);
    EXPECT_EQ(api.ReadData(handle, reply, &length), 1) << "once";

    sim::ClearFaults();
    EXPECT_EQ(WriteFrame(handle, 0, 3, 4, 0x11), 1);
}

TEST_F(SimulatorTest, FaultRulesThatCannotMatchAreRefused) {
    struct Case {
        const char* what;
        sim::Call call;
        int slot;
        int reg;
        int after;
        int times;
    };
    // Each row breaks one rule. Slot and register make sense only for calls that carry a frame, a
    // slot has five bits in the frame and so ends at 31, and a register has one byte. As a count
    // of failures, -1 stands for no end, but 0 and other negative numbers mean nothing.
    const Case cases[] = {
        {"a slot for an open", sim::Call::kOpen, 1, -1, 0, 1},
        {"a register for a setting", sim::Call::kSetting, -1, 9, 0, 1},
        {"a slot past the address bits", sim::Call::kWrite, 32, -1, 0, 1},
        {"a register past 255", sim::Call::kWrite, -1, 256, 0, 1},
        {"negative successes", sim::Call::kWrite, -1, -1, -1, 1},
        {"no failure", sim::Call::kWrite, -1, -1, 0, 0},
        {"negative failures", sim::Call::kWrite, -1, -1, 0, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Fault fault;
        fault.call = c.call;
        fault.slot = c.slot;
        fault.reg = c.reg;
        fault.after = c.after;
        fault.times = c.times;
        EXPECT_EQ(sim::AddFault(fault), kInvalidArgument);
    }
}

TEST_F(SimulatorTest, LastErrorBelongsToTheThreadWhoseCallFailed) {
    sim::Fault fault;
    fault.call = sim::Call::kSetting;
    fault.code = 21;
    ASSERT_EQ(sim::AddFault(fault), kOk);
    void* handle = Open();
    ASSERT_EQ(api.WriteSetting(handle, 1, 0), 0);
    unsigned long other = 99;
    // The second thread provokes a failure of its own, with another code, after the first thread
    // has failed. Each thread must then read its own code: kErrorNoModule there and 21 here. The
    // join comes before other is read, so the value is settled by then.
    std::thread([&] {
        void* none = nullptr;
        api.Open(&none, "QUSB-7");
        api.GetLastError(&other);
    }).join();
    EXPECT_EQ(other, sim::kErrorNoModule);
    EXPECT_EQ(LastError(), 21u);
}

TEST_F(SimulatorTest, TwoThreadsDriveTwoUnitsWithoutMixingThem) {
    // Both units have address 0 and a card in slot 1, so only the module tells them apart. The
    // card IDs 1 and 2 are chosen to equal the module number plus one, which is what the threads
    // check.
    sim::Configure({Unit(30, 0, {{1, 1}}), Unit(30, 0, {{1, 2}})});
    auto drive = [this](int module, int* mismatches) {
        void* handle = Open(module);
        for (int i = 0; i < 2000; ++i) {
            // For the same step the two threads write values that differ by one, and the value
            // changes at each step. A frame that reached the wrong unit, or a write that was lost,
            // leaves a value that does not match. At step 37, for example, module 0 writes 259 &
            // 0xFF = 3 and module 1 writes 4.
            int value = (i * 7 + module) & 0xFF;
            WriteFrame(handle, 0, 1, 4, value);
            if (Read(handle, 0, 1, 0) != module + 1) ++*mismatches;
            int held = -1;
            if (sim::GetRegister(module, 1, 4, &held) != kOk || held != value) ++*mismatches;
        }
    };
    // One counter per thread, so the threads need no lock for them. They are read only after both
    // joins.
    int mismatches[2] = {0, 0};
    std::thread a(drive, 0, &mismatches[0]);
    std::thread b(drive, 1, &mismatches[1]);
    a.join();
    b.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

// ---- Backend strings ----

TEST(BackendStringTest, DefaultChassisHoldsOneCardOfEachModel) {
    BackendChoice choice;
    BackendParseError error;
    ASSERT_TRUE(ParseBackendString("sim", &choice, &error));
    ASSERT_EQ(choice.kind, BackendChoice::Kind::kSimulator);
    ASSERT_EQ(choice.units.size(), 1u);
    const sim::UnitConfig& unit = choice.units[0];
    EXPECT_EQ(unit.modelCode, 30);
    EXPECT_EQ(unit.address, 0);
    // Written out in full instead of being taken from DefaultUnit, so a change of the default
    // chassis must be made here knowingly. 255 marks the empty slots 15 to 21.
    const int ids[sim::kSlotCount] = {1,  2,  3,  4,   5,   6,   7,   10,  11,  24, 25,
                                      32, 67, 71, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(std::vector<int>(unit.cards, unit.cards + sim::kSlotCount), std::vector<int>(ids, ids + sim::kSlotCount));
}

TEST(BackendStringTest, UnitsTakeModelsAddressesAndCardsByCodeOrName) {
    BackendChoice choice;
    BackendParseError error;
    // Units are separated by ';', and each takes an optional '@' with its address and then
    // slot=card pairs in any order of slots. Names are accepted in either case. A card ID of 0 is
    // a real entry, while 255 names an empty slot. The last two units have no '@' and so get
    // address 0.
    const char* text = "sim:R1950@2,1=R2401A,3=R4620A;r1900b@7,21=w3302,2=m5521a;255,20=0,4=255;8";
    ASSERT_TRUE(ParseBackendString(text, &choice, &error))
        << error.message << " at " << error.position;
    ASSERT_EQ(choice.units.size(), 4u);
    EXPECT_EQ(choice.units[0].modelCode, 40);
    EXPECT_EQ(choice.units[0].address, 2);
    EXPECT_EQ(choice.units[0].cards[0], 1);
    EXPECT_EQ(choice.units[0].cards[1], sim::kEmptySlot);
    EXPECT_EQ(choice.units[0].cards[2], 10);
    EXPECT_EQ(choice.units[1].modelCode, 50);
    EXPECT_EQ(choice.units[1].address, 7);
    EXPECT_EQ(choice.units[1].cards[20], 25);
    EXPECT_EQ(choice.units[1].cards[1], 7);
    EXPECT_EQ(choice.units[2].modelCode, 255);
    EXPECT_EQ(choice.units[2].address, 0);
    EXPECT_EQ(choice.units[2].cards[19], 0);
    EXPECT_EQ(choice.units[2].cards[3], 255);
    EXPECT_EQ(choice.units[3].modelCode, 8);

    struct Name {
        const char* name;
        int id;
    };
    const Name names[] = {{"R2401A", 1},  {"R2402A", 2},  {"R2403A", 3},  {"R2404B", 4},  {"W3301A", 24},
                          {"W3302", 25},  {"W3303", 32},  {"M5522A", 5},  {"M5523A", 6},  {"M5521A", 7},
                          {"R4620A", 10}, {"R4621A", 11}, {"R4610A", 67}, {"R4611A", 71}, {"r4611a", 71}};
    // The same choice is parsed into again and again, and it still holds four units from the
    // string above. Looking at units[0] therefore also proves that a new parse replaces the old
    // units instead of adding to them.
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        ASSERT_TRUE(ParseBackendString(std::string("sim:30,5=") + n.name, &choice, &error)) << error.message;
        EXPECT_EQ(choice.units[0].cards[4], n.id);
    }
}

TEST(BackendStringTest, QuickUsbTakesAnOptionalLibraryPath) {
    BackendChoice choice;
    BackendParseError error;
    ASSERT_TRUE(ParseBackendString("quickusb", &choice, &error));
    EXPECT_EQ(choice.kind, BackendChoice::Kind::kVendorLibrary);
    EXPECT_EQ(choice.libraryPath, "");
    // After the first ':' the rest is taken as the path without further reading, so the ';' and
    // ':' that separate things in a simulator string are ordinary characters here.
    ASSERT_TRUE(ParseBackendString("quickusb:/opt/vendor/lib;x:y.so", &choice, &error));
    EXPECT_EQ(choice.kind, BackendChoice::Kind::kVendorLibrary);
    EXPECT_EQ(choice.libraryPath, "/opt/vendor/lib;x:y.so");
}

TEST(BackendStringTest, EveryErrorSaysWhatIsWrongAndWhere) {
    struct Case {
        const char* text;
        const char* message;
        std::size_t position;
    };
    // Positions count from 1 and point at the start of the offending word, or one past the last
    // character when something is missing: "sim:30@" has seven characters and reports 8. A number
    // too large for any integer type is still reported with all its digits. A slot may be used
    // again in another unit but not in the same one, so in the case with ';' only the second 3 of
    // unit 40 is an error, at 23.
    const Case cases[] = {
        {"", "empty backend string; expected sim, sim:UNIT[;UNIT...], sim:file=PATH[;UNIT...], quickusb or quickusb:PATH", 1},
        {"simulator", "unknown backend; expected sim, sim:UNIT[;UNIT...], sim:file=PATH[;UNIT...], quickusb or quickusb:PATH", 1},
        {"SIM", "unknown backend; expected sim, sim:UNIT[;UNIT...], sim:file=PATH[;UNIT...], quickusb or quickusb:PATH", 1},
        {"quickusb:", "expected a library path after 'quickusb:'", 10},
        {"sim:", "expected a unit model (a model code 0..255 or R1900A, R1900B, R1950), found the end", 5},
        {"sim:,1=1", "expected a unit model (a model code 0..255 or R1900A, R1900B, R1950), found ','", 5},
        {"sim:30;", "expected a unit model (a model code 0..255 or R1900A, R1900B, R1950), found the end", 8},
        {"sim:R1960", "unknown unit model \"R1960\" (known: R1900A, R1900B, R1950)", 5},
        {"sim:256", "unit model code 256 is outside 0..255", 5},
        {"sim:99999999999999999999", "unit model code 99999999999999999999 is outside 0..255", 5},
        {"sim:30@", "expected a unit address 0..7 after '@', found the end", 8},
        {"sim:30@x", "expected a unit address 0..7 after '@', found \"x\"", 8},
        {"sim:30@1x", "expected a unit address 0..7 after '@', found \"1x\"", 8},
        {"sim:30@8", "unit address 8 is outside 0..7", 8},
        {"sim:30@1@2", "unexpected '@' after the unit; expected '@', ',', ';' or the end", 9},
        {"sim:30 ", "unexpected ' ' after the unit; expected '@', ',', ';' or the end", 7},
        {"sim:30,", "expected a slot number after ',', found the end", 8},
        {"sim:30,A=1", "expected a slot number after ',', found \"A\"", 8},
        {"sim:30,0=1", "slot 0 is outside 1..21", 8},
        {"sim:30,22=1", "slot 22 is outside 1..21", 8},
        {"sim:R1950,7=R2401A", "slot 7 is outside 1..6, the slots of an R1950", 11},
        {"sim:30,3", "expected '=' after slot 3, found the end", 9},
        {"sim:30,3:1", "expected '=' after slot 3, found ':'", 9},
        {"sim:30,3=", "expected a card (a card ID 0..255 or a model name such as R2401A) after '=', found the end", 10},
        {"sim:30,3=256", "card ID 256 is outside 0..255", 10},
        {"sim:30,3=R2401",
         "unknown card model \"R2401\" (known: R2401A, R2402A, R2403A, R2404B, W3301A, W3302, "
         "W3303, M5522A, M5523A, M5521A, R4620A, R4621A, R4610A, R4611A)",
         10},
        {"sim:30,3=1,3=2", "slot 3 is given twice", 12},
        {"sim:30,3=1x",
         "unknown card model \"1x\" (known: R2401A, R2402A, R2403A, R2404B, W3301A, W3302, W3303, "
         "M5522A, M5523A, M5521A, R4620A, R4621A, R4610A, R4611A)",
         10},
        {"sim:30,3=1;40,3=1,2=2,3=3", "slot 3 is given twice", 23},
        {"sim:30,3=1-", "unexpected '-' after the unit; expected '@', ',', ';' or the end", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        BackendChoice choice;
        BackendParseError error;
        ASSERT_FALSE(ParseBackendString(c.text, &choice, &error));
        // The text is compared in full, so a change of wording, or a new model in one of the lists
        // of known names, must be carried over to the table.
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.position, c.position);
    }
}

TEST(BackendStringTest, UnitCountIsLimited) {
    std::string text = "sim:30";
    // Starts at 1 because the string already holds one unit, so it ends with exactly kMaxUnits of
    // them, the largest number that must still be accepted.
    for (int i = 1; i < sim::kMaxUnits; ++i) text += ";30";
    BackendChoice choice;
    BackendParseError error;
    ASSERT_TRUE(ParseBackendString(text, &choice, &error)) << error.message;
    EXPECT_EQ(choice.units.size(), static_cast<std::size_t>(sim::kMaxUnits));
    // Position of the first unit too many: one past the text is the added ';', and one further its
    // model code. With 32 units the text is 6 + 31 * 3 = 99 characters long, so the error is
    // expected at 101.
    std::size_t next = text.size() + 2;
    ASSERT_FALSE(ParseBackendString(text + ";30", &choice, &error));
    EXPECT_EQ(error.message, "more than 32 units");
    EXPECT_EQ(error.position, next);
}

}  // namespace
}  // namespace slu::test
