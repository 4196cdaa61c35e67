// The unit's own registers at slot 0 and the slot information.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fakes/scripted_unit.h"
#include "unit/dac_code.h"

namespace slu::test {
namespace {

// Serves both as an input and as the start value of an output variable: NaN compares unequal to
// everything, itself included, so a getter that reports success without writing fails the
// EXPECT_EQ after it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// GoogleTest builds a new fixture for each test, so each starts from a freshly opened unit and no
// register value, record or scripted failure carries over from another test.
class UnitIo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(u.Open(), 0) << Dump(u.bringUp); }

    // The frames of one call.
    Events Run(const std::function<void()>& call) {
        // Emptying the log first limits the returned frames to those of this call. An EXPECT
        // inside the lambda still reports normally, but an ASSERT there would leave only the
        // lambda, not the test.
        u.usb.log.clear();
        call();
        return u.Traffic();
    }

    ScriptedUnit u;
};

// ---- DAC channels -----------------------------------------------------------

struct DacCase {
    int dac;
    double volts;
    // Upper part of the 14-bit code, so at most 0x3F; the lower eight bits go in the low part.
    int high;
    int low;
    // What the read-back gives: the request clamped to -16 V to 16 V, without rounding to a step
    // of the code.
    double reported;
};

// The code is (volts + 16) * 512, held to 0 to 16383. For 1 V that is 17 * 512 = 8704 = 0x2200, so
// high 0x22 and low 0x00. At 16 V the product is 16384, one more than 14 bits can hold.
const DacCase kDacCases[] = {
    {1, 0.0, 0x20, 0x00, 0.0},
    {2, 1.0, 0x22, 0x00, 1.0},
    {1, -0.001, 0x1F, 0xFF, -0.001},        // the code just below that of 0 V
    {1, 1.0 / 512, 0x20, 0x01, 1.0 / 512},  // one step
    {1, 20.0, 0x3F, 0xFF, 16.0},
    {2, -20.0, 0x00, 0x00, -16.0},
    {1, 15.999, 0x3F, 0xFF, 15.999},  // the volts as set, not as quantised
    {2, 16.0, 0x3F, 0xFF, 16.0},      // code 16384 does not fit: 16383
    {1, -16.0, 0x00, 0x00, -16.0},
    {2, kInf, 0x3F, 0xFF, 16.0},
    {1, -kInf, 0x00, 0x00, -16.0},
};

TEST_F(UnitIo, DacVoltageWritesHighThenLowPartAndReportsTheClampedVolts) {
    for (const DacCase& c : kDacCases) {
        SCOPED_TRACE("DAC " + std::to_string(c.dac) + " at " + std::to_string(c.volts) + " V");
        // Each DAC has two adjacent registers, high part first: 8 and 9 for DAC 1, 13 and 14 for
        // DAC 2.
        int first = c.dac == 1 ? 8 : 13;
        Events got = Run([&] { EXPECT_EQ(SetDacVoltage(u.unit, c.dac, c.volts), 0); });
        // The comparison covers order as well as content: exactly two writes, the high part before
        // the low part. The partial-failure test below depends on this order.
        EXPECT_EQ(got, (Events{u.W(0, first, c.high), u.W(0, first + 1, c.low)})) << Dump(got);
        double volts = kNaN;
        // The read-back is answered from the handle's record and must put nothing on the bus.
        got = Run([&] { EXPECT_EQ(GetDacVoltage(u.unit, c.dac, &volts), 0); });
        EXPECT_EQ(volts, c.reported);
        EXPECT_TRUE(got.empty()) << Dump(got);
        // Channels are numbered from 1 and the records from 0. The codes are checked as well as
        // the volts, since clamped volts such as 15.999 do not show which code was sent.
        const DacChannel& record = u.Device().m_dac[c.dac - 1];
        EXPECT_EQ(record.highCode, c.high);
        EXPECT_EQ(record.lowCode, c.low);
    }
}

// The start value is NaN because 0.0 is the expected answer; a getter that wrote nothing would
// otherwise pass.
TEST_F(UnitIo, DacChannelsStartAtZeroVolts) {
    for (int dac : {1, 2}) {
        double volts = kNaN;
        EXPECT_EQ(GetDacVoltage(u.unit, dac, &volts), 0);
        EXPECT_EQ(volts, 0.0) << "DAC " << dac;
    }
}

