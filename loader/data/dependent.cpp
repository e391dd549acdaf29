/*
 * Keeps a channel's dependent registers consistent in a DataStore after one of its defining
 * registers changes. dependencyKind matches a register against the channel's SpecialRegisters
 * roles, and applyDependentUpdate dispatches on that kind to an Updater. The Updater reads and
 * writes signed 16-bit words of one station and rescales holding registers through rescale and the
 * fixed-range table. previewDependentUpdate runs the same update on a copy of one station in a
 * scratch store and then diffs the holding registers, so callers can see what would change while
 * the real store stays untouched.
 */
#include "dependent.h"

#include "format.h"
#include "store.h"

#include <algorithm>
#include <cstdlib>

namespace vok {

namespace {

// One row of kFixedRanges; each array is indexed by unit (0 or 1) first, and lo and hi are then
// indexed by decimal point (0 or 1).
struct RangeRow {
    // The largest decimal point each unit allows; fixedRangeStep lowers a larger stored decimal
    // point to this.
    int maxDp[2];
    int lo[2][2]; // [unit][dp]
    int hi[2][2];
};

// Input types 0-20: per unit the largest decimal point and the ranges at dp 0 and dp 1.
constexpr RangeRow kFixedRanges[21] = {
    {{1, 1}, {{0, 0}, {32, 320}}, {{150, 1500}, {302, 3020}}},
    {{1, 0}, {{-150, -1500}, {-238, -2380}}, {{600, 6000}, {1112, 11120}}},
    {{1, 1}, {{0, 0}, {32, 320}}, {{150, 1500}, {302, 3020}}},
    {{1, 1}, {{-150, -1500}, {-148, -2380}}, {{300, 3000}, {572, 5720}}},
    {{1, 0}, {{-150, -1500}, {-238, -3280}}, {{850, 8500}, {1562, 15620}}},
    {{1, 1}, {{0, 0}, {32, 320}}, {{400, 4000}, {752, 7520}}},
    {{1, 0}, {{0, 0}, {32, 320}}, {{800, 8000}, {1472, 14720}}},
    {{1, 1}, {{0, 0}, {32, 320}}, {{400, 4000}, {752, 7520}}},
    {{1, 0}, {{0, 0}, {32, 320}}, {{800, 8000}, {1472, 14720}}},
    {{0, 0}, {{0, 0}, {32, 320}}, {{1200, 12000}, {2192, 21920}}},
    {{0, 0}, {{0, 0}, {32, 320}}, {{1600, 16000}, {2912, 29120}}},
    {{0, 0}, {{0, 0}, {32, 320}}, {{1800, 18000}, {3272, 32720}}},
    {{0, 0}, {{0, 0}, {32, 320}}, {{1600, 16000}, {2912, 29120}}},
    {{1, 0}, {{-199, -1990}, {-326, -3260}}, {{400, 4000}, {752, 7520}}},
    {{1, 0}, {{-199, -1990}, {-326, -3260}}, {{800, 8000}, {1472, 14720}}},
    {{1, 0}, {{0, 0}, {32, 320}}, {{400, 4000}, {752, 7520}}},
    {{1, 0}, {{0, 0}, {32, 320}}, {{400, 4000}, {752, 7520}}},
    {{1, 0}, {{0, 0}, {32, 320}}, {{400, 4000}, {752, 7520}}},
    {{0, 0}, {{0, 0}, {32, 320}}, {{1300, 13000}, {2372, 23720}}},
    {{0, 0}, {{0, 0}, {32, 320}}, {{1300, 13000}, {2372, 23720}}},
    {{1, 0}, {{0, 0}, {32, 320}}, {{400, 4000}, {752, 7520}}},
};

// Treats the five alarm roles as consecutive enumerators after first; every caller here passes n
// from 0 to 4.
SpecialRole nth(SpecialRole first, int n)
{
    return static_cast<SpecialRole>(static_cast<int>(first) + n);
}

// Reads a stored word as a signed 16-bit value, so a stored 65535 comes back as -1.
int signedValue(const DataStore& store, int station, int reg)
{
    std::uint16_t v = 0;
    store.getStoredValue(station, reg, v);
    return static_cast<std::int16_t>(v);
}

// Applies the dependent rules to one channel of one station. It holds references to the store,
// special registers and maps, and each instance lives for a single applyDependentUpdate call.
class Updater {
public:
    // channel & 3 keeps the channel in 0-3, so 5 becomes 1; m_kind selects map row 0 for stations
    // up to kControlStations and row 1 above them.
    Updater(DataStore& store, const SpecialRegisters& sp, const RegisterMaps& maps, int station, int channel,
            bool markEdits)
        : m_store(store), m_sp(sp), m_maps(maps), m_station(station), m_channel(channel & 3), m_mark(markEdits),
          m_kind(station <= kControlStations ? 0 : 1)
    {
    }

