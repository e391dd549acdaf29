/*
 * Tests applyDependentUpdate, which adjusts the registers of a channel that depend on one just
 * stored. A change of range rescales set values and percentages, and the input type and unit fix
 * the range. A change of alarm type converts the alarm value between absolute, deviation and
 * percent forms, and a change of limit clamps the limited value. The fixture builds a
 * SpecialRegisters table and a RegisterMaps kind table for channel 1 of station 2. change() stores
 * the new value first and then passes the old one to the update. rescale and fixedRange are also
 * checked directly on worked numbers.
 */
#include "dependent.h"
#include "store.h"

#include <gtest/gtest.h>

using namespace vok;

namespace {

// Channel 1 of station 2 with its defining registers in the block 41000-41999.
class DependentChannel : public ::testing::Test {
protected:
    // Register numbers of channel 1; set() puts channel 2 of every role 1000 further on.
    enum : int {
        kRangeUpper = 41001, kRangeLower = 41002, kDp = 41003, kUnit = 41004, kInputType = 41005,
        kAlarm1Type = 41006, kAlarm1Value = 41007, kAlarm1Hyst = 41008, kLimitLo = 41009, kLimitHi = 41010,
        kLimited = 41011, kSetValue = 41100, kPercent = 41101, kPlain = 41102,
    };
    void SetUp() override
    {
        // Marks a role as found, with channel 1 at reg, channel 2 at reg + 1000, and register 0
        // for channels 3 and 4.
        auto set = [&](SpecialRole role, int reg) {
            auto& row = sp.rows[static_cast<int>(role)];
            row.found = true;
            row.registers = {static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(reg + 1000), 0, 0};
        };
        set(SpecialRole::RangeUpper, kRangeUpper);
        set(SpecialRole::RangeLower, kRangeLower);
        set(SpecialRole::DecimalPoint, kDp);
        set(SpecialRole::Unit, kUnit);
        set(SpecialRole::InputType, kInputType);
        set(SpecialRole::AlarmType1, kAlarm1Type);
        set(SpecialRole::AlarmValue1, kAlarm1Value);
        set(SpecialRole::AlarmSecond1, kAlarm1Hyst);
        set(SpecialRole::LimitLower, kLimitLo);
        set(SpecialRole::LimitUpper, kLimitHi);
        set(SpecialRole::LimitedValue, kLimited);
        // holdingKind[0] is indexed by register − 40000. In the tests below, kind 1 values move
        // with the range, the kind-7 value scales with the span, and the kind-55 value never
        // moves.
        for (int reg : {kRangeUpper, kRangeLower, kSetValue, kLimited, kLimitLo, kLimitHi})
            maps->holdingKind[0][reg - 40000] = 1;
        maps->holdingKind[0][kPercent - 40000] = 7;
        maps->holdingKind[0][kAlarm1Value - 40000] = 8;
        maps->holdingKind[0][kPlain - 40000] = 55;
    }
    void put(int reg, int value) { store.setStoredValue(2, reg, static_cast<std::uint16_t>(value)); }
    int get(int reg) const
    {
        std::uint16_t v = 0;
        store.getStoredValue(2, reg, v);
        // The value is read back as signed 16-bit, so negative range ends such as −1500 compare as
        // written.
        return static_cast<std::int16_t>(v);
    }
    // Stores the new value and runs the update, as the input dialogs do.
    DependencyKind change(int reg, int value)
    {
        std::uint16_t old = 0;
        store.getStoredValue(2, reg, old);
        put(reg, value);
        // Station 2 with channel index 0, given the value the register held before put().
        return applyDependentUpdate(store, sp, *maps, 2, 0, reg, old, true);
    }
    DataStore store;
    SpecialRegisters sp;
    std::unique_ptr<RegisterMaps> maps = std::make_unique<RegisterMaps>();
};

} // namespace

TEST_F(DependentChannel, RangeUpperRescalesSetValuesAndPercentages)
{
    put(kRangeLower, 0);
    put(kRangeUpper, 1000);
    put(kSetValue, 500);
    put(kPercent, 100);
    put(kPlain, 77);
    // The base stays 0 while the span goes from 1000 to 2000: set value 500, the middle of
    // 0..1000, becomes 1000, the middle of 0..2000, and the kind-7 value 100 doubles to 200.
    EXPECT_EQ(change(kRangeUpper, 2000), DependencyKind::RangeUpper);
    EXPECT_EQ(get(kSetValue), 1000);
    EXPECT_EQ(get(kPercent), 200);
    EXPECT_EQ(get(kPlain), 77);
    EXPECT_EQ(get(kRangeUpper), 2000) << "the register that was set stays as set";
    // isEdited takes the zero-based station, which is 1 for station 2; only registers the update
    // moved are marked.
    EXPECT_EQ(store.isEdited(1, kSetValue), 1);
    EXPECT_EQ(store.isEdited(1, kPlain), 0);
}