TEST_F(UnitIo, DacVoltageThatIsNotANumberIsRefusedAndWritesNothing) {
    // A value other than the 0 V at start, so the last check can tell a kept record from one that
    // was reset.
    ASSERT_EQ(SetDacVoltage(u.unit, 1, 5.0), 0);
    // Unlike the infinities, which are clamped to the ends of the range, NaN has no nearest valid
    // voltage and is refused before any frame goes out.
    Events got = Run([&] { EXPECT_EQ(SetDacVoltage(u.unit, 1, kNaN), SLU_ERR_INVALID_ARGUMENT); });
    EXPECT_TRUE(got.empty()) << Dump(got);
    double volts = 0.0;
    EXPECT_EQ(GetDacVoltage(u.unit, 1, &volts), 0);
    EXPECT_EQ(volts, 5.0);
}

// Calls the conversion directly, because SetDacVoltage refuses NaN. Converting NaN to an integer
// is undefined in C++, so the function has to handle it apart: it returns NaN and sets both parts
// to 0. The -1 start values show that both are really written.
TEST(DacCode, NotANumberGivesADefinedCode) {
    int high = -1;
    int low = -1;
    EXPECT_TRUE(std::isnan(DacCodeFromVolts(kNaN, &high, &low)));
    EXPECT_EQ(high, 0);
    EXPECT_EQ(low, 0);
}

// Both directions check the channel before acting: the setter sends no frame and the getter leaves
// its output at 42.
TEST_F(UnitIo, DacChannelOtherThan1Or2GivesMinus10) {
    for (int dac : {0, 3, -1}) {
        double volts = 42.0;
        Events got = Run([&] {
            EXPECT_EQ(SetDacVoltage(u.unit, dac, 1.0), SLU_ERR_DAC_CHANNEL) << "DAC " << dac;
            EXPECT_EQ(GetDacVoltage(u.unit, dac, &volts), SLU_ERR_DAC_CHANNEL) << "DAC " << dac;
        });
        EXPECT_TRUE(got.empty()) << Dump(got);
        EXPECT_EQ(volts, 42.0);
    }
}

TEST(UnitIoModels, MiniUnitAnswersEveryDacCallWithMinus2) {
    ScriptedUnit mini(40);
    ASSERT_EQ(mini.Open(), 0) << Dump(mini.bringUp);
    // Channel 3 and, below, a NaN voltage get the same answer as a good call, so the model check
    // comes ahead of the channel and voltage checks.
    for (int dac : {1, 2, 3}) {
        double volts = 42.0;
        EXPECT_EQ(SetDacVoltage(mini.unit, dac, 1.0), SLU_ERR_NOT_SUPPORTED) << "DAC " << dac;
        EXPECT_EQ(GetDacVoltage(mini.unit, dac, &volts), SLU_ERR_NOT_SUPPORTED) << "DAC " << dac;
        EXPECT_EQ(volts, 42.0);
    }
    EXPECT_EQ(SetDacVoltage(mini.unit, 1, kNaN), SLU_ERR_NOT_SUPPORTED);
    // Nothing has cleared the log since Open, so this relies on the bring-up traffic being kept
    // apart in bringUp.
    EXPECT_TRUE(mini.Traffic().empty()) << Dump(mini.usb.log);
}

// Model 8 shares its description text with model 40, which refuses DAC calls, so DAC support has
// to follow the model code and not the text.
TEST(UnitIoModels, UnitReportingModel8HasDacs) {
    ScriptedUnit unit(8);
    ASSERT_EQ(unit.Open(), 0) << Dump(unit.bringUp);
    EXPECT_EQ(SetDacVoltage(unit.unit, 2, 1.0), 0);
    EXPECT_EQ(unit.Traffic(), (Events{unit.W(0, 13, 0x22), unit.W(0, 14, 0x00)})) << Dump(unit.usb.log);
}