    // get reads the channel's register for a role, getReg reads a register by number; both return
    // signed values.
    int get(SpecialRole role) const { return signedValue(m_store, m_station, m_sp.reg(role, m_channel)); }
    int getReg(int reg) const { return signedValue(m_store, m_station, reg); }

    // Register 0 means no register and is ignored. Values are clamped to -32768..32767, so 40000
    // is stored as 32767. An unchanged word is neither rewritten nor marked, so the edited marks
    // record only real changes; markEdited takes the zero-based station.
    void put(int reg, int value)
    {
        if (reg == 0)
            return;
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768, 32767)));
        std::uint16_t old = 0;
        m_store.getStoredValue(m_station, reg, old);
        if (old == v)
            return;
        m_store.setStoredValue(m_station, reg, v);
        if (m_mark)
            m_store.markEdited(m_station - 1, reg);
    }

    // The alarm pair that governs a kind-8 register: its alarm's value or second pair.
    AlarmPair alarmPairOf(int reg) const
    {
        // Looks for the alarm that owns reg as its value or second register and picks the pair
        // from that alarm's current type; a register that no alarm owns falls back to alarm 1's
        // value pair.
        for (int n = 0; n < 5; ++n) {
            const int type = get(nth(SpecialRole::AlarmType1, n));
            if (reg == m_sp.reg(nth(SpecialRole::AlarmValue1, n), m_channel))
                return alarmValuePair(type);
            if (reg == m_sp.reg(nth(SpecialRole::AlarmSecond1, n), m_channel))
                return alarmSecondPair(type);
        }
        return alarmValuePair(get(SpecialRole::AlarmType1));
    }

    // Rescales every holding register of the channel from the old range to the new one.
    void rescaleChannel(int b1, int s1)
    {
        // The target scale is the range that is stored now, and b1 and s1 describe the old one, so
        // the caller must store the new range before calling.
        const int lower = get(SpecialRole::RangeLower);
        const int span = get(SpecialRole::RangeUpper) - lower;
        const int channelNumber = m_channel + 1;
        // Channel c owns holding offsets 1000*(c+1) to 1000*(c+1)+999 outright, for example
        // 2000-2999 for channel 1; outside that block only offsets that the map assigns to the
        // channel are taken.
        const int blockFirst = 1000 * channelNumber;
        // The range registers define the scale; rescaling them would change what was just set.
        const int lowerReg = m_sp.reg(SpecialRole::RangeLower, m_channel);
        const int upperReg = m_sp.reg(SpecialRole::RangeUpper, m_channel);
        for (int i = 0; i < kHoldingRegisters; ++i) {
            const bool inBlock = i >= blockFirst && i <= blockFirst + 999;
            if (!inBlock && m_maps.holdingChannel[m_kind][i] != channelNumber)
                continue;
            const int reg = kFirstHolding + i;
            if (reg == lowerReg || reg == upperReg)
                continue;
            // Kind 1 follows both base and span, while kind 7 follows the span only, with base 0
            // on both sides. Kind 8 takes its class from the governing alarm pair: lower 0 acts as
            // kind 1, -100 as kind 7, and anything else is left alone.
            int kind = m_maps.holdingKind[m_kind][i];
            if (kind == 8) {
                const int cls = alarmPairOf(reg).lower;
                kind = cls == 0 ? 1 : cls == -100 ? 7 : 0;
            }
            // Example, old range 0..1000 and new range 0..2000: a kind-1 value of 500 becomes
            // (500*2000 + 500) / 1000 = 1000.
            if (kind == 1)
                put(reg, rescale(getReg(reg), b1, s1, lower, span));
            else if (kind == 7)
                put(reg, rescale(getReg(reg), 0, s1, 0, span));
        }
    }

    // A value below the lower limit is raised to it. Otherwise a value above the upper limit, or
    // any value when the limits are inverted, goes to the upper limit. Example with lower 10 and
    // upper 5: 7 becomes 5, and 3 becomes 10.
    void clampLimitedValue()
    {
        const int lo = get(SpecialRole::LimitLower);
        const int hi = get(SpecialRole::LimitUpper);
        const int reg = m_sp.reg(SpecialRole::LimitedValue, m_channel);
        const int v = getReg(reg);
        if (v < lo)
            put(reg, lo);
        else if (v > hi || hi < lo)
            put(reg, hi);
    }

    void fixedRangeStep()
    {
        // An input type outside 0-20 or a unit outside 0-1 has no table row, and the channel is
        // left untouched.
        const int inputType = get(SpecialRole::InputType);
        const int unit = get(SpecialRole::Unit);
        if (inputType < 0 || inputType > 20 || unit < 0 || unit > 1)
            return;
        const RangeRow& row = kFixedRanges[inputType];
        const int dpReg = m_sp.reg(SpecialRole::DecimalPoint, m_channel);
        int dp = getReg(dpReg);
        if (dp > row.maxDp[unit]) {
            dp = row.maxDp[unit];
            put(dpReg, dp);
        }
        // After the clamp above, only a negative decimal point can fall outside 0-1, and it stops
        // the step.
        if (dp < 0 || dp > 1)
            return;
        const int lowerReg = m_sp.reg(SpecialRole::RangeLower, m_channel);
        const int upperReg = m_sp.reg(SpecialRole::RangeUpper, m_channel);
        const int oldLower = getReg(lowerReg);
        // The lower bound is stored first and the channel rescaled from the old lower and the old
        // span while the upper is still old. The upper step then maps from the new lower with span
        // oldUpper - newLower, so each step starts from the state the previous one left. Example:
        // type 0, unit 0, dp 1 gives the range 0..1500.
        if (oldLower != row.lo[unit][dp]) {
            put(lowerReg, row.lo[unit][dp]);
            rescaleChannel(oldLower, get(SpecialRole::RangeUpper) - oldLower);
        }
        const int oldUpper = getReg(upperReg);
        if (oldUpper != row.hi[unit][dp]) {
            put(upperReg, row.hi[unit][dp]);
            const int lower = get(SpecialRole::RangeLower);
            rescaleChannel(lower, oldUpper - lower);
        }
    }

    // Converts alarm n's value and second registers between the classes named by the pair's lower
    // bound under the old and new type. Class 0 is a position in the range, -100 is a distance
    // over the span from 0, and -30 is a 0-1000 scale of the span (rescaled to 10000, then divided
    // by 10). Any other pair of classes keeps the value.
    void alarmTypeChanged(int n, int oldType)
    {
        const int newType = get(nth(SpecialRole::AlarmType1, n));
        const int lower = get(SpecialRole::RangeLower);
        const int span = get(SpecialRole::RangeUpper) - lower;
        struct Reg {
            SpecialRole role;
            AlarmPair (*pair)(int);
        };
        for (Reg r : {Reg{nth(SpecialRole::AlarmValue1, n), alarmValuePair}, Reg{nth(SpecialRole::AlarmSecond1, n), alarmSecondPair}}) {
            const int from = r.pair(oldType).lower;
            const int to = r.pair(newType).lower;
            if (from == to)
                continue;
            const int reg = m_sp.reg(r.role, m_channel);
            int v = getReg(reg);
            // Example, lower 0 and span 2000, with 500 moving from class 0 to -30: rescale gives
            // 2500, then 250. Going back, 250*10 = 2500 maps to 500 again.
            if (from == 0 && to == -100)
                v = rescale(v, lower, span, 0, span);
            else if (from == 0 && to == -30)
                v = rescale(v, lower, span, 0, 10000) / 10;
            else if (from == -100 && to == -30)
                v = rescale(v, 0, span, 0, 10000) / 10;
            else if (from == -100 && to == 0)
                v = rescale(v, 0, span, lower, span);
            else if (from == -30 && to == 0)
                v = rescale(v * 10, 0, 10000, lower, span);
            else if (from == -30 && to == -100)
                v = rescale(v * 10, 0, 10000, 0, span);
            // put skips unchanged values, so only converted registers are written and marked.
            put(reg, v);
        }
    }

