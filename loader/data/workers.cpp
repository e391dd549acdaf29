/*
 * Runs the transfer worker, the command monitors and the station re-reads each on its own thread,
 * held as a Job whose atomic done flag the thread sets as its last step. Every thread keeps a
 * Tracked for its life, which counts it as a line user and maps its thread id to its role, so
 * requestStop can interrupt just the transfer and re-read exchanges. m_mutex guards the job slots;
 * finished monitors and re-reads are joined lazily by reapFinished when a new one starts.
 * commandGates turns the running jobs and the link's user counts into what the windows may offer.
 */
#include "workers.h"

#include "addedtexts.h"
#include "texttable.h"

#include "modbus.h"
#include "reporter.h"

#include <chrono>

namespace vok {

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls every 10 ms, so with ms = 100 it checks at most ten times; the flag's value at the end is
// the answer.
bool waitDone(const std::atomic<bool>& done, int ms)
{
    for (int waited = 0; !done && waited < ms; waited += 10)
        sleepMs(10);
    return done;
}

} // namespace

Workers::Workers(TransferContext& context) : m_ctx(context), m_transfers(context) {}

Workers::~Workers()
{
    stopAllWorkers();
}

void Workers::requestStop()
{
    m_ctx.stopRequested = true;
    interruptTransferJobs();
}

void Workers::interruptTransferJobs()
{
    // The ids are copied under m_jobsMutex and the interrupts made after it is released, so the
    // lock is held only for the copy.
    std::vector<std::thread::id> ours;
    {
        std::lock_guard lock(m_jobsMutex);
        for (const auto& [id, who] : m_jobThreads) {
            if (who == LineUser::Transfer || who == LineUser::Reread)
                ours.push_back(id);
        }
    }
    for (const auto& id : ours)
        m_ctx.master.interruptExchangeOf(id);
}

// m_use is built before the id is recorded, so a thread is counted as a line user by the time
// requestStop can find it.
Workers::Tracked::Tracked(Workers& workers, LineUser who) : m_workers(workers), m_use(workers.m_ctx.master.link(), who)
{
    std::lock_guard lock(m_workers.m_jobsMutex);
    m_workers.m_jobThreads[std::this_thread::get_id()] = who;
}

Workers::Tracked::~Tracked()
{
    std::lock_guard lock(m_workers.m_jobsMutex);
    m_workers.m_jobThreads.erase(std::this_thread::get_id());
}

// Ten rounds of about 100 ms give roughly a second. The flag is set again each round because the
// transfer and re-read threads clear stopRequested as they begin, which would undo a single early
// set. join follows in every case, so a job that ignores the stop still blocks here.
void Workers::stopJob(std::unique_ptr<Job>& job, std::atomic<bool>& flag)
{
    if (!job)
        return;
    if (!job->done) {
        const auto id = job->thread.get_id();
        // The reads end at once when interrupted, so a second is plenty; keep asking, as the
        // job may start its next exchange after the first stop.
        for (int i = 0; i < 10 && !job->done; ++i) {
            flag = true;
            m_ctx.master.interruptExchangeOf(id);
            waitDone(job->done, 100);
        }
    }
    job->thread.join();
    job.reset();
}

// Joins only jobs already done, so it does not wait on a running thread; callers hold m_mutex.
void Workers::reapFinished()
{
    for (auto it = m_monitors.begin(); it != m_monitors.end();) {
        if (it->second->done) {
            it->second->thread.join();
            it = m_monitors.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_rereads.begin(); it != m_rereads.end();) {
        if (it->second->done) {
            it->second->thread.join();
            it = m_rereads.erase(it);
        } else {
            ++it;
        }
    }
}

// m_mutex stays held while the previous transfer is stopped. raw stays valid after the move into
// m_transfer because the Job lives on the heap.
void Workers::startTransferWorker(TransferType type)
{
    std::lock_guard lock(m_mutex);
    stopJob(m_transfer, m_ctx.stopRequested);
    auto job = std::make_unique<Job>();
    Job* raw = job.get();
    job->thread = std::thread([this, type, raw] {
        Tracked tracked(*this, LineUser::Transfer);
        DataStore& store = m_ctx.store;
        Link& link = m_ctx.master.link();
        bool keepCopy = false;
        // For an online start with any station absent, the presence before the scan is kept so
        // that stations whose presence changed can be reported, e.g. "=3,7," when stations 3 and 7
        // changed.
        auto before = store.stationPresent;
        if (type == TransferType::OnlineStart) {
            for (int i = 0; i < kStations; ++i)
                keepCopy = keepCopy || !store.stationPresent[i];
        }
        m_ctx.stopRequested = false;
        int result = link.openLinkFromSettings();
        if (result == 0) {
            if (type == TransferType::OnlineStart) {
                m_transfers.scanStations();
                // A stop during the connection check reports text 120 and runs no sequence.
                if (m_ctx.stopRequested) {
                    m_ctx.reporter.message(120);
                } else {
                    result = m_transfers.runTransferSequence(type);
                    m_ctx.reporter.refresh(Refresh::TreeAndViews);
                }
            } else {
                result = m_transfers.runTransferSequence(type);
                m_ctx.reporter.refresh(Refresh::Views);
            }
            store.rebuildChannelLists();
            m_ctx.reporter.refresh(Refresh::Views);
            link.close();
            if (keepCopy) {
                std::string changed;
                for (int i = 0; i < kStations; ++i) {
                    if (store.stationPresent[i] != before[i])
                        changed += std::to_string(i + 1) + ",";
                }
                if (!changed.empty())
                    m_ctx.reporter.message(124, "=" + changed);
            }
        }
        // The result is stored before the callback and before done, so a caller that sees done
        // reads this sequence's result.
        m_transferResult = result;
        if (onTransferFinished)
            onTransferFinished(result);
        raw->done = true;
    });
    m_transfer = std::move(job);
}

bool Workers::transferRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_transfer && !m_transfer->done;
}

