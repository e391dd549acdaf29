/*
 * Keeps the in-memory image of 32 station records. For each station it holds the stored values of
 * registers 30000-49999, and, for each holding register, an edit mark and a communication-error
 * flag. It also holds per-station incomplete marks and channel lists derived from presence and
 * model letter. Value accessors take station numbers 1-32, flag accessors take station indices
 * 0-31; each first wraps the register to 16 bits and silently ignores a station or register out of
 * range. setValue alone reaches a module: with a master attached and the link online, it writes
 * first and stores only on success. Channel lists change only when rebuildChannelLists runs, so
 * callers call it after presence or identification changes.
 */
#include "store.h"

#include "modbus.h"
#include "reporter.h"

#include <algorithm>
#include <cstring>

namespace vok {

namespace {

bool validStation(int station)
{
    return station >= 1 && station <= kStations;
}

bool validIndex(int stationIndex)
{
    return stationIndex >= 0 && stationIndex < kStations;
}

// Register numbers are 16-bit unsigned values.
int asRegister(int reg)
{
    // Example: -1 becomes 65535 and 70000 becomes 4464. Both then fail the range checks below.
    return static_cast<std::uint16_t>(reg);
}

bool isStored(int reg)
{
    return reg >= kFirstStoredRegister && reg <= kLastStoredRegister;
}

bool isHolding(int reg)
{
    return reg >= kFirstHolding && reg <= kLastStoredRegister;
}

} // namespace

int modelClassOfLetter(std::uint16_t letter)
{
    switch (letter) {
    case 'A': return kClassA;
    case 'B': return kClassB;
    case 'E': return kClassE;
    case 'V': return kClassV;
    case 'N': return kClassN;
    case 'T': return kClassT;
    case 'C': return kClassC;
    default: return kClassNone;
    }
}

// The trailing () value-initialises both arrays, so every record, edit mark and error flag starts
// at zero.
DataStore::DataStore()
    : m_records(new StationRecord[kStations]()), m_commError(new std::uint8_t[kStations * kHoldingRegisters]())
{
}

int DataStore::getStoredValue(int station, int reg, std::uint16_t& value) const
{
    reg = asRegister(reg);
    value = 0;
    if (!validStation(station) || !isStored(reg))
        return 0;
    value = m_records[station - 1].values[reg - kFirstStoredRegister];
    // The return value is the register's communication-error flag for a holding register, and 0
    // for an input register. For an invalid station or register, the value is left at 0 and 0 is
    // returned.
    return isHolding(reg) ? m_commError[(station - 1) * kHoldingRegisters + (reg - kFirstHolding)] : 0;
}

int DataStore::setStoredValue(int station, int reg, std::uint16_t value)
{
    reg = asRegister(reg);
    if (validStation(station) && isStored(reg))
        m_records[station - 1].values[reg - kFirstStoredRegister] = value;
    // Always returns 0, whether or not the value was stored.
    return 0;
}

int DataStore::setValue(int station, int reg, std::uint16_t value)
{
    reg = asRegister(reg);
    if (reg < kFirstHolding) {
        if (m_reporter)
            m_reporter->message(115);
        return -1;
    }
    // The online branch needs both an attached master and its link's online setting. The Link::Use
    // object exists only for the duration of this write.
    if (m_master && m_master->link().settings().online) {
        Link::Use use(m_master->link(), LineUser::OnlineEdit);
        // The length is given in bytes, two per register; readIdentification passes 26 for its 13
        // words in the same way.
        int rc = m_master->writeRegisters(m_master->link().linkHandle(), station, 2, &value, reg);
        if (rc == kCommOk)
            setStoredValue(station, reg, value);
        return rc;
    }
    setStoredValue(station, reg, value);
    return 0;
}

int DataStore::storeEdited(int station, int reg, std::uint16_t value)
{
    std::uint16_t old = 0;
    int error = getStoredValue(station, reg, old);
    // Only a real change is stored and marked. Writing the value already held leaves the edit mark
    // as it was. The return value is the error flag read before the change.
    if (old != value && validStation(station)) {
        setStoredValue(station, reg, value);
        markEdited(station - 1, reg);
    }
    return error;
}

void DataStore::markEdited(int stationIndex, int reg)
{
    reg = asRegister(reg);
    if (validIndex(stationIndex) && isHolding(reg))
        m_records[stationIndex].edited[reg - kFirstHolding] = 1;
}

void DataStore::clearEdited(int stationIndex, int reg)
{
    reg = asRegister(reg);
    if (validIndex(stationIndex) && isHolding(reg))
        m_records[stationIndex].edited[reg - kFirstHolding] = 0;
}

int DataStore::isEdited(int stationIndex, int reg) const
{
    reg = asRegister(reg);
    if (!validIndex(stationIndex) || !isHolding(reg))
        return 0;
    return m_records[stationIndex].edited[reg - kFirstHolding];
}

void DataStore::clearEditedFlags()
{
    for (int i = 0; i < kStations; ++i)
        std::memset(m_records[i].edited, 0, sizeof m_records[i].edited);
}

namespace {

// The part of [first, first + count) that lies in the holding registers, as offsets.
std::pair<int, int> holdingSpan(int firstRegister, int count)
{
    // Example: first 39990, count 20 gives begin 40000 and end 40010, so the span is {0, 10}. A
    // span from 30000 of 10000 registers ends at 40000 and gives {0, 0}, so input ranges touch no
    // flag. A negative count is treated as 0.
    int begin = std::max(firstRegister, kFirstHolding);
    int end = std::min(firstRegister + std::max(count, 0), kLastStoredRegister + 1);
    if (end <= begin)
        return {0, 0};
    return {begin - kFirstHolding, end - begin};
}

} // namespace

void DataStore::setCommError(int stationIndex, int firstRegister, int count)
{
    if (!validIndex(stationIndex))
        return;
    auto [offset, n] = holdingSpan(firstRegister, count);
    std::memset(&m_commError[stationIndex * kHoldingRegisters + offset], 1, static_cast<std::size_t>(n));
}

void DataStore::clearCommError(int stationIndex, int firstRegister, int count)
{
    if (!validIndex(stationIndex))
        return;
    auto [offset, n] = holdingSpan(firstRegister, count);
    std::memset(&m_commError[stationIndex * kHoldingRegisters + offset], 0, static_cast<std::size_t>(n));
}

int DataStore::commError(int stationIndex, int reg) const
{
    reg = asRegister(reg);
    if (!validIndex(stationIndex) || !isHolding(reg))
        return 0;
    return m_commError[stationIndex * kHoldingRegisters + (reg - kFirstHolding)];
}

void DataStore::clearCommErrors()
{
    std::memset(m_commError.get(), 0, kStations * kHoldingRegisters);
}

int DataStore::modelClass(int stationIndex) const
{
    if (!validIndex(stationIndex))
        return kClassNone;
    // The model letter is the byte at offset 6 of the record: the low byte of word 3.
    return modelClassOfLetter(m_records[stationIndex].identification[3] & 0xFF);
}

void DataStore::selectPresentStations()
{
    stationSelected = stationPresent;
}

void DataStore::rebuildChannelLists()
{
    // The lists are rebuilt from nothing on each call, in ascending station order.
    m_channelLists = {};
    auto add = [this](int list, int stationIndex) {
        ChannelList& l = m_channelLists[list];
        // A list takes at most kControlStations (16) stations; further ones are dropped.
        if (l.count >= kControlStations)
            return;
        for (int c = 0; c < 4; ++c)
            l.entries[l.count][c] = 4 * stationIndex + c;
        ++l.count;
    };
    for (int i = 0; i < kStations; ++i) {
        if (!stationPresent[i])
            continue;
        const int cls = modelClass(i);
        // Control stations (indices 0-15) go to a list by class. Classes A and B go to list 0, V
        // to 2, N to 3 and T to 4. Classes E, C and None join no list.
        if (i < kControlStations) {
            if (cls == kClassA || cls == kClassB)
                add(0, i);
            else if (cls == kClassV)
                add(2, i);
            else if (cls == kClassN)
                add(3, i);
            else if (cls == kClassT)
                add(4, i);
        } else if (cls != kClassNone) {
            // Event stations (indices 16-31) join list 1 whatever their class, as long as the
            // letter is known.
            add(1, i);
        }
    }
    // The event list is left out of the total. Example: two class A stations and one class V
    // station give 4 * 3 = 12.
    m_channelTotal = 4 * (m_channelLists[0].count + m_channelLists[2].count + m_channelLists[3].count
                          + m_channelLists[4].count);
}

} // namespace vok