// The record follows what the unit holds: a failed high part changes
// nothing; a failed low part leaves the new high part in the unit beside the
// old low part, and the read-back reports the volts of that code.
TEST_F(UnitIo, FailedDacWriteLeavesTheRecordAtWhatTheUnitHolds) {
    ASSERT_EQ(SetDacVoltage(u.unit, 1, 1.5), 0);  // code 0x2300
    u.usb.Fail("write", 7);
    // -20 V clamps to -16 V, code 0x0000. The high part fails, the low part is never sent, and the
    // driver's code 7 becomes the result.
    Events got = Run([&] { EXPECT_EQ(SetDacVoltage(u.unit, 1, -20.0), 7); });
    EXPECT_EQ(got, (Events{u.W(0, 8, 0x00) + " FAIL"})) << Dump(got);
    double volts = 0.0;
    EXPECT_EQ(GetDacVoltage(u.unit, 1, &volts), 0);
    EXPECT_EQ(volts, 1.5);

    // The low part 0x01 differs from the 0x00 of the next request; with equal low parts, the mixed
    // code could not be told from a complete write.
    ASSERT_EQ(SetDacVoltage(u.unit, 1, 1.0 + 1.0 / 512), 0);  // code 0x2201
    // Skipping one write lets the high part through and fails the low part.
    u.usb.Fail("write", 7, /*skip=*/1);
    got = Run([&] { EXPECT_EQ(SetDacVoltage(u.unit, 1, -15.0), 7); });  // code 0x0200
    EXPECT_EQ(got, (Events{u.W(0, 8, 0x02), u.W(0, 9, 0x00) + " FAIL"})) << Dump(got);
    EXPECT_EQ(GetDacVoltage(u.unit, 1, &volts), 0);
    // 0x0201 is 513, and 513 / 512 - 16 is -15 + 1/512. Here the record gives the volts of the
    // code, not the volts requested. The value is exact in binary, so plain equality works.
    EXPECT_EQ(volts, -15.0 + 1.0 / 512) << "code 0x0201: the new high part, the old low part";
    const DacChannel& record = u.Device().m_dac[0];
    EXPECT_EQ(record.highCode, 0x02);
    EXPECT_EQ(record.lowCode, 0x01);
}

