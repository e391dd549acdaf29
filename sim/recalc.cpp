/*
 * Reproduces what a control module does on its own after one of a channel's defining registers is
 * written. recalculate finds the channel (0-3) and role of the written register and builds a
 * Channel over the store, the special-register table and the register maps. The Channel then
 * clamps the limited value, rescales every range-dependent holding register with moduleRescale,
 * forces the input type's fixed range from the two unit tables, or converts alarm values between
 * alarm classes. Each action reads the new value from the store and gets only the old value from
 * the caller, so the store must already hold the new value.
 */
#include "recalc.h"

#include "store.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vok::sim {

namespace {

// One unit's row of the fixed ranges: the largest decimal point, then the range at decimal
// point 0 and at decimal point 1.
struct UnitRange {
    // Largest decimal point allowed; applyFixedRange lowers a larger stored decimal point to it.
    int maxDp;
    // Range used at decimal point 0; lower1/upper1 are used at decimal point 1, e.g. kUnit0 row 1
    // gives -150..600 at decimal point 0 and -1500..6000 at decimal point 1.
    int lower0, upper0;
    int lower1, upper1;
};

// Input types 0-20, unit 0.
constexpr UnitRange kUnit0[21] = {
    {1, 0, 150, 0, 1500},       {1, -150, 600, -1500, 6000}, {1, 0, 150, 0, 1500},       {1, -150, 300, -1500, 3000},
    {1, -150, 850, -1500, 8500}, {1, 0, 400, 0, 4000},       {1, 0, 800, 0, 8000},       {1, 0, 400, 0, 4000},
    {1, 0, 800, 0, 8000},       {0, 0, 1200, 0, 12000},      {0, 0, 1600, 0, 16000},     {0, 0, 1800, 0, 18000},
    {0, 0, 1600, 0, 16000},     {1, -199, 400, -1990, 4000}, {1, -199, 800, -1990, 8000}, {1, 0, 400, 0, 4000},
    {1, 0, 400, 0, 4000},       {1, 0, 400, 0, 4000},        {0, 0, 1300, 0, 13000},     {0, 0, 1300, 0, 13000},
    {1, 0, 400, 0, 4000},
};

// Input types 0-20, unit 1.
constexpr UnitRange kUnit1[21] = {
    {1, 32, 302, 320, 3020},      {0, -238, 1112, -2380, 11120}, {1, 32, 302, 320, 3020},     {1, -148, 572, -2380, 5720},
    {0, -238, 1562, -3280, 15620}, {1, 32, 752, 320, 7520},      {0, 32, 1472, 320, 14720},   {1, 32, 752, 320, 7520},
    {0, 32, 1472, 320, 14720},    {0, 32, 2192, 320, 21920},     {0, 32, 2912, 320, 29120},   {0, 32, 3272, 320, 32720},
    {0, 32, 2912, 320, 29120},    {0, -326, 752, -3260, 7520},   {0, -326, 1472, -3260, 14720}, {0, 32, 752, 320, 7520},
    {0, 32, 752, 320, 7520},      {0, 32, 752, 320, 7520},       {0, 32, 2372, 320, 23720},   {0, 32, 2372, 320, 23720},
    {0, 32, 752, 320, 7520},
};

// Linear search in a short literal list, used by moduleAlarmClass to test membership in its type
// sets.
bool among(int v, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

// One channel of one module, as the module sees it.
class Channel {
public:
    // Holds references only, so the store, specials and maps must outlive it; index selects the
    // channel column (0-3) and station selects the store record.
    Channel(DataStore& store, const SpecialRegisters& sp, const RegisterMaps& maps, int station, int index)
        : m_store(store), m_sp(sp), m_maps(maps), m_station(station), m_index(index)
    {
    }

    int regOf(SpecialRole role) const { return m_sp.reg(role, m_index); }
    // Stored words are read as signed 16-bit, so a stored 65535 reads as -1.
    int read(int reg) const
    {
        std::uint16_t v = 0;
        m_store.getStoredValue(m_station, reg, v);
        return static_cast<std::int16_t>(v);
    }
    int value(SpecialRole role) const { return read(regOf(role)); }
    // Register 0 means the role has no register for this channel and is skipped; values are
    // clamped to the int16 range first, so 40000 stores 32767 and -5 stores 65531.
    void write(int reg, int v)
    {
        if (reg != 0)
            m_store.setStoredValue(m_station, reg, static_cast<std::uint16_t>(std::clamp(v, -32768, 32767)));
    }

    // An alarm value or second parameter: the class of its alarm's type; nothing for a
    // register that belongs to no alarm.
    std::optional<int> alarmClassOf(int reg) const
    {
        // Alarm roles 1-5 are taken as consecutive enumerators from AlarmType1, AlarmValue1 and
        // AlarmSecond1; the first alarm whose value or second register matches decides the class.
        for (int n = 0; n < 5; ++n) {
            const int type = value(static_cast<SpecialRole>(static_cast<int>(SpecialRole::AlarmType1) + n));
            if (reg == regOf(static_cast<SpecialRole>(static_cast<int>(SpecialRole::AlarmValue1) + n)))
                return moduleAlarmClass(type, false);
            if (reg == regOf(static_cast<SpecialRole>(static_cast<int>(SpecialRole::AlarmSecond1) + n)))
                return moduleAlarmClass(type, true);
        }
        return std::nullopt;
    }

    // The channel's registers move from the old range (b1, s1) to the range now stored.
    void moveRange(int b1, int s1)
    {
        // Lower bound and span of the new range, which the caller has already stored.
        const int lower = value(SpecialRole::RangeLower);
        const int span = value(SpecialRole::RangeUpper) - lower;
        // The register maps number channels from 1.
        const int number = m_index + 1;
        for (int i = 0; i < kHoldingRegisters; ++i) {
            const int reg = kFirstHolding + i;
            // A register belongs to this channel when the map names its number or when its offset
            // lies in the channel's block of one thousand, e.g. offset 2345 belongs to channel 2.
            const bool ours = m_maps.holdingChannel[0][i] == number || (i / 1000 == number);
            // The range registers themselves are skipped so they keep the new bounds.
            if (!ours || reg == regOf(SpecialRole::RangeLower) || reg == regOf(SpecialRole::RangeUpper))
                continue;
            // Kind 1 is an absolute value, rebased and rescaled, e.g. 50 in 0..100 moved to 0..200
            // becomes 100; kind 7 is relative and only follows the span, e.g. 10 with span 100 to
            // 200 becomes 20.
            bool absolute = m_maps.holdingKind[0][i] == 1;
            bool relative = m_maps.holdingKind[0][i] == 7;
            if (m_maps.holdingKind[0][i] == 8) {
                // The alarm's class decides; a register of no alarm reads as alarm 1's value.
                const int cls = alarmClassOf(reg).value_or(
                    moduleAlarmClass(value(SpecialRole::AlarmType1), false));
                // Class -30 (percent) sets neither flag, so such registers stay unchanged.
                absolute = cls == 0;
                relative = cls == -100;
            }
            if (absolute)
                write(reg, moduleRescale(read(reg), b1, s1, lower, span));
            else if (relative)
                write(reg, moduleRescale(read(reg), 0, s1, 0, span));
        }
    }

    // Pulls the limited value into [LimitLower, LimitUpper]; with inverted limits, e.g. lo 10 and
    // hi 5, a value of 7 is set to 5 and a value of 3 to 10.
    void keepLimited()
    {
        const int reg = regOf(SpecialRole::LimitedValue);
        const int v = read(reg), lo = value(SpecialRole::LimitLower), hi = value(SpecialRole::LimitUpper);
        if (v < lo)
            write(reg, lo);
        else if (v > hi || hi < lo)
            write(reg, hi);
    }

    void applyFixedRange()
    {
        // The first lookup uses decimal point 0 only to learn maxDp; the second, with the possibly
        // lowered decimal point, yields the range, and a type, unit or decimal point outside the
        // tables returns without change.
        const int type = value(SpecialRole::InputType);
        int maxDp = 0, lower = 0, upper = 0;
        if (!moduleFixedRange(type, value(SpecialRole::Unit), 0, maxDp, lower, upper))
            return;
        int dp = value(SpecialRole::DecimalPoint);
        if (dp > maxDp) {
            dp = maxDp;
            write(regOf(SpecialRole::DecimalPoint), dp);
        }
        if (!moduleFixedRange(type, value(SpecialRole::Unit), dp, maxDp, lower, upper))
            return;
        const int oldLower = value(SpecialRole::RangeLower);
        // Bounds are moved one at a time so each moveRange sees the stored range with one bound
        // changed: old 0..150 to -150..600 moves (0, 150) to (-150, 300), then (-150, 300) to
        // (-150, 750).
        if (oldLower != lower) {
            write(regOf(SpecialRole::RangeLower), lower);
            moveRange(oldLower, value(SpecialRole::RangeUpper) - oldLower);
        }
        const int oldUpper = value(SpecialRole::RangeUpper);
        if (oldUpper != upper) {
            write(regOf(SpecialRole::RangeUpper), upper);
            moveRange(value(SpecialRole::RangeLower), oldUpper - value(SpecialRole::RangeLower));
        }
    }

    void alarmTypeChanged(int n, int oldType)
    {
        const int newType = value(static_cast<SpecialRole>(static_cast<int>(SpecialRole::AlarmType1) + n));
        const int L = value(SpecialRole::RangeLower);
        const int span = value(SpecialRole::RangeUpper) - L;
        // The value and the second parameter are converted separately, and only when the old and
        // new type give them different classes.
        for (bool second : {false, true}) {
            const int from = moduleAlarmClass(oldType, second);
            const int to = moduleAlarmClass(newType, second);
            if (from == to)
                continue;
            const auto first = second ? SpecialRole::AlarmSecond1 : SpecialRole::AlarmValue1;
            const int reg = regOf(static_cast<SpecialRole>(static_cast<int>(first) + n));
            const int v = read(reg);
            // Absolute (0), deviation (-100) and percent of the span in tenths (-30).
            int out = v;
            // From absolute: to deviation the base is removed, to percent the span maps to
            // 0..10000 and is divided by 10, e.g. L 0, span 200, value 50 gives 2500 and then 250;
            // moduleRescale pins results to the target interval.
            if (from == 0)
                out = to == -100 ? moduleRescale(v, L, span, 0, span) : moduleRescale(v, L, span, 0, 10000) / 10;
            else if (from == -100)
                out = to == 0 ? moduleRescale(v, 0, span, L, span) : moduleRescale(v, 0, span, 0, 10000) / 10;
            else
                out = to == 0 ? moduleRescale(v * 10, 0, 10000, L, span) : moduleRescale(v * 10, 0, 10000, 0, span);
            write(reg, out);
        }
    }

private:
    DataStore& m_store;
    const SpecialRegisters& m_sp;
    const RegisterMaps& m_maps;
    int m_station;
    int m_index;
};

} // namespace

// Scales the distance from b1 by s2/s1 with half-up rounding and restores its sign; s1 of 0 or a
// quotient beyond ±65535 leaves q at 65535, pushing the result to a clamp. Example: v 75, b1 0, s1
// 150, b2 0, s2 1500 gives (112500 + 75) / 150 = 750; v -10, b1 0, s1 100, b2 0, s2 200 gives -20,
// then clamped up to 0.
int moduleRescale(int v, int b1, int s1, int b2, int s2)
{
    std::int64_t q = 65535;
    if (s1 != 0) {
        const std::int64_t distance = v >= b1 ? std::int64_t{v} - b1 : std::int64_t{b1} - v;
        const std::int64_t quotient = (distance * s2 + s1 / 2) / s1;
        if (quotient <= 65535 && quotient >= -65535)
            q = quotient;
    }
    std::int64_t r = v >= b1 ? b2 + q : b2 - q;
    r = std::max<std::int64_t>(-32767, std::min<std::int64_t>(32767, r));
    // The target interval is ordered by the sign of s2, so a negative span still clamps between
    // its two ends.
    const std::int64_t low = s2 >= 0 ? b2 : std::int64_t{b2} + s2;
    const std::int64_t high = s2 >= 0 ? std::int64_t{b2} + s2 : b2;
    return static_cast<int>(std::max(low, std::min(high, r)));
}

// Outputs are left untouched when the arguments fall outside the tables.
bool moduleFixedRange(int inputType, int unit, int dp, int& maxDp, int& lower, int& upper)
{
    if (inputType < 0 || inputType > 20 || (unit != 0 && unit != 1) || (dp != 0 && dp != 1))
        return false;
    const UnitRange& r = (unit == 0 ? kUnit0 : kUnit1)[inputType];
    maxDp = r.maxDp;
    lower = dp == 0 ? r.lower0 : r.lower1;
    upper = dp == 0 ? r.upper0 : r.upper1;
    return true;
}

int moduleAlarmClass(int alarmType, bool second)
{
    // Types outside 0-47 become 47, which is in no list and so has class 0 for both parameters.
    if (alarmType < 0 || alarmType > 47)
        alarmType = 47;
    if (!second) {
        if (among(alarmType, {5, 6, 7, 8, 9, 10, 11, 13, 14, 17, 18, 21, 22, 25, 26, 29, 30, 41, 42, 43, 44, 45, 46}))
            return -100;
        return among(alarmType, {35, 36, 37, 38, 39, 40}) ? -30 : 0;
    }
    // The second parameter uses its own type lists, separate from the value's.
    if (among(alarmType, {15, 17, 19, 21, 23, 25, 27, 29, 31}))
        return -100;
    return among(alarmType, {37, 40}) ? -30 : 0;
}

// Only the first channel and role matching reg is handled; returning false leaves the written
// value as the only change.
bool recalculate(DataStore& store, const SpecialRegisters& sp, const RegisterMaps& maps, int station, int reg,
                 std::uint16_t oldValue)
{
    if (reg == 0)
        return false;
    // The old value is made signed, like Channel::read.
    const int old = static_cast<std::int16_t>(oldValue);
    for (int c = 0; c < 4; ++c) {
        // A role counts only when its row was found in the special-register table.
        auto is = [&](SpecialRole role) { return sp.row(role).found && sp.reg(role, c) == reg; };
        Channel ch(store, sp, maps, station, c);
        if (is(SpecialRole::LimitLower) || is(SpecialRole::LimitUpper)) {
            ch.keepLimited();
            return true;
        }
        if (is(SpecialRole::RangeLower)) {
            // Only the lower bound changed, so the old span is the stored upper minus the old
            // lower.
            ch.moveRange(old, ch.value(SpecialRole::RangeUpper) - old);
            return true;
        }
        if (is(SpecialRole::RangeUpper)) {
            const int lower = ch.value(SpecialRole::RangeLower);
            // Only the upper bound changed, so the old span is the old upper minus the stored
            // lower.
            ch.moveRange(lower, old - lower);
            return true;
        }
        if (is(SpecialRole::DecimalPoint) || is(SpecialRole::Unit) || is(SpecialRole::InputType)) {
            // The fixed range depends only on the stored type, unit and decimal point, so the old
            // value is not needed.
            ch.applyFixedRange();
            return true;
        }
        for (int n = 0; n < 5; ++n) {
            if (is(static_cast<SpecialRole>(static_cast<int>(SpecialRole::AlarmType1) + n))) {
                // The old value here is the previous alarm type, which selects the class being
                // converted from.
                ch.alarmTypeChanged(n, old);
                return true;
            }
        }
    }
    return false;
}

} // namespace vok::sim