private:
    DataStore& m_store;
    const SpecialRegisters& m_sp;
    const RegisterMaps& m_maps;
    int m_station;
    int m_channel;
    bool m_mark;
    int m_kind;
};

} // namespace

// Checks the roles in a fixed order (limits, range, decimal point, unit, alarm types, input type),
// so a register that holds two roles reports the first. A role the table did not find never
// matches, and register 0 is never a defining register.
DependencyKind dependencyKind(const SpecialRegisters& sp, int channel, int reg)
{
    if (reg == 0)
        return DependencyKind::None;
    auto is = [&](SpecialRole role) { return sp.row(role).found && sp.reg(role, channel) == reg; };
    if (is(SpecialRole::LimitLower))
        return DependencyKind::LimitLower;
    if (is(SpecialRole::LimitUpper))
        return DependencyKind::LimitUpper;
    if (is(SpecialRole::RangeLower))
        return DependencyKind::RangeLower;
    if (is(SpecialRole::RangeUpper))
        return DependencyKind::RangeUpper;
    if (is(SpecialRole::DecimalPoint))
        return DependencyKind::DecimalPoint;
    if (is(SpecialRole::Unit))
        return DependencyKind::Unit;
    // Alarm n (0-4) maps to AlarmType1 + n, that is, kinds 7-11.
    for (int n = 0; n < 5; ++n) {
        if (is(nth(SpecialRole::AlarmType1, n)))
            return static_cast<DependencyKind>(static_cast<int>(DependencyKind::AlarmType1) + n);
    }
    if (is(SpecialRole::InputType))
        return DependencyKind::InputType;
    return DependencyKind::None;
}