namespace vok {

bool DataStore::incomplete(int stationIndex) const
{
    // An out-of-range index reads as not incomplete.
    return validIndex(stationIndex) && m_incomplete[static_cast<std::size_t>(stationIndex)];
}

void DataStore::setIncomplete(int stationIndex, bool on)
{
    if (validIndex(stationIndex))
        m_incomplete[static_cast<std::size_t>(stationIndex)] = on;
}

std::vector<int> DataStore::incompleteStations() const
{
    std::vector<int> out;
    for (int i = 0; i < kStations; ++i) {
        // An absent station is not reported even when its incomplete mark is set.
        if (stationPresent[static_cast<std::size_t>(i)] && m_incomplete[static_cast<std::size_t>(i)])
            out.push_back(i);
    }
    return out;
}

void DataStore::copyFrom(const DataStore& other)
{
    // Copying onto itself returns at once. The attached master and reporter are kept.
    if (&other == this)
        return;
    std::memcpy(m_records.get(), other.m_records.get(), sizeof(StationRecord) * kStations);
    std::memcpy(m_commError.get(), other.m_commError.get(), static_cast<std::size_t>(kStations) * kHoldingRegisters);
    m_channelLists = other.m_channelLists;
    m_incomplete = other.m_incomplete;
    m_channelTotal = other.m_channelTotal;
    stationPresent = other.stationPresent;
    stationSelected = other.stationSelected;
}

} // namespace vok