// The unit reset puts both DACs at 0 V the moment its write goes out; a
// ResetSLU that fails before it leaves them, and their read-backs, as they
// were; one that fails after it reports 0 V, as the unit holds.
TEST_F(UnitIo, DacReadBacksAfterAFailedResetAgreeWithTheUnit) {
    struct Case {
        const char* what;
        const char* call;
        // How many calls of that kind succeed before the one that fails.
        int skip;
        double reported;
    } cases[] = {
        {"the module's open fails", "open", 0, 2.5},
        {"the reset pulse's setting fails", "setting", 6, 2.5},
        {"the reset write fails", "write", 1, 2.5},  // the probe read's frame, then the reset
        {"the model read fails", "read", 1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again on every pass, because the successful reset that ends each pass returns both
        // channels to 0 V.
        ASSERT_EQ(SetDacVoltage(u.unit, 1, 2.5), 0);
        ASSERT_EQ(SetDacVoltage(u.unit, 2, 2.5), 0);
        u.usb.log.clear();
        u.usb.Fail(c.call, 6, c.skip);
        EXPECT_NE(ResetSLU(u.unit), 0) << Dump(u.usb.log);
        for (int dac : {1, 2}) {
            // Outside the DAC range, so it cannot be mistaken for either expected value.
            double volts = -99.0;
            EXPECT_EQ(GetDacVoltage(u.unit, dac, &volts), 0);
            EXPECT_EQ(volts, c.reported) << "DAC " << dac << "\n" << Dump(u.usb.log);
        }
        // The scripted failure is used up by now, so this reset must succeed; it brings the unit
        // back to a working state for the next case.
        ASSERT_EQ(ResetSLU(u.unit), 0);
    }
}

// ---- Digital and open-drain outputs -----------------------------------------

struct OutputCase {
    const char* name;
    int reg;
    int (*set)(SLUUnit*, int);
    int (*get)(SLUUnit*, int*);
};

// Both outputs follow the same rules and differ only in register and functions, so the tests below
// run the same steps on each.
const OutputCase kOutputs[] = {
    {"digital", 12, SetDigitalOutput, GetDigitalOutput},
    {"open-drain", 11, SetOpenDrainOutput, GetOpenDrainOutput},
};

TEST_F(UnitIo, OutputWritesItsLow8BitsAndReportsThemWithoutTraffic) {
    for (const OutputCase& c : kOutputs) {
        SCOPED_TRACE(c.name);
        int value = -1;
        // On the second pass the digital output already holds 255, so the 0 read here also shows
        // that the two outputs keep separate records.
        Events got = Run([&] { EXPECT_EQ(c.get(u.unit, &value), 0); });
        EXPECT_EQ(value, 0) << "a new handle starts at 0";
        EXPECT_TRUE(got.empty()) << Dump(got);

        // 0x1A5 has bit 8 set; only 0xA5, decimal 165, is sent and recorded. Likewise -1 becomes
        // 0xFF, and reads back as 255 rather than -1.
        got = Run([&] { EXPECT_EQ(c.set(u.unit, 0x1A5), 0); });
        EXPECT_EQ(got, Events{u.W(0, c.reg, 0xA5)}) << Dump(got);
        got = Run([&] { EXPECT_EQ(c.get(u.unit, &value), 0); });
        EXPECT_EQ(value, 165);
        EXPECT_TRUE(got.empty()) << Dump(got);

        got = Run([&] { EXPECT_EQ(c.set(u.unit, -1), 0); });
        EXPECT_EQ(got, Events{u.W(0, c.reg, 0xFF)}) << Dump(got);
        EXPECT_EQ(c.get(u.unit, &value), 0);
        EXPECT_EQ(value, 255);
    }
}

TEST_F(UnitIo, FailedOutputWriteKeepsThePreviousValue) {
    for (const OutputCase& c : kOutputs) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.set(u.unit, 0x5A), 0);
        u.usb.Fail("write", 4);
        // The record changes only once the write has succeeded, so the getter goes on reporting
        // 0x5A, which the unit still holds.
        Events got = Run([&] { EXPECT_EQ(c.set(u.unit, 0x3C), 4); });
        EXPECT_EQ(got, Events{u.W(0, c.reg, 0x3C) + " FAIL"}) << Dump(got);
        int value = -1;
        EXPECT_EQ(c.get(u.unit, &value), 0);
        EXPECT_EQ(value, 0x5A);
    }
    // A failure on one output leaves the other alone.
    ASSERT_EQ(SetDigitalOutput(u.unit, 0x11), 0);
    u.usb.Fail("write", 4);
    EXPECT_EQ(SetOpenDrainOutput(u.unit, 0x22), 4);
    int value = -1;
    EXPECT_EQ(GetDigitalOutput(u.unit, &value), 0);
    EXPECT_EQ(value, 0x11);
}

// ---- Status, fixture identifier and digital input ---------------------------

struct ReadCase {
    const char* name;
    int reg;
    int (*get)(SLUUnit*, int*);
    int registerValue;
    int reported;
};

// The status call reports bit 0 alone: 0xA7 gives 1, and 0xFE gives 0 although its other seven
// bits are set. The other two report the whole byte.
const ReadCase kReads[] = {
    {"status, bit 0 set", 2, GetSLUStatus, 0xA7, 1},
    {"status, bit 0 clear", 2, GetSLUStatus, 0xFE, 0},
    {"fixture identifier", 3, GetSLUFixtureID, 0xA7, 0xA7},
    {"digital input", 4, GetDigitalInput, 0xA7, 0xA7},
};

TEST_F(UnitIo, ReadsReportTheirSlot0Register) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.name);
        u.usb.SetRegister(0, 0, c.reg, c.registerValue);
        int value = -7;
        Events got = Run([&] { EXPECT_EQ(c.get(u.unit, &value), 0); });
        EXPECT_EQ(value, c.reported);
        // A register read is a request frame followed by a driver read. It takes place on every
        // call, unlike the output getters, which answer from the record.
        EXPECT_EQ(got, (Events{u.R(0, c.reg), "read"})) << Dump(got);
    }
}