// Tries channels 0 to 3 and returns the first match; with no match, channel is set to 0 and None
// is returned.
DependencyKind dependencyKindOf(const SpecialRegisters& sp, int reg, int& channel)
{
    for (int c = 0; c < 4; ++c) {
        DependencyKind k = dependencyKind(sp, c, reg);
        if (k != DependencyKind::None) {
            channel = c;
            return k;
        }
    }
    channel = 0;
    return DependencyKind::None;
}

// q is the distance from b1 scaled to the new span and rounded half up by adding s1/2 before
// dividing. A zero s1, or a quotient beyond ±65535, uses 65535 instead, which the clamps turn into
// the end of the target range on v's side. The result stays within ±32767, then within b2..b2+s2
// whichever way s2 points.
int rescale(int v, int b1, int s1, int b2, int s2)
{
    long long q = 65535;
    if (s1 != 0) {
        long long quotient = (std::llabs(static_cast<long long>(v) - b1) * s2 + s1 / 2) / s1;
        if (quotient >= -65535 && quotient <= 65535)
            q = quotient;
    }
    // A value below b1 lands below b2: rescale(-100, 0, 1000, 0, 2000) gives q 200 and r -200,
    // which is then clamped to 0.
    long long r = v >= b1 ? b2 + q : b2 - q;
    r = std::clamp(r, -32767LL, 32767LL);
    const long long lo = std::min<long long>(b2, static_cast<long long>(b2) + s2);
    const long long hi = std::max<long long>(b2, static_cast<long long>(b2) + s2);
    return static_cast<int>(std::clamp(r, lo, hi));
}

