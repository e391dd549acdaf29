/*
 * Carries out transfers between the store and the modules through the Modbus master: upload,
 * online start, full and changes downloads, synchronise, restore and compare, plus the station
 * scan. runTransferSequence drives a transfer. It checks the tables, picks the stations and their
 * edits, checks or reads identifications, and may read module values first for a restore point, a
 * synchronise plan or a restore check. It then opens the journal, writes pre-download registers
 * and transfers, synchronises or compares each station. Afterwards it verifies, counts what was
 * not written, and closes the journal and the download record. The written and excluded masks per
 * station are shared by the writers, verifyStation and unwritten, and are cleared at each start.
 * Store error flags mark values not known to be the module's, and the context's stop and dead-line
 * flags end every loop.
 */
#include "transfer.h"

#include "addedtexts.h"
#include "dependent.h"
#include "fileutil.h"
#include "journal.h"
#include "modbus.h"
#include "reporter.h"
#include "restorepoint.h"
#include "texttable.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace vok {

namespace {

void waitMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

std::string Transfers::stationSuffix(int station, bool wireNumber) const
{
    // With wireNumber the station is shown by the master's wire address, otherwise by its number
    // 1-32. Example: "(ST=5)".
    const int shown = wireNumber ? m_ctx.master.wireAddress(station) : station;
    return "(ST=" + std::to_string(shown) + ")";
}

std::uint32_t Transfers::progressTotal(int selected) const
{
    // Example: 3 stations selected with 10 node slots in use give b = 30. Family 0 then gives 45,
    // and any other family gives 60. The product is taken in unsigned 32-bit arithmetic.
    const std::uint32_t b = static_cast<std::uint32_t>(selected) * static_cast<std::uint32_t>(m_ctx.nodeSlotsInUse);
    return m_ctx.tables.family() == 0 ? b + b / 2 : 2 * b;
}

int Transfers::readIdentification(int station, std::uint16_t (&words)[13])
{
    waitMs(10);
    const int reg = m_ctx.tables.specials().reg(SpecialRole::Identification, 0);
    // 26 bytes are the 13 identification words. The start register comes from the special-register
    // table.
    int rc = m_ctx.master.readRegisters(m_ctx.master.link().linkHandle(), station, 26, words, reg);
    // A failed read leaves all 13 words zero, so no partial code is ever compared or kept.
    if (rc != kCommOk)
        std::memset(words, 0, sizeof words);
    return rc;
}

bool Transfers::portLost() const
{
    const PortHandle port = m_ctx.master.link().linkHandle();
    // A null handle counts as not lost.
    return port && port->lost();
}

bool Transfers::anyMappedFailed(int stationIndex) const
{
    // Map 0 serves control stations (indices 0-15) and map 1 serves event stations; every map
    // lookup in this file follows that split.
    const auto& map = m_ctx.tables.maps().holdingKind[stationIndex < kControlStations ? 0 : 1];
    for (int i = 0; i < kHoldingRegisters; ++i) {
        if (map[static_cast<std::size_t>(i)] && m_ctx.store.commError(stationIndex, kFirstHolding + i))
            return true;
    }
    return false;
}

int Transfers::unwritten(int stationIndex, const std::vector<std::uint8_t>* only) const
{
    const auto& map = m_ctx.tables.maps().holdingKind[stationIndex < kControlStations ? 0 : 1];
    const auto& written = m_writtenMask[static_cast<std::size_t>(stationIndex)];
    const auto& excluded = m_excludedMask[static_cast<std::size_t>(stationIndex)];
    int n = 0;
    for (int i = 0; i < kHoldingRegisters; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // A mask may be empty or shorter than the range when the station was not downloaded, so
        // the index is tested against its size. With `only`, each flagged register counts whether
        // mapped or not. Without it, a mapped register counts when its error flag is set. The
        // conditional binds as only ? flag : (mapped && error).
        if ((k < written.size() && written[k]) || (k < excluded.size() && excluded[k]))
            continue;
        // An excluded register is not written by rule and is no failure.
        if (only ? (*only)[k] != 0 : map[k] && m_ctx.store.commError(stationIndex, kFirstHolding + i))
            ++n;
    }
    return n;
}

namespace {

std::string stationNumbers(const std::vector<int>& indices)
{
    std::string out;
    // Indices are shown as numbers. Example: {0, 4} gives "1, 5".
    for (int i : indices)
        out += (out.empty() ? "" : ", ") + std::to_string(i + 1);
    return out;
}

} // namespace

std::string stationsText(const std::vector<int>& indices)
{
    return say(indices.size() > 1 ? added::StationsMany : added::StationOne, {stationNumbers(indices)});
}

namespace {

// Results that mean nobody answered at all (as opposed to a wrong or refused answer).
bool unanswered(int rc)
{
    return rc == kCommNoAnswer || rc == kCommNoZAnswer || rc == kCommNoPort || rc == kCommShortWrite
        || rc == kCommOpenFailed;
}

} // namespace

std::vector<int> Transfers::excludedRegisters(int stationIndex) const
{
    // Registers a download leaves alone: those of an exclusion entry whose condition is 47 or more.
    std::vector<int> excluded;
    // Only control stations have exclusions; an event station gets an empty list.
    if (stationIndex >= kControlStations)
        return excluded;
    for (const ExclusionEntry& e : m_ctx.tables.exclusions()) {
        // Entries with condition 0 are skipped. Otherwise the condition is the number of a
        // register whose stored value, not the module's, is tested.
        if (e.condition == 0)
            continue;
        std::uint16_t v = 0;
        m_ctx.store.getStoredValue(stationIndex + 1, e.condition, v);
        // The condition is an unsigned register value.
        if (v >= 47) {
            // Both registers of the entry are excluded together, as absolute register numbers.
            excluded.push_back(e.first);
            excluded.push_back(e.second);
        }
    }
    return excluded;
}

std::vector<std::uint8_t> Transfers::channelRegisters(int stationIndex, int channel) const
{
    const auto& channelOf = m_ctx.tables.maps().holdingChannel[stationIndex < kControlStations ? 0 : 1];
    std::vector<std::uint8_t> which(kHoldingRegisters, 0);
    for (int i = 0; i < kHoldingRegisters; ++i) {
        // A register belongs to channel c when the table gives it c + 1, or when its offset lies
        // in the c-th thousand after the first. Example: channel 0 takes offsets 1000-1999
        // (registers 41000-41999), and channel 3 takes 4000-4999.
        if (channelOf[static_cast<std::size_t>(i)] == channel + 1 || (i >= 1000 * (channel + 1) && i < 1000 * (channel + 2)))
            which[static_cast<std::size_t>(i)] = 1;
    }
    return which;
}

int Transfers::transferStation(Direction direction, int stationIndex, bool holding, bool reread,
                               const std::vector<std::uint8_t>* only)
{
    const int station = stationIndex + 1;
    const bool control = station <= kControlStations;
    const bool download = direction == Direction::Write;
    ModbusMaster& master = m_ctx.master;
    DataStore& store = m_ctx.store;
    master.setCurrentStation(station);
    m_lastStationSilent = false;

    // Exclusions are computed only for downloads to control stations.
    const std::vector<int> excluded = download && control ? excludedRegisters(stationIndex) : std::vector<int>();
    auto isExcluded = [&](int reg) { return std::find(excluded.begin(), excluded.end(), reg) != excluded.end(); };

    const int kind = control ? 0 : 1;
    // Holding transfers use the holding maps and input transfers the input maps, with the same
    // control/event split.
    const auto& mapped = holding ? m_ctx.tables.maps().holdingKind[kind] : m_ctx.tables.maps().inputMap[kind];
    auto inMap = [&](int i) { return mapped[static_cast<std::size_t>(i)] && (!only || (*only)[static_cast<std::size_t>(i)]); };
    const int base = holding ? kFirstHolding : kFirstStoredRegister;
    // A fresh transfer first marks its whole range failed, and each block that succeeds clears its
    // part. For an input read the span from 30000 ends where the holding range starts, so no flag
    // is touched.
    if (!reread && !only)
        store.setCommError(stationIndex, base, kHoldingRegisters);
    auto& writtenMask = m_writtenMask[static_cast<std::size_t>(stationIndex)];
    if (download) {
        // resize keeps bits that writePreDownload already set for this station, while the excluded
        // mask is rebuilt for this pass.
        writtenMask.resize(kHoldingRegisters, 0);
        m_excludedMask[static_cast<std::size_t>(stationIndex)].assign(kHoldingRegisters, 0);
    }

    waitMs(10);
    int result = -1;
    int silentBlocks = 0;
    int offset = 0;
    while (offset < kHoldingRegisters && !m_ctx.stopRequested && !m_ctx.lineDead) {
        if (!inMap(offset)) {
            ++offset;
            continue;
        }
        int count = 0;
        // A block grows while registers are mapped (and in `only`) and below kMaxPieceRegisters.
        // In a control-station download it stops before an excluded register.
        while (offset + count < kHoldingRegisters && inMap(offset + count) && count < kMaxPieceRegisters) {
            if (download && control && isExcluded(base + offset + count))
                break;
            ++count;
        }
        // count is zero only when the register at offset is itself excluded, since inMap(offset)
        // already holds.
        if (count == 0) {
            // An excluded register: not written, and not a failure.
            store.clearCommError(stationIndex, base + offset, 1);
            m_excludedMask[static_cast<std::size_t>(stationIndex)][static_cast<std::size_t>(offset)] = 1;
            ++offset;
            continue;
        }
        const int first = base + offset;
        // The pointer points into the store's record, so a read lands straight in the store and a
        // write sends the stored values.
        std::uint16_t* values = &store.record(stationIndex).values[first - kFirstStoredRegister];
        if (download) {
            // Each write block is preceded by a 50 ms pause.
            waitMs(50);
            // The length is in bytes: 2 * count for count registers.
            result = master.writeRegisters(master.link().linkHandle(), station, 2 * count, values, first);
        } else {
            result = master.readRegisters(master.link().linkHandle(), station, 2 * count, values, first);
        }
        // A changes download that could not write a typed value leaves it as typed (still
        // red, counted as not written): marking it failed would keep the next one from
        // writing it.
        if (result == kCommOk)
            store.clearCommError(stationIndex, first, count);
        else if (!(download && only))
            store.setCommError(stationIndex, first, count);
        if (download && result == kCommOk) {
            std::fill_n(writtenMask.begin() + offset, count, 1);
            m_ctx.written += count;
        }
        m_ctx.reporter.progressAdvance(count);
        offset += count;
        // A lost port ends every station. A block nobody answered adds to the run of silent
        // blocks, and kSilentBlocks in a row end this station. Any answer, even a refusal, resets
        // the run.
        if (portLost()) {
            // The other end hung up: nothing further can get through.
            m_ctx.lineDead = true;
        } else if (unanswered(result) && ++silentBlocks >= kSilentBlocks) {
            // A station that answers nothing is left, rather than waiting out every block.
            m_lastStationSilent = true;
            break;
        } else if (!unanswered(result)) {
            silentBlocks = 0;
        }
    }
    // What was not reached is not the module's. A re-read keeps the values it did not get
    // to: they are as good as before it started.
    for (int i = offset; i < kHoldingRegisters && !(download && only) && !reread; ++i) {
        if (!only || (*only)[static_cast<std::size_t>(i)])
            store.setCommError(stationIndex, base + i, 1);
    }
    master.setCurrentStation(0);
    // Returns the result of the last block, or -1 when no block was sent.
    return result;
}

void Transfers::writePreDownload(const std::array<std::vector<std::uint8_t>, kStations>* only)
{
    ModbusMaster& master = m_ctx.master;
    const auto& list = m_ctx.tables.preDownload();
    // Only control stations take pre-download registers.
    for (int i = 0; i < kControlStations; ++i) {
        if (!m_ctx.store.stationSelected[i])
            continue;
        const int station = i + 1;
        auto& writtenMask = m_writtenMask[static_cast<std::size_t>(i)];
        // resize creates the mask at full size; the bits set here survive into transferStation,
        // which then writes only what is left.
        writtenMask.resize(kHoldingRegisters, 0);
        for (int k = 0; k < kPreDownloadRegisters && !m_ctx.stopRequested && !m_ctx.lineDead; ++k) {
            const int reg = list[k];
            // A list entry outside the holding range is skipped. In a changes download the
            // register must also be an edit of that station.
            if (reg >= kFirstHolding && reg <= kLastStoredRegister
                && (!only || (*only)[static_cast<std::size_t>(i)][static_cast<std::size_t>(reg - kFirstHolding)])) {
                std::uint16_t v = 0;
                m_ctx.store.getStoredValue(station, reg, v);
                if (master.writeRegisters(master.link().linkHandle(), station, 2, &v, reg) == kCommOk) {
                    m_ctx.store.clearCommError(i, reg, 1);
                    writtenMask[static_cast<std::size_t>(reg - kFirstHolding)] = 1;
                    ++m_ctx.written;
                } else {
                    // In a changes download a failed register keeps no error flag, so the edit
                    // stays writable by the next one.
                    if (!only)
                        m_ctx.store.setCommError(i, reg, 1);
                    if (portLost())
                        m_ctx.lineDead = true;
                }
            }
            // Progress moves 20 for every fourth entry. Example: 8 entries give 40.
            if (k % 4 == 3)
                m_ctx.reporter.progressAdvance(20);
        }
    }
}

bool Transfers::readMarked(int stationIndex, const std::vector<std::uint8_t>& which, std::vector<std::uint16_t>& out,
                           std::vector<std::uint8_t>& readOk)
{
    const int station = stationIndex + 1;
    const auto& mapped = m_ctx.tables.maps().holdingKind[stationIndex < kControlStations ? 0 : 1];
    // Both outputs are reset to full size and zero, so a register not read has value 0 and readOk
    // 0.
    out.assign(kHoldingRegisters, 0);
    readOk.assign(kHoldingRegisters, 0);
    m_ctx.master.setCurrentStation(station);
    int silentBlocks = 0;
    for (int offset = 0; offset < kHoldingRegisters && !m_ctx.stopRequested && !m_ctx.lineDead;) {
        if (!which[static_cast<std::size_t>(offset)] || !mapped[static_cast<std::size_t>(offset)]) {
            ++offset;
            continue;
        }
        int count = 0;
        while (offset + count < kHoldingRegisters && which[static_cast<std::size_t>(offset + count)]
               && mapped[static_cast<std::size_t>(offset + count)] && count < kMaxPieceRegisters)
            ++count;
        // Each block is read into `out` at its own offset, with a length of 2 bytes per register.
        const int rc = m_ctx.master.readRegisters(m_ctx.master.link().linkHandle(), station, 2 * count, &out[static_cast<std::size_t>(offset)],
                                                  kFirstHolding + offset);
        if (rc == kCommOk)
            std::fill_n(readOk.begin() + offset, count, 1);
        m_ctx.reporter.progressAdvance(count);
        offset += count;
        // A silent station ends only this read; the unread registers keep readOk 0 for the caller
        // to see.
        if (portLost())
            m_ctx.lineDead = true;
        else if (unanswered(rc) && ++silentBlocks >= kSilentBlocks)
            break;
        else if (!unanswered(rc))
            silentBlocks = 0;
    }
    m_ctx.master.setCurrentStation(0);
    // false only for a stop or a dead line; unread blocks alone still return true.
    return !m_ctx.stopRequested && !m_ctx.lineDead;
}

void Transfers::verifyStation(int stationIndex, bool changesOnly)
{
    DataStore& store = m_ctx.store;
    const SpecialRegisters& sp = m_ctx.tables.specials();
    const std::vector<std::uint8_t>& written = m_writtenMask[static_cast<std::size_t>(stationIndex)];
    // An empty mask means nothing was written to this station in this run.
    if (written.empty())
        return;
    // A written defining register makes the module recalculate its channel: read it whole.
    std::vector<std::uint8_t> which = written;
    // Channels 0-3 are checked, and only on control stations.
    for (int c = 0; c < 4 && stationIndex < kControlStations; ++c) {
        bool defining = false;
        for (int i = 0; i < kHoldingRegisters && !defining; ++i)
            defining = written[static_cast<std::size_t>(i)] && dependencyKind(sp, c, kFirstHolding + i) != DependencyKind::None;
        if (!defining)
            continue;
        const auto channel = channelRegisters(stationIndex, c);
        for (int i = 0; i < kHoldingRegisters; ++i)
            which[static_cast<std::size_t>(i)] |= channel[static_cast<std::size_t>(i)];
    }
    std::vector<std::uint16_t> module;
    std::vector<std::uint8_t> readOk;
    readMarked(stationIndex, which, module, readOk);
    const auto& mapped = m_ctx.tables.maps().holdingKind[stationIndex < kControlStations ? 0 : 1];
    for (int i = 0; i < kHoldingRegisters; ++i) {
        if (!which[static_cast<std::size_t>(i)] || !mapped[static_cast<std::size_t>(i)])
            continue;
        const int reg = kFirstHolding + i;
        std::uint16_t pc = 0;
        store.getStoredValue(stationIndex + 1, reg, pc);
        // Not read back, or read back different: not confirmed. A full download shows it as
        // not transferred; a changes download keeps the typed value red for the next one.
        if (!readOk[static_cast<std::size_t>(i)]) {
            if (!changesOnly)
                store.setCommError(stationIndex, reg, 1);
            // Only registers that were written count as not confirmed. Channel registers read only
            // for the recalculation do not.
            if (written[static_cast<std::size_t>(i)])
                ++m_ctx.notConfirmed;
            continue;
        }
        if (module[static_cast<std::size_t>(i)] != pc) {
            // A difference records the station number, the register, the stored value and the
            // module's value.
            m_ctx.differences.push_back({stationIndex + 1, reg, pc, module[static_cast<std::size_t>(i)]});
            if (!changesOnly)
                store.setCommError(stationIndex, reg, 1);
            continue;
        }
        // Every matching register read is counted as confirmed, including channel registers that
        // were not written.
        ++m_ctx.confirmed;
        // A typed change loses its edit mark only when it was written and read back equal. A
        // mismatch keeps it for the next changes download.
        if (changesOnly && written[static_cast<std::size_t>(i)])
            store.clearEdited(stationIndex, reg);
    }
}

void Transfers::compareStation(int stationIndex)
{
    // Every register is asked for, but readMarked reads only the mapped ones.
    std::vector<std::uint8_t> all(kHoldingRegisters, 1);
    std::vector<std::uint16_t> module;
    std::vector<std::uint8_t> readOk;
    readMarked(stationIndex, all, module, readOk);
    const auto& mapped = m_ctx.tables.maps().holdingKind[stationIndex < kControlStations ? 0 : 1];
    for (int i = 0; i < kHoldingRegisters; ++i) {
        // A register that could not be read is counted neither as a difference nor as confirmed.
        if (!mapped[static_cast<std::size_t>(i)] || !readOk[static_cast<std::size_t>(i)])
            continue;
        std::uint16_t pc = 0;
        m_ctx.store.getStoredValue(stationIndex + 1, kFirstHolding + i, pc);
        if (pc != module[static_cast<std::size_t>(i)])
            m_ctx.differences.push_back({stationIndex + 1, kFirstHolding + i, pc, module[static_cast<std::size_t>(i)]});
        else
            ++m_ctx.confirmed;
    }
}

void Transfers::syncStation(int stationIndex, std::vector<std::uint16_t>& module, std::vector<std::uint8_t>& plan)
{
    const int station = stationIndex + 1;
    const bool control = stationIndex < kControlStations;
    const auto idx = static_cast<std::size_t>(stationIndex);
    DataStore& store = m_ctx.store;
    ModbusMaster& master = m_ctx.master;
    const SpecialRegisters& sp = m_ctx.tables.specials();
    const auto& mapped = m_ctx.tables.maps().holdingKind[control ? 0 : 1];
    auto& writtenMask = m_writtenMask[idx];
    // Unlike transferStation, a synchronise rebuilds both masks for the station.
    writtenMask.assign(kHoldingRegisters, 0);
    auto& excludedMask = m_excludedMask[idx];
    excludedMask.assign(kHoldingRegisters, 0);
    // excludedRegisters gives absolute register numbers, which are range-checked before use as
    // offsets.
    for (int reg : excludedRegisters(stationIndex)) {
        if (reg >= kFirstHolding && reg < kFirstHolding + kHoldingRegisters)
            excludedMask[static_cast<std::size_t>(reg - kFirstHolding)] = 1;
    }
    plan.assign(kHoldingRegisters, 0);
    // pc points at the stored holding values; module is the caller's copy of what was read before
    // writing, and it is kept current below.
    const std::uint16_t* pc = &store.record(stationIndex).values[kFirstHolding - kFirstStoredRegister];
    // A register never read from a module is never written; an excluded one is left alone.
    auto differs = [&](int i) {
        const auto k = static_cast<std::size_t>(i);
        // A register differs only when it is mapped, not excluded, free of an error flag, and
        // unequal to the module copy.
        return mapped[k] && !excludedMask[k] && !store.commError(stationIndex, kFirstHolding + i) && module[k] != pc[i];
    };
    auto definingChannel = [&](int reg) {
        int c = -1;
        // dependencyKindOf reports the channel through c. Only channels 0-3 on a control station
        // count.
        return control && dependencyKindOf(sp, reg, c) != DependencyKind::None && c >= 0 && c < 4 ? c : -1;
    };
    // A write to a defining register makes the module recalculate its channel: what it holds
    // now is read again before anything after it is decided.
    auto readChannelAgain = [&](int channel) {
        const auto which = channelRegisters(stationIndex, channel);
        std::vector<std::uint16_t> fresh;
        std::vector<std::uint8_t> ok;
        readMarked(stationIndex, which, fresh, ok);
        bool all = true;
        for (int i = 0; i < kHoldingRegisters; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (!which[k] || !mapped[k])
                continue;
            // Only registers read again update the module copy. Any unread mapped register makes
            // the lambda return false.
            if (ok[k])
                module[k] = fresh[k];
            else
                all = false;
        }
        return all;
    };
    // Returns true only when the station has gone silent. A lost port sets lineDead and returns
    // false; the loops then end on lineDead.
    auto noteFailure = [&](int rc, int& silentBlocks) {
        if (portLost()) {
            m_ctx.lineDead = true;
        } else if (unanswered(rc) && ++silentBlocks >= kSilentBlocks) {
            m_lastStationSilent = true;
            return true;
        }
        return false;
    };
    m_lastStationSilent = false;
    master.setCurrentStation(station);
    int silentBlocks = 0;
    bool lost = false;
    // The pre-download registers first, in the list's order, as a full download writes them.
    if (control && m_ctx.tables.family() == 0) {
        // This pre-download pass runs only on control stations of family 0.
        for (int reg : m_ctx.tables.preDownload()) {
            if (m_ctx.stopRequested || m_ctx.lineDead || lost)
                break;
            if (reg < kFirstHolding || reg >= kFirstHolding + kHoldingRegisters)
                continue;
            const int i = reg - kFirstHolding;
            const auto k = static_cast<std::size_t>(i);
            // A register is skipped when it has an error flag, or when it is mapped and already
            // equal to the module copy. An unmapped register without an error flag is always
            // written.
            if (store.commError(stationIndex, reg) || (mapped[k] && module[k] == pc[i]))
                continue;
            // plan is marked before the write, so a failed write still counts as meant and not
            // written.
            plan[k] = 1;
            std::uint16_t v = pc[i];
            const int rc = master.writeRegisters(master.link().linkHandle(), station, 2, &v, reg);
            if (rc != kCommOk) {
                lost = noteFailure(rc, silentBlocks);
                // A single failed write does not end the pass unless the station went silent.
                continue;
            }
            silentBlocks = 0;
            writtenMask[k] = 1;
            ++m_ctx.written;
            // The module copy takes the written value, so the block pass below does not write it
            // again.
            module[k] = v;
            // When the channel of a defining register cannot be read again whole, lost ends all
            // further writes to this station.
            if (const int c = definingChannel(reg); c >= 0 && !readChannelAgain(c))
                lost = true;
        }
    }
    // Then the rest in ascending order, in blocks of differing registers as a full download
    // writes them; a defining register ends its block.
    for (int offset = 0; offset < kHoldingRegisters && !m_ctx.stopRequested && !m_ctx.lineDead && !lost;) {
        if (!differs(offset)) {
            ++offset;
            continue;
        }
        int count = 0;
        int channel = -1;
        // A defining register is written as the last of its block. Example: offsets 10-14 differ
        // and 12 is defining. The block is 10-12, the channel is read again, and 13 onwards are
        // decided on the fresh values.
        while (offset + count < kHoldingRegisters && count < kMaxPieceRegisters && differs(offset + count)) {
            channel = definingChannel(kFirstHolding + offset + count);
            ++count;
            if (channel >= 0)
                break;
        }
        std::fill_n(plan.begin() + offset, count, 1);
        waitMs(50);
        const int rc = master.writeRegisters(master.link().linkHandle(), station, 2 * count, pc + offset, kFirstHolding + offset);
        m_ctx.reporter.progressAdvance(count);
        if (rc == kCommOk) {
            silentBlocks = 0;
            std::fill_n(writtenMask.begin() + offset, count, 1);
            // The module copy takes the written values, so these registers no longer differ.
            std::copy_n(pc + offset, count, module.begin() + offset);
            m_ctx.written += count;
            if (channel >= 0 && !readChannelAgain(channel))
                lost = true;
        } else if (noteFailure(rc, silentBlocks)) {
            break;
        }
        // A failed block that did not end the station is passed over, and the next differing
        // register starts a new block.
        offset += count;
    }
    // What it meant to write and could not reach counts as not written, like a full download's.
    for (int i = 0; i < kHoldingRegisters && (m_ctx.stopRequested || m_ctx.lineDead || lost); ++i) {
        if (differs(i) && !writtenMask[static_cast<std::size_t>(i)])
            plan[static_cast<std::size_t>(i)] = 1;
    }
    master.setCurrentStation(0);
}

bool Transfers::readBeforeWriting(TransferType type, const std::array<std::vector<std::uint8_t>, kStations>& edits,
                                  std::array<std::vector<std::uint16_t>, kStations>& module, std::vector<int>& writing)
{
    DataStore& store = m_ctx.store;
    Reporter& reporter = m_ctx.reporter;
    const SpecialRegisters& sp = m_ctx.tables.specials();
    const bool sync = type == TransferType::Sync;
    // A restore is read like a changes download, from its edits.
    const bool changes = type == TransferType::DownloadChanges || type == TransferType::Restore;
    std::array<std::vector<std::uint8_t>, kStations> point;
    std::vector<int> unread, kept;
    for (int station : writing) {
        const int i = station - 1;
        const auto idx = static_cast<std::size_t>(i);
        const bool control = i < kControlStations;
        const auto& mapped = m_ctx.tables.maps().holdingKind[control ? 0 : 1];
        // What the download will write: every mapped register (a synchronise decides from
        // them), the changes (with the whole channel where a defining register changes, as the
        // module recalculates it), or what a full download writes.
        std::vector<std::uint8_t> which(kHoldingRegisters, 0);
        const std::vector<int> excluded = excludedRegisters(i);
        // excluded holds absolute numbers, so the offset is shifted before the lookup.
        auto isExcluded = [&](int r) { return std::find(excluded.begin(), excluded.end(), kFirstHolding + r) != excluded.end(); };
        for (int r = 0; r < kHoldingRegisters; ++r) {
            const auto k = static_cast<std::size_t>(r);
            if (changes) {
                if (!edits[idx].empty() && edits[idx][k]) {
                    which[k] = 1;
                    int c = -1;
                    // A changed defining register brings its whole channel into the read.
                    if (control && dependencyKindOf(sp, kFirstHolding + r, c) != DependencyKind::None && c >= 0) {
                        const auto channel = channelRegisters(i, c);
                        for (int j = 0; j < kHoldingRegisters; ++j)
                            which[static_cast<std::size_t>(j)] |= channel[static_cast<std::size_t>(j)];
                    }
                }
            } else {
                // A synchronise reads excluded registers too; a full download reads only what it
                // will write.
                which[k] = mapped[k] && (sync || !isExcluded(r));
            }
        }
        std::vector<std::uint8_t> readOk;
        readMarked(i, which, module[idx], readOk);
        // A stop or a dead line leaves the remaining stations; the function then returns false
        // below.
        if (m_ctx.stopRequested || m_ctx.lineDead)
            break;
        bool all = true;
        // Unmapped registers are never read, so they do not count against a station.
        for (int r = 0; r < kHoldingRegisters && all; ++r)
            all = !which[static_cast<std::size_t>(r)] || !mapped[static_cast<std::size_t>(r)] || readOk[static_cast<std::size_t>(r)];
        // A station whose values could not all be read leaves both the selection and the writing
        // list, so it is not written.
        if (!all) {
            unread.push_back(i);
            store.stationSelected[i] = 0;
            continue;
        }
        kept.push_back(station);
        auto& regs = point[idx];
        regs.assign(kHoldingRegisters, 0);
        // The point's flags are the read registers that are mapped.
        for (int r = 0; r < kHoldingRegisters; ++r)
            regs[static_cast<std::size_t>(r)] = which[static_cast<std::size_t>(r)] && mapped[static_cast<std::size_t>(r)];
        if (sync) {
            // Only what differs is written; a differing defining register takes its channel.
            std::vector<std::uint8_t> differing(kHoldingRegisters, 0);
            const std::uint16_t* pc = &store.record(i).values[kFirstHolding - kFirstStoredRegister];
            for (int r = 0; r < kHoldingRegisters; ++r) {
                const auto k = static_cast<std::size_t>(r);
                // A register is skipped when it was not flagged, equals the module value, or has
                // an error flag.
                if (!regs[k] || module[idx][k] == pc[r] || store.commError(i, kFirstHolding + r))
                    continue;
                differing[k] = 1;
                int c = -1;
                if (control && dependencyKindOf(sp, kFirstHolding + r, c) != DependencyKind::None && c >= 0) {
                    const auto channel = channelRegisters(i, c);
                    for (int j = 0; j < kHoldingRegisters; ++j)
                        differing[static_cast<std::size_t>(j)] |= channel[static_cast<std::size_t>(j)] && mapped[static_cast<std::size_t>(j)];
                }
            }
            // A synchronise's point holds only the differing registers and the channels they
            // bring.
            regs = differing;
        }
        if (m_ctx.restoreWritten) {
            // The modules must still hold what the download being undone wrote.
            for (int r = 0; r < kHoldingRegisters; ++r) {
                const auto k = static_cast<std::size_t>(r);
                // Only registers the restore writes are checked, against the value in the written
                // file.
                if (edits[idx].empty() || !edits[idx][k])
                    continue;
                std::uint16_t written = 0;
                m_ctx.restoreWritten->getStoredValue(station, kFirstHolding + r, written);
                // A mismatch records the station, the register, the written value and the value
                // now in the module.
                if (module[idx][k] != written)
                    m_ctx.changedSince.push_back({station, kFirstHolding + r, written, module[idx][k]});
            }
        }
    }
    if (m_ctx.stopRequested || m_ctx.lineDead) {
        m_ctx.notStarted = say(m_ctx.lineDead ? added::NotStartedLineDead : added::NotStartedStopped);
        reporter.notice(say(added::NothingWritten, {m_ctx.notStarted}));
        return false;
    }
    // writing is narrowed to the stations read whole.
    writing = kept;
    if (!unread.empty())
        reporter.notice(say(added::UnreadBeforeWriting, {stationsText(unread)}));
    // restoreForce lets a restore go on despite modules changed since.
    if (!m_ctx.changedSince.empty() && !m_ctx.restoreForce) {
        std::string list;
        // At most 8 registers are listed. Example: 11 changes give 8 entries and "3 more".
        for (std::size_t n = 0; n < m_ctx.changedSince.size() && n < 8; ++n) {
            const Difference& d = m_ctx.changedSince[n];
            list += (list.empty() ? "" : "; ")
                + say(added::ChangedRegister, {std::to_string(d.station), std::to_string(d.reg), std::to_string(d.pc),
                                                     std::to_string(d.module)});
        }
        if (m_ctx.changedSince.size() > 8)
            list = say(added::ListAndMore, {list, std::to_string(m_ctx.changedSince.size() - 8)});
        m_ctx.notStarted = say(added::NotStartedChanged);
        reporter.notice(say(added::ChangedSinceList, {list}));
        return false;
    }
    // A point is made only when points are enabled and a station is left to write.
    if (m_ctx.restorePoints && !writing.empty()) {
        RestorePoint made;
        std::string error;
        if (!writeRestorePoint(store, point, module, m_ctx.master.link().settings().workingDir, m_ctx.tables.family(),
                               std::time(nullptr), made, &error)) {
            m_ctx.notStarted = say(added::NotStartedNoPoint, {error});
            reporter.notice(say(added::NothingWritten, {m_ctx.notStarted}));
            return false;
        }
        // The point's name goes into the download record.
        m_ctx.restorePoint = made.name;
    }
    return true;
}

void Transfers::appendDownloadRecord(TransferType type, const std::vector<int>& stations)
{
    const PortHandle port = m_ctx.master.link().linkHandle();
    DownloadRecord r;
    // Any type not named here is recorded as "full".
    r.kind = type == TransferType::DownloadChanges ? "changes"
        : type == TransferType::Sync               ? "sync"
        : type == TransferType::Restore            ? "restore"
                                                   : "full";
    r.port = port ? port->device() : std::string();
    r.stations = stations;
    r.file = m_ctx.sourceFile;
    r.written = m_ctx.written;
    // written / confirmed / not confirmed / differences, in one field of the record.
    r.verify = !m_ctx.verified && !m_ctx.verifyAfterDownload ? "not verified"
        : "confirmed " + std::to_string(m_ctx.confirmed) + "; not confirmed " + std::to_string(m_ctx.notConfirmed)
            + "; differences " + std::to_string(m_ctx.differences.size());
    // Example of the verify field: "confirmed 10; not confirmed 2; differences 1", then "; not
    // written 3" and "; line dead" when they apply. It reads "not verified" only when nothing was
    // verified and verify-after-download is off.
    if (m_ctx.notWritten)
        r.verify += "; not written " + std::to_string(m_ctx.notWritten);
    if (m_ctx.lineDead || m_ctx.stopRequested)
        r.verify += m_ctx.lineDead ? "; line dead" : "; stopped";
    r.confirmed = m_ctx.confirmed;
    r.notConfirmed = m_ctx.notConfirmed;
    r.differences = static_cast<int>(m_ctx.differences.size());
    r.restorePoint = m_ctx.restorePoint;
    std::string error;
    // A record that cannot be appended only gives a notice.
    if (!appendDownloadRecordLine(m_ctx.master.link().settings().workingDir, r, &error))
        m_ctx.reporter.notice(say(added::RecordFailed, {error}));
}

int Transfers::identifySelected(bool check, int result,
                                const std::function<bool(int, const std::uint16_t (&)[13])>& accept)
{
    DataStore& store = m_ctx.store;
    // A station that does not answer is said only once the next one has answered: two in a
    // row mean the line is dead, which one message says for all of them.
    int pendingSilent = -1;
    // Says the held-back silent station, if any, and clears it.
    auto sayPending = [&] {
        if (pendingSilent >= 0)
            m_ctx.reporter.message(114, stationSuffix(pendingSilent + 1, check));
        pendingSilent = -1;
    };
    for (int i = 0; i < kStations; ++i) {
        if (!store.stationSelected[i])
            continue;
        if (m_ctx.lineDead || m_ctx.stopRequested) {
            // The line is dead or the user stopped: the stations not asked yet are left out
            // without a word each.
            store.stationSelected[i] = 0;
            continue;
        }
        // The read before an upload goes straight into the record: a failed read leaves the
        // zeros there, as the module's code is then unknown.
        std::uint16_t local[13];
        // For a check the code is read into a local copy and compared. Otherwise it is read
        // straight into the store's record.
        std::uint16_t(&words)[13] = check ? local : store.record(i).identification;
        result = readIdentification(i + 1, words);
        // A lost port marks the line dead and drops the station without a message.
        if (result != kCommOk && portLost()) {
            m_ctx.lineDead = true;
            store.stationSelected[i] = 0;
            continue;
        }
        if (result != kCommOk && unanswered(result)) {
            store.stationSelected[i] = 0;
            // Example: stations 3 and 4 silent in a row mark the line dead, and neither gets
            // message 114. Station 3 silent and station 4 answering gives 114 for station 3.
            if (pendingSilent >= 0) {
                m_ctx.lineDead = true;
                m_ctx.master.link().noteLost(say(added::LostTwoStations));
                pendingSilent = -1;
            } else {
                pendingSilent = i;
            }
        } else {
            sayPending();
            // A station whose code cannot be read or is not accepted leaves the selection.
            if (result != kCommOk) {
                m_ctx.reporter.message(114, stationSuffix(i + 1, check));
                store.stationSelected[i] = 0;
            } else if (!accept(i, words)) {
                store.stationSelected[i] = 0;
            }
        }
        // Progress moves 20 per station, only in the check pass.
        if (check)
            m_ctx.reporter.progressAdvance(20);
    }
    // After a dead line the held-back station is not said, as the line-lost note covers it.
    if (!m_ctx.lineDead)
        sayPending();
    // Returns the result of the last station read, or the result passed in when none was asked.
    return result;
}

std::string Transfers::tableProblem(TransferType type)
{
    DefinitionTables& tables = m_ctx.tables;
    const SpecialRegisters& sp = tables.specials();
    const bool family0 = tables.family() == 0;
    // Which list file a missing code row is reported against depends on the family.
    const char* addList = tables.addListName(family0 ? ListType::Function : tables.family() == 1 ? ListType::Com : ListType::ProfCom);
    if (!sp.row(SpecialRole::Identification).found)
        return say(added::FolderNoCodeRow, {joinPath(tables.folder(), addList)});
    bool control = false, event = false;
    for (int i = 0; i < kStations; ++i) {
        // The selection decides which maps are needed: control stations need map 0, event stations
        // map 1.
        if (m_ctx.store.stationSelected[static_cast<std::size_t>(i)])
            (i < kControlStations ? control : event) = true;
    }
    for (int kind : {0, 1}) {
        if (!(kind == 0 ? control : event))
            continue;
        if (std::string problem = tables.mapProblem(kind); !problem.empty())
            return problem;
    }
    if (type == TransferType::Download || type == TransferType::DownloadChanges || type == TransferType::Sync
        || type == TransferType::Restore) {
        // Without these a download would write what must not be written, or in the wrong order.
        std::vector<const char*> needed{"DownloadExclusion.csv"};
        if (family0)
            needed.push_back("PreDownload.csv");
        for (const char* f : needed) {
            // Each needed file must be readable in the table folder; otherwise the transfer does
            // not start.
            if (!readWholeFile(joinPath(tables.folder(), f)))
                return say(added::FolderFileMissing, {joinPath(tables.folder(), f)});
        }
    }
    return {};
}

int Transfers::runTransferSequence(TransferType type)
{
    DataStore& store = m_ctx.store;
    Reporter& reporter = m_ctx.reporter;
    m_ctx.lineDead = false;
    // Every counter and list is reset, so the summaries below describe this run only.
    m_ctx.written = m_ctx.confirmed = m_ctx.notWritten = m_ctx.notConfirmed = 0;
    m_ctx.verified = false;
    m_ctx.differences.clear();
    m_ctx.notWrittenStations.clear();
    m_ctx.changedSince.clear();
    m_ctx.restorePoint.clear();
    m_ctx.notStarted.clear();
    // The masks are cleared so that unwritten and verifyStation see only this run's writes.
    for (auto& mask : m_writtenMask)
        mask.clear();
    for (auto& mask : m_excludedMask)
        mask.clear();
    // A restore is a changes download of the point's registers.
    const bool changes = type == TransferType::DownloadChanges || type == TransferType::Restore;
    const bool sync = type == TransferType::Sync;
    const bool download = type == TransferType::Download || changes || sync;
    const bool compare = type == TransferType::Compare;
    // The identification is checked before writing or comparing, and read before reading.
    const bool check = type != TransferType::OnlineStart;
    // An upload runs both identification passes: it is compared first, then read into the record.
    // An online start runs only the read pass.
    const bool reads = type == TransferType::Upload || type == TransferType::OnlineStart;

    // Nothing starts on a language folder that would make the transfer silently incomplete.
    if (std::string problem = tableProblem(type); !problem.empty()) {
        reporter.notice(say(added::TransferNotStarted, {problem}));
        return -1;
    }
    // The changes of each station: its edited registers. A station without any is not asked.
    // Values that were never read from a module are never written to it: a register whose
    // last transfer failed, and every station marked incomplete, are left out of any download.
    std::array<std::vector<std::uint8_t>, kStations> edits;
    std::vector<int> leftOut;
    std::string neverRead;
    // Edits and left-out stations are worked out only for downloads.
    for (int i = 0; i < kStations && download; ++i) {
        if (!store.stationSelected[i])
            continue;
        if (changes) {
            auto& e = edits[static_cast<std::size_t>(i)];
            e.assign(kHoldingRegisters, 0);
            bool any = false;
            std::string regs;
            int unread = 0;
            for (int r = 0; r < kHoldingRegisters; ++r) {
                const int reg = kFirstHolding + r;
                if (!store.isEdited(i, reg))
                    continue;
                // An edited register with its error flag set was never read. It is skipped and
                // counted, and the first 8 are listed.
                if (store.commError(i, reg)) {
                    if (++unread <= 8)
                        regs += (regs.empty() ? "" : ", ") + std::to_string(reg);
                    continue;
                }
                e[static_cast<std::size_t>(r)] = 1;
                any = true;
            }
            // An incomplete station with any edit, writable or not, is left out entirely.
            if ((any || unread) && store.incomplete(i)) {
                store.stationSelected[i] = 0;
                leftOut.push_back(i);
                continue;
            }
            if (unread)
                neverRead += (neverRead.empty() ? "" : "; ")
                    + say(added::StationRegisters,
                                {say(added::StationOne, {std::to_string(i + 1)}),
                                 unread > 8 ? say(added::ListAndMore, {regs, std::to_string(unread - 8)}) : regs});
            // A station with no writable edit is not asked at all.
            if (!any)
                store.stationSelected[i] = 0;
        } else if (store.incomplete(i)) {
            // A full download or a synchronise leaves every incomplete station out.
            store.stationSelected[i] = 0;
            leftOut.push_back(i);
        }
    }
    if (!leftOut.empty())
        reporter.notice(say(added::LeftOutOfDownload, {stationsText(leftOut)}));
    if (!neverRead.empty())
        reporter.notice(say(added::NeverReadNotWritten, {neverRead}));

    int selected = 0;
    for (int i = 0; i < kStations; ++i)
        selected += store.stationSelected[i] ? 1 : 0;
    if (type == TransferType::OnlineStart)
        waitMs(300);
    reporter.progressStart(progressTotal(selected));

    // With no station selected the result starts at -1.
    int result = selected ? kCommOk : -1;
    const bool family0 = m_ctx.tables.family() == 0;
    // This snapshot shows later which stations identification or reading dropped.
    const auto selectedAtStart = store.stationSelected;
    if (check) {
        // The module on the line must be the one configured for the station.
        result = identifySelected(true, result, [&](int i, const std::uint16_t (&words)[13]) {
            // All 13 words must match the stored code; a mismatch gives message 111 and drops the
            // station.
            if (std::memcmp(words, store.record(i).identification, sizeof words) == 0)
                return true;
            reporter.message(111, stationSuffix(i + 1, true));
            return false;
        });
    }
    if (reads)
        result = identifySelected(false, result, [](int, const std::uint16_t (&)[13]) { return true; });
    // A changes download, a synchronise and a comparison leave the marks of what they do not
    // touch.
    if (!changes && !compare && !sync)
        store.clearCommErrors();
    // A station left out for its identification was not transferred: its values are not the
    // module's, so they show as failed rather than as good.
    for (int i = 0; i < kStations; ++i) {
        // A changes download leaves the typed values as they are, for the next one.
        if (selectedAtStart[i] && !store.stationSelected[i] && !compare && !changes && !sync)
            store.setCommError(i, kFirstHolding, kHoldingRegisters);
    }
    // Station numbers (index + 1) of what is left after identification.
    std::vector<int> writing;
    for (int i = 0; i < kStations; ++i) {
        if (store.stationSelected[i])
            writing.push_back(i + 1);
    }
    // Before the first write: what the modules hold where the download writes (a synchronise
    // needs it to decide, a restore to check, a restore point to keep).
    std::array<std::vector<std::uint16_t>, kStations> moduleBefore;
    std::array<std::vector<std::uint8_t>, kStations> syncPlan;
    // Module values are read first only for restore points, a synchronise or a restore check.
    if (download && !writing.empty() && (m_ctx.restorePoints || sync || m_ctx.restoreWritten)) {
        if (!readBeforeWriting(type, edits, moduleBefore, writing)) {
            reporter.progressEnd();
            reporter.statusText(120);
            return -1;
        }
    }
    DownloadJournal journal(m_ctx.master.link().settings().workingDir);
    if (download && !writing.empty()) {
        const PortHandle port = m_ctx.master.link().linkHandle();
        std::string error;
        // A journal that does not start only gives a notice, and the download still goes ahead.
        if (!journal.begin(writing, port ? port->device() : std::string(), &error))
            reporter.notice(say(added::JournalNotStarted, {error}));
        // The pre-download registers go first, so that a new range or input type is in place
        // before the values that depend on it.
        // (A synchronise writes them station by station, where they differ.)
        if (family0 && !sync)
            writePreDownload(changes ? &edits : nullptr);
    } else if (reads) {
        // An upload rebuilds the channel lists from the identifications just read, before the
        // values.
        store.rebuildChannelLists();
    }
    const Direction direction = download ? Direction::Write : Direction::Read;
    std::vector<int> silent;
    int silentInARow = 0;
    std::array<bool, kStations> verifiedStation{};
    for (int i = 0; i < kStations; ++i) {
        if (!store.stationSelected[i])
            continue;
        // Once the line is dead, a full download or an upload marks each remaining station failed.
        if (m_ctx.lineDead) {
            if (!changes && !compare && !sync)
                store.setCommError(i, kFirstHolding, kHoldingRegisters);
            continue;
        }
        waitMs(10);
        if (compare) {
            compareStation(i);
        } else if (sync) {
            syncStation(i, moduleBefore[static_cast<std::size_t>(i)], syncPlan[static_cast<std::size_t>(i)]);
        } else if (changes) {
            // What the pre-download wrote is not written twice.
            auto only = edits[static_cast<std::size_t>(i)];
            const auto& done = m_writtenMask[static_cast<std::size_t>(i)];
            // Registers the pre-download already wrote are removed from this station's changes.
            for (std::size_t r = 0; r < done.size(); ++r)
                only[r] = only[r] && !done[r];
            transferStation(direction, i, true, false, &only);
        } else {
            transferStation(direction, i, true);
        }
        if (lastStationSilent()) {
            silent.push_back(i);
            // kSilentStations silent stations in a row mark the line dead.
            if (++silentInARow >= kSilentStations) {
                m_ctx.lineDead = true;
                m_ctx.master.link().noteLost(say(added::LostTwoStations));
            }
            reporter.note(say(added::StationLeftSilent, {std::to_string(i + 1)}));
            // A silent station gets no verify and no input read.
            continue;
        }
        silentInARow = 0;
        if (download && m_ctx.verifyAfterDownload && !m_ctx.stopRequested && !m_ctx.lineDead) {
            m_ctx.verified = true;
            verifiedStation[static_cast<std::size_t>(i)] = true;
            // For changes and synchronise the verify only counts and never sets error flags.
            verifyStation(i, changes || sync);
        } else if (changes && !m_ctx.verifyAfterDownload) {
            // Without a verify, what the module acknowledged is no longer a pending change.
            const auto& done = m_writtenMask[static_cast<std::size_t>(i)];
            for (std::size_t r = 0; r < done.size(); ++r) {
                if (done[r])
                    store.clearEdited(i, kFirstHolding + static_cast<int>(r));
            }
        }
        waitMs(10);
        // After the holding registers, an upload reads the input registers (holding false).
        if (reads && !m_ctx.lineDead)
            transferStation(Direction::Read, i, false);
    }
    if (reads) {
        // An upload clears all edit marks.
        store.clearEditedFlags();
        // What was not read whole is marked, so that it is never downloaded as if it were.
        for (int i = 0; i < kStations; ++i) {
            // A station selected at the start is marked incomplete when it was dropped or any
            // mapped register failed, and clear otherwise.
            if (selectedAtStart[i])
                store.setIncomplete(i, !store.stationSelected[i] || anyMappedFailed(i));
        }
    }
    // The written masks are handed to the context for the caller.
    if (download)
        m_ctx.writtenRegisters = m_writtenMask;
    if (download && !writing.empty()) {
        // Every register meant and not written is counted; a station leaves the journal only
        // when its download completed, so a dead line or a stop still says so at the next start.
        std::vector<int> completed;
        std::string notWritten;
        for (int station : writing) {
            const int i = station - 1;
            // What counts as meant differs by type: the edits for changes, the plan for a
            // synchronise, and the mapped failed registers for a full download.
            const int n = unwritten(i, changes ? &edits[static_cast<std::size_t>(i)]
                                       : sync  ? &syncPlan[static_cast<std::size_t>(i)]
                                               : nullptr);
            const auto& done = m_writtenMask[static_cast<std::size_t>(i)];
            const int written = static_cast<int>(std::count(done.begin(), done.end(), 1));
            // With verify on, each written register of a station that was not verified counts as
            // not confirmed.
            if (m_ctx.verifyAfterDownload && !verifiedStation[static_cast<std::size_t>(i)])
                m_ctx.notConfirmed += written;
            if (n == 0) {
                completed.push_back(station);
                continue;
            }
            m_ctx.notWritten += n;
            m_ctx.notWrittenStations.push_back(station);
            notWritten += (notWritten.empty() ? "" : ", ")
                + (n == 1 ? say(added::StationRegisterOne, {std::to_string(station)})
                          : say(added::StationRegisterCount, {std::to_string(station), std::to_string(n)}));
        }
        // Only stations with nothing left unwritten leave the journal.
        journal.finish(completed);
        appendDownloadRecord(type, writing);
        // One message for how the download ended short.
        std::string why;
        // One reason is given, in this order: dead line, silent stations, stop.
        if (m_ctx.lineDead)
            why = say(added::DownloadEndedDead);
        else if (!silent.empty())
            why = say(added::NoAnswerFrom, {stationsText(silent)});
        else if (m_ctx.stopRequested)
            why = say(added::DownloadStopped);
        if (!notWritten.empty())
            reporter.notice((why.empty() ? std::string() : why + " ")
                            + say(changes ? added::NotWrittenStay : added::NotWrittenList, {notWritten}));
        else if (m_ctx.lineDead)
            reporter.notice(why);
    } else if (m_ctx.lineDead) {
        std::vector<int> notDone;
        for (int i = 0; i < kStations; ++i) {
            // A station counts as not done when it was dropped, or, outside a comparison, when a
            // mapped register failed.
            if (selectedAtStart[i] && (!store.stationSelected[i] || (!compare && anyMappedFailed(i))))
                notDone.push_back(i);
        }
        const int what = compare ? added::WordComparison : download ? added::WordDownload : added::WordUpload;
        reporter.notice(say(added::EndedDead, {say(what)})
                        + (notDone.empty() ? std::string()
                                           : " " + say(added::NotTransferredCompletely, {stationsText(notDone)})));
    } else if (!silent.empty()) {
        reporter.notice(say(added::NoAnswerPartWay, {stationsText(silent)}));
    }
    reporter.progressEnd();
    reporter.statusText(120);
    return result;
}

int Transfers::scanStations()
{
    ModbusMaster& master = m_ctx.master;
    DataStore& store = m_ctx.store;
    const SpecialRegisters& sp = m_ctx.tables.specials();
    const int r = sp.reg(SpecialRole::ConnectionCheck, 0);
    const int p = sp.reg(SpecialRole::Presence, 0);
    const int x = sp.reg(SpecialRole::Extra, 0);
    auto port = [&] { return master.link().linkHandle(); };

    std::uint16_t original = 0;
    // One register is read from the coupling unit (2 bytes); any failure here returns before
    // anything is written.
    int rc = master.readRegisters(port(), kCouplingUnit, 2, &original, r);
    if (rc != kCommOk)
        return rc;
    // The check register is set to kConnectionCheckValue only while the presence registers are
    // read, and only when it held something else.
    const bool changed = original != kConnectionCheckValue;
    if (changed) {
        const std::uint16_t magic = kConnectionCheckValue;
        rc = master.writeRegisters(port(), kCouplingUnit, 2, &magic, r);
        if (rc != kCommOk)
            return rc;
    }
    std::uint16_t bits[2] = {};
    std::uint16_t extra = 0;
    // 4 bytes are two words, one presence bit per station.
    rc = master.readRegisters(port(), kCouplingUnit, 4, bits, p);
    if (rc == kCommOk)
        rc = master.readRegisters(port(), kCouplingUnit, 2, &extra, x);
    // The original value is put back whether or not the reads succeeded; the result of that write
    // is not checked.
    if (changed)
        master.writeRegisters(port(), kCouplingUnit, 2, &original, r);
    if (rc != kCommOk)
        return rc;

    const auto before = store.stationPresent;
    for (int n = 1; n <= kStations; ++n) {
        // Station n is bit (n-1) % 16 of word (n-1) / 16. Example: station 17 is bit 0 of the
        // second word.
        const bool bit = (bits[(n - 1) / 16] >> ((n - 1) % 16)) & 1;
        // A station stays present only when its bit is set and it was present before; a scan never
        // adds a new station.
        store.stationPresent[n - 1] = bit && before[n - 1] ? 1 : 0;
    }
    // An extra value of 1-32 keeps that station present without its bit, again only when it was
    // present before.
    if (extra >= 1 && extra <= kStations && before[extra - 1])
        store.stationPresent[extra - 1] = 1;
    // Afterwards the selection equals presence.
    store.selectPresentStations();
    return kCommOk;
}

} // namespace vok