// The job is moved out under the lock and joined without it; with no job the last stored result is
// returned.
int Workers::waitTransfer()
{
    std::unique_ptr<Job> job;
    {
        std::lock_guard lock(m_mutex);
        job = std::move(m_transfer);
    }
    if (job)
        job->thread.join();
    return m_transferResult;
}

int Workers::startCommandMonitor(int station, int channel, int reg, bool enabled)
{
    if (!m_ctx.master.link().settings().online || !enabled)
        return -1;
    // Rows whose table entry is 0 never match, so a zero register is never monitored.
    channel %= 4;
    const auto& column = m_ctx.tables.specials().commandMonitor[channel];
    int row = -1;
    for (int r = 0; r < 4 && row < 0; ++r) {
        if (column[r] != 0 && column[r] == reg)
            row = r;
    }
    if (row < 0)
        return -1;
    std::lock_guard lock(m_mutex);
    reapFinished();
    // The key is the global channel and row, e.g. station 2 channel 1 gives (5, row); a second
    // start for the same key returns the row without a new thread.
    const std::pair key{4 * (station - 1) + channel, row};
    if (auto it = m_monitors.find(key); it != m_monitors.end())
        return row; // already watching this register
    auto job = std::make_unique<Job>();
    Job* raw = job.get();
    // monitorStop is shared by every monitor, so clearing it here applies to all of them.
    m_ctx.monitorStop = false;
    job->thread = std::thread([this, station, reg, raw] {
        Tracked tracked(*this, LineUser::Monitor);
        ModbusMaster::Background background;
        sleepMs(50);
        int failedInARow = 0;
        // Ends when the register reads 0, on a stop, or when the link goes offline.
        while (!m_ctx.monitorStop && m_ctx.master.link().settings().online) {
            std::uint16_t v = 0;
            if (m_ctx.master.readOneRegister(station, reg, &v) == kCommOk) {
                failedInARow = 0;
                if (v == 0)
                    break;
            } else if (++failedInARow >= kSilentMonitorReads) {
                // Nothing answers: the line is lost for every user of it.
                m_ctx.master.link().noteLost(say(added::LostCommandRegister));
            }
            // A failed read waits as a good one does: a vanished port must not become a storm.
            for (int waited = 0; waited < 300 && !m_ctx.monitorStop; waited += 50)
                sleepMs(50);
        }
        raw->done = true;
    });
    m_monitors[key] = std::move(job);
    return row;
}

bool Workers::monitorRunning(int station, int channel, int row) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_monitors.find({4 * (station - 1) + channel % 4, row});
    return it != m_monitors.end() && !it->second->done;
}

void Workers::startStationReread(int station)
{
    std::lock_guard lock(m_mutex);
    reapFinished();
    // After reapFinished only running re-reads remain in the map, so a second request for a
    // station already being re-read is ignored.
    if (m_rereads.count(station))
        return;
    auto job = std::make_unique<Job>();
    Job* raw = job.get();
    job->thread = std::thread([this, station, raw] {
        Tracked tracked(*this, LineUser::Reread);
        ModbusMaster::Background background;
        // A sequence of its own: an earlier transfer's dead line is not this one's.
        m_ctx.stopRequested = false;
        m_ctx.lineDead = false;
        m_transfers.transferStation(Direction::Read, station - 1, true, true);
        m_transfers.refreshIncomplete(station - 1);
        m_ctx.reporter.refresh(Refresh::TreeAndViews);
        raw->done = true;
    });
    m_rereads[station] = std::move(job);
}

bool Workers::anyRereadRunning() const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [station, job] : m_rereads) {
        if (!job->done)
            return true;
    }
    return false;
}

bool Workers::rereadRunning(int station) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_rereads.find(station);
    return it != m_rereads.end() && !it->second->done;
}

void Workers::stopAllWorkers()
{
    std::lock_guard lock(m_mutex);
    // Set before any stop so every monitor sees it while the transfer is stopped first.
    m_ctx.monitorStop = true;
    stopJob(m_transfer, m_ctx.stopRequested);
    for (auto& [key, job] : m_monitors)
        stopJob(job, m_ctx.monitorStop);
    for (auto& [station, job] : m_rereads)
        stopJob(job, m_ctx.stopRequested);
    m_monitors.clear();
    m_rereads.clear();
    // Each worker has ended its own use of the port; the logging thread, which is not ours,
    // keeps its use.
}

// The gates nest: a transfer or re-read closes everything; module status closes transfers and
// setup; logging or a monitor closes setup only. With only logging running, editStore and
// transfers stay true, setup is false, and why names logging.
CommandGates commandGates(const Workers& workers, const Link& link)
{
    CommandGates g;
    const bool transfer = workers.transferRunning() || link.usersOf(LineUser::Transfer) > 0;
    const bool reread = workers.anyRereadRunning() || link.usersOf(LineUser::Reread) > 0;
    const bool status = link.usersOf(LineUser::ModuleStatus) > 0;
    const bool logging = link.usersOf(LineUser::Logging) > 0;
    const bool monitor = link.usersOf(LineUser::Monitor) > 0;
    g.editStore = !transfer && !reread;
    g.transfers = g.editStore && !status;
    g.moduleStatus = g.transfers;
    g.setup = g.transfers && !logging && !monitor;
    g.why = transfer ? say(added::GateTransfer)
        : reread     ? say(added::GateReread)
        : status     ? say(added::GateModuleStatus)
        : logging    ? say(added::GateLogging)
        : monitor    ? say(added::GateMonitor)
                     : std::string();
    return g;
}

} // namespace vok