// A failure the driver gives no code for is reported as one too.
TEST_F(UnitIo, ReadErrorIsReturnedAndWritesNothing) {
    for (const ReadCase& c : kReads) {
        for (unsigned long code : {6ul, 0ul}) {
            SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(code));
            u.usb.SetRegister(0, 0, c.reg, c.registerValue);
            u.usb.Fail("read", code);
            int value = -7;
            // Code 0 passed through unchanged would look like success, so it is replaced by an
            // error of its own.
            EXPECT_EQ(c.get(u.unit, &value), code == 0 ? SLU_ERR_DRIVER_NO_CODE : 6);
            EXPECT_EQ(value, -7);
        }
    }
}

// ---- Model information ------------------------------------------------------

struct ModelCase {
    int code;
    const char* text;
    int result;
};

TEST(UnitInfo, ReportsTheModelCodeAndText) {
    const ModelCase cases[] = {
        {30, "Quorvex R1900A Switch/Load Unit", 0},
        {50, "Quorvex R1900B Switch/Load Unit", 0},
        {40, "Quorvex R1950 Mini Switch/Load Unit", 0},
        {8, "Quorvex R1950 Mini Switch/Load Unit", 0},
        {7, "Unknowned Device", 1},  // both outputs written, the result is 1 not -16
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.code);
        ScriptedUnit unit(c.code);
        unit.Open();
        int code = -7;
        char text[64] = "untouched";
        EXPECT_EQ(GetSLUInfo(unit.unit, &code, text), c.result);
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(text, c.text);
        // The model is read from slot 0, register 0 at the time of the call, not taken from what
        // Open found.
        EXPECT_EQ(unit.Traffic(), (Events{unit.R(0, 0), "read"})) << Dump(unit.usb.log);
    }
}

// The result 1 also stands for an unknown model. The outputs tell the two apart: an unknown model
// fills them in, while a failed read leaves them alone, whether or not the driver gave a code.
TEST_F(UnitIo, InfoReadErrorGives1AndWritesNothing) {
    for (unsigned long failure : {6ul, 0ul}) {
        SCOPED_TRACE(failure);
        u.usb.Fail("read", failure);
        int code = -7;
        char text[64] = "untouched";
        EXPECT_EQ(GetSLUInfo(u.unit, &code, text), 1);
        EXPECT_EQ(code, -7);
        EXPECT_STREQ(text, "untouched");
    }
}

// ---- Slot information -------------------------------------------------------

class SlotInfo : public UnitIo {
protected:
    // Slot 4: an R2401A; slot 6: card ID 36; slot 9: a card whose ID cannot
    // be read at the rescan, so its slot holds no card object.
    void SetUp() override {
        // The cards must be in place before the base SetUp opens the unit.
        u.Card(4, 1).Card(6, 36).Card(9, 2);
        UnitIo::SetUp();
        // Armed only after Open, so that the rescan done by ResetSLU meets the failure; the
        // assertion below confirms that slot 9 ended up without a card object.
        u.usb.FailRead(0, 9, 0, 5);
        ResetSLU(u.unit);
        ASSERT_EQ(u.Device().Card(9), nullptr);
    }

    int id = -7;
    char text[64] = "untouched";
};

TEST_F(SlotInfo, ReportsTheCardObjectAndWhetherTheUnitAnswers) {
    struct Case {
        int slot;
        int id;
        const char* text;
    };
    const Case cases[] = {
        {4, 1, "Quorvex R2401A 8-Channel High-Current Load Card"},
        {6, 0, "NO CARD"},  // the placeholder's ID, not the 36 read
        {7, 0, "NO CARD"},  // empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        // The result says whether the slot's register could be read, not whether a card is
        // present: the empty slot 7 gives 1 as well.
        Events got = Run([&] { EXPECT_EQ(GetSlotCardInfo(u.unit, c.slot, &id, text), 1); });
        EXPECT_EQ(id, c.id);
        EXPECT_STREQ(text, c.text);
        // One read of the slot's register 0 decides the result, while ID and text come from the
        // card object. That is why slot 6 reports 0 although its register holds 36.
        EXPECT_EQ(got, (Events{u.R(c.slot, 0), "read"})) << Dump(got);
    }
}