TEST_F(DependentChannel, RangeLowerMovesTheBase)
{
    put(kRangeLower, 0);
    put(kRangeUpper, 1000);
    put(kSetValue, 500);
    // The base goes from 0 to 500 with the upper end fixed at 1000. 500 lay halfway along 0..1000,
    // and halfway along 500..1000 is 750.
    EXPECT_EQ(change(kRangeLower, 500), DependencyKind::RangeLower);
    EXPECT_EQ(get(kSetValue), 750);
    EXPECT_EQ(get(kRangeLower), 500);
}

TEST_F(DependentChannel, InputTypeSetsTheFixedRange)
{
    put(kUnit, 0);
    put(kDp, 1);
    put(kRangeLower, 0);
    put(kRangeUpper, 1500);
    put(kSetValue, 750);
    // Type 4 (unit 0, dp 1): -1500 .. 8500.
    EXPECT_EQ(change(kInputType, 4), DependencyKind::InputType);
    EXPECT_EQ(get(kRangeLower), -1500);
    EXPECT_EQ(get(kRangeUpper), 8500);
    EXPECT_EQ(get(kSetValue), 3500) << "the middle of the old range is the middle of the new one";
    // Unit 1 allows no decimal point for type 4: dp drops to 0 and the range follows.
    EXPECT_EQ(change(kUnit, 1), DependencyKind::Unit);
    EXPECT_EQ(get(kDp), 0);
    EXPECT_EQ(get(kRangeLower), -238);
    EXPECT_EQ(get(kRangeUpper), 1562);
    // Above type 20 nothing is fixed.
    put(kInputType, 21);
    EXPECT_EQ(change(kDp, 1), DependencyKind::DecimalPoint);
    EXPECT_EQ(get(kRangeLower), -238);
    EXPECT_EQ(get(kRangeUpper), 1562);
}

// A range that does not start at 0, so that no conversion is the identity; the expected
// values are worked out by hand from the rescaling rule.
TEST_F(DependentChannel, AlarmTypeClassChangeConvertsTheValue)
{
    put(kRangeLower, 200);
    put(kRangeUpper, 1200);
    put(kAlarm1Type, 1);   // class 0: an absolute value
    put(kAlarm1Value, 300);
    put(kAlarm1Hyst, 20);
    EXPECT_EQ(change(kAlarm1Type, 5), DependencyKind::AlarmType1); // class -100: a deviation
    EXPECT_EQ(get(kAlarm1Value), 100) << "300 is 100 above the range's base";
    EXPECT_EQ(get(kAlarm1Hyst), 20) << "the second pair keeps its class";
    EXPECT_EQ(change(kAlarm1Type, 35), DependencyKind::AlarmType1); // class -30: percent of span
    EXPECT_EQ(get(kAlarm1Value), 100) << "100 of a span of 1000 is 10.0 %";
    put(kAlarm1Value, 250);                                         // 25.0 %
    EXPECT_EQ(change(kAlarm1Type, 1), DependencyKind::AlarmType1); // back to an absolute value
    EXPECT_EQ(get(kAlarm1Value), 450) << "25 % of the span above the base of 200";
    // The absolute value 450 as a deviation from the base of 200 is 250.
    EXPECT_EQ(change(kAlarm1Type, 5), DependencyKind::AlarmType1);
    EXPECT_EQ(get(kAlarm1Value), 250);
}

TEST_F(DependentChannel, LimitedValueIsClamped)
{
    // 900 lies above the new upper limit of 500 and is pulled down to it. The lower limit of 600
    // then lies above 500 and lifts the value to 600.
    put(kLimited, 900);
    put(kLimitLo, 0);
    EXPECT_EQ(change(kLimitHi, 500), DependencyKind::LimitUpper);
    EXPECT_EQ(get(kLimited), 500);
    EXPECT_EQ(change(kLimitLo, 600), DependencyKind::LimitLower);
    EXPECT_EQ(get(kLimited), 600);
    // A register with no special role yields None.
    EXPECT_EQ(change(kPlain, 1), DependencyKind::None);
}

TEST(Rescale, Cases)
{
    struct Case {
        int v, b1, s1, b2, s2, result;
    };
    // The fields are the value, old base, old span, new base, new span and expected result. 500 of
    // 0+1000 gives 1000 of 0+2000. Values outside the old range come out clamped to the new range:
    // −100 gives 0 and 1500 gives 2000. A zero old span gives the new top, 10 + 100 = 110. 333 of
    // a span of 1000 onto a span of 3 rounds to 1, and −500 of −1000+2000 is a quarter of the way,
    // giving 25.
    const Case cases[] = {
        {500, 0, 1000, 0, 2000, 1000}, {-100, 0, 1000, 0, 2000, 0}, {1500, 0, 1000, 0, 2000, 2000},
        {5, 0, 0, 10, 100, 110},       {333, 0, 1000, 0, 3, 1},      {-500, -1000, 2000, 0, 100, 25},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rescale(c.v, c.b1, c.s1, c.b2, c.s2), c.result) << c.v << " " << c.b1 << " " << c.s1;
    FixedRange r{};
    EXPECT_TRUE(fixedRange(13, 1, 1, r));
    EXPECT_EQ(r.lower, -3260);
    // Types above 20 have no fixed range, in line with the input-type test above.
    EXPECT_FALSE(fixedRange(21, 0, 0, r));
    EXPECT_FALSE(fixedRange(0, 2, 0, r));
}
