#pragma once
// What a simulated control module does itself after one of a channel's defining registers
// was written: the limited value kept within its limits, the channel rescaled to a new
// range, the fixed range of an input type, alarm values converted to a new alarm class.
// Written apart from the loader's offline update on purpose, so that each checks the other.

#include "definitions.h"

#include <cstdint>

namespace vok {
class DataStore;
}

namespace vok::sim {

// The module's linear rescale of v from (base b1, span s1) to (base b2, span s2).
int moduleRescale(int v, int b1, int s1, int b2, int s2);

// The module's fixed range for input types 0-20, units 0 and 1, decimal points 0 and 1:
// false when there is none.
bool moduleFixedRange(int inputType, int unit, int dp, int& maxDp, int& lower, int& upper);

// The alarm class (0, -100 or -30) of an alarm type, for its value (`second` false) or its
// second parameter.
int moduleAlarmClass(int alarmType, bool second);

// After `reg` of `station` changed from `oldValue` (the new value is stored): brings the
// rest of the channel in line. Returns whether the register was a defining one.
bool recalculate(DataStore& store, const SpecialRegisters& specials, const RegisterMaps& maps, int station, int reg,
                 std::uint16_t oldValue);

} // namespace vok::sim