// The card object is already known, so its ID and text are filled in even though the read fails.
// GetSLUInfo differs: after a failed read it writes nothing.
TEST_F(SlotInfo, ReadErrorGivesFalseButStillReportsTheCard) {
    u.usb.Fail("read", 6);
    EXPECT_EQ(GetSlotCardInfo(u.unit, 4, &id, text), 0);
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(text, "Quorvex R2401A 8-Channel High-Current Load Card");
}

TEST_F(SlotInfo, UnusableSlotGivesFalseAndTouchesNothing) {
    // 0, 22 and -1 are outside the slot range; 9 is inside it but has no card object. A read error
    // also gives 0, but only these slots leave the outputs unwritten.
    for (int slot : {0, 22, -1, 9}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        Events got = Run([&] { EXPECT_EQ(GetSlotCardInfo(u.unit, slot, &id, text), 0); });
        EXPECT_EQ(id, -7);
        EXPECT_STREQ(text, "untouched");
        EXPECT_TRUE(got.empty()) << Dump(got);
    }
}

// ---- Null handles and output pointers ----------------------------------------

TEST_F(UnitIo, NullHandleOrOutputPointerIsRefusedWithoutTraffic) {
    int value = -7;
    double volts = 42.0;
    char text[64] = "untouched";
    // The lambdas capture by reference and share value and volts, so one check after all the calls
    // shows whether any of them wrote to an output.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"GetSLUStatus", [&] { return GetSLUStatus(nullptr, &value); }},
        {"GetSLUStatus out", [&] { return GetSLUStatus(u.unit, nullptr); }},
        {"GetSLUFixtureID", [&] { return GetSLUFixtureID(nullptr, &value); }},
        {"GetSLUFixtureID out", [&] { return GetSLUFixtureID(u.unit, nullptr); }},
        {"GetDigitalInput", [&] { return GetDigitalInput(nullptr, &value); }},
        {"GetDigitalInput out", [&] { return GetDigitalInput(u.unit, nullptr); }},
        {"SetDigitalOutput", [&] { return SetDigitalOutput(nullptr, 1); }},
        {"GetDigitalOutput", [&] { return GetDigitalOutput(nullptr, &value); }},
        {"GetDigitalOutput out", [&] { return GetDigitalOutput(u.unit, nullptr); }},
        {"SetOpenDrainOutput", [&] { return SetOpenDrainOutput(nullptr, 1); }},
        {"GetOpenDrainOutput", [&] { return GetOpenDrainOutput(nullptr, &value); }},
        {"GetOpenDrainOutput out", [&] { return GetOpenDrainOutput(u.unit, nullptr); }},
        {"SetDacVoltage", [&] { return SetDacVoltage(nullptr, 1, 1.0); }},
        {"GetDacVoltage", [&] { return GetDacVoltage(nullptr, 1, &volts); }},
        {"GetDacVoltage out", [&] { return GetDacVoltage(u.unit, 1, nullptr); }},
    };
    u.usb.log.clear();
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), SLU_ERR_INVALID_ARGUMENT) << name;

    // These two functions are kept out of the table because they do not return
    // SLU_ERR_INVALID_ARGUMENT: GetSLUInfo signals refusal with 1 and GetSlotCardInfo with 0, its
    // false.
    EXPECT_EQ(GetSLUInfo(nullptr, &value, text), 1);
    EXPECT_EQ(GetSLUInfo(u.unit, nullptr, text), 1);
    EXPECT_EQ(GetSLUInfo(u.unit, &value, nullptr), 1);
    EXPECT_EQ(GetSlotCardInfo(nullptr, 1, &value, text), 0);
    EXPECT_EQ(GetSlotCardInfo(u.unit, 1, nullptr, text), 0);
    EXPECT_EQ(GetSlotCardInfo(u.unit, 1, &value, nullptr), 0);

    EXPECT_EQ(value, -7);
    EXPECT_EQ(volts, 42.0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_TRUE(u.Traffic().empty()) << Dump(u.usb.log);
}

}  // namespace
}  // namespace slu::test