// Only decimals 0 and 1 have entries; maxDecimals is the unit's largest decimal point whatever
// decimals was asked for.
bool fixedRange(int inputType, int unit, int decimals, FixedRange& out)
{
    if (inputType < 0 || inputType > 20 || unit < 0 || unit > 1 || decimals < 0 || decimals > 1)
        return false;
    const RangeRow& row = kFixedRanges[inputType];
    out = {row.maxDp[unit], row.lo[unit][decimals], row.hi[unit][decimals]};
    return true;
}

DependencyKind applyDependentUpdate(DataStore& store, const SpecialRegisters& specials, const RegisterMaps& maps,
                                    int station, int channel, int reg, std::uint16_t oldValue, bool markEdits)
{
    // Channel is masked to 0-3 as in Updater. The range cases use oldValue read as signed, while
    // the alarm case receives the raw word as the old type.
    const DependencyKind kind = dependencyKind(specials, channel & 3, reg);
    Updater u(store, specials, maps, station, channel, markEdits);
    const int old = static_cast<std::int16_t>(oldValue);
    switch (kind) {
    case DependencyKind::None:
        break;
    case DependencyKind::LimitLower:
    case DependencyKind::LimitUpper:
        u.clampLimitedValue();
        break;
    case DependencyKind::RangeLower:
        // The new lower is already stored and the upper is unchanged, so the old span is upper -
        // old. For a changed upper, the lower is current: with lower 0 and upper going from 1000
        // to 2000 the call is rescaleChannel(0, 1000).
        u.rescaleChannel(old, u.get(SpecialRole::RangeUpper) - old);
        break;
    case DependencyKind::RangeUpper: {
        const int lower = u.get(SpecialRole::RangeLower);
        u.rescaleChannel(lower, old - lower);
        break;
    }
    case DependencyKind::DecimalPoint:
    case DependencyKind::Unit:
    case DependencyKind::InputType:
        u.fixedRangeStep();
        break;
    // Only alarm types reach this point, so kind - AlarmType1 is the alarm index 0-4.
    default:
        u.alarmTypeChanged(static_cast<int>(kind) - static_cast<int>(DependencyKind::AlarmType1), oldValue);
        break;
    }
    return kind;
}

std::vector<DependentChange> previewDependentUpdate(const DataStore& store, const SpecialRegisters& specials,
                                                    const RegisterMaps& maps, int station, int channel, int reg,
                                                    std::uint16_t newValue, DataStore& scratch)
{
    std::vector<DependentChange> out;
    // Only control stations, 1 to kControlStations, are previewed, and a register that defines
    // nothing gives an empty list.
    if (station < 1 || station > kControlStations || dependencyKind(specials, channel & 3, reg) == DependencyKind::None)
        return out;
    // The station alone, in a store of its own: the update runs on the copy.
    scratch.stationPresent = store.stationPresent;
    // Only the presence flags and this station's record are copied; old is read from that copy, so
    // the update starts from exactly what the store holds.
    scratch.record(station - 1) = store.record(station - 1);
    std::uint16_t old = 0;
    scratch.getStoredValue(station, reg, old);
    scratch.setStoredValue(station, reg, newValue);
    // No edit marks are set here, since only values are compared afterwards.
    applyDependentUpdate(scratch, specials, maps, station, channel, reg, old, false);
    const StationRecord& a = store.record(station - 1);
    const StationRecord& b = scratch.record(station - 1);
    // Compares every holding register of the original and the updated record, indexed from
    // kFirstStoredRegister. reg itself is left out because its change is the one the caller asked
    // for.
    for (int i = 0; i < kHoldingRegisters; ++i) {
        const int r = kFirstHolding + i;
        const std::uint16_t before = a.values[r - kFirstStoredRegister];
        const std::uint16_t after = b.values[r - kFirstStoredRegister];
        if (r != reg && before != after)
            out.push_back({r, before, after});
    }
    return out;
}

} // namespace vok
