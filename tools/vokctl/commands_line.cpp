// vokctl's commands that talk to the line: scan, upload, download, read, write.

#include "session.h"

#include "restorepoint.h"

#include "fileutil.h"
#include "paramfile.h"

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace vok;

namespace ctl {

namespace {

// Accepts 1 to 32, or exactly 63, 64 or 128. Anything else, including text that does not parse,
// ends with the usage message.
long stationArg(const std::string& s)
{
    long n = 0;
    if (!parseInt(s, n) || !((n >= 1 && n <= 32) || n == 63 || n == 64 || n == 128))
        usageError("a station is 1 to 32 (or 63, 64, 128)");
    return n;
}

// Accepts 30001 to 49999 except 40000, which lies between the two bands.
long registerArg(const std::string& s)
{
    long n = 0;
    if (!parseInt(s, n) || n < 30001 || n > 49999 || n == 40000)
        usageError("a register is 30001 to 39999 or 40001 to 49999");
    return n;
}

// Counts the holding registers, 40000 + i for i from 0 to 9999, that the tables' map has for this
// station's kind and that carry a communication error in the store. Kind 0 is for a 0-based index
// below kControlStations, and kind 1 is for the rest.
int failedRegisters(const Session& s, int stationIndex)
{
    const int kind = stationIndex < kControlStations ? 0 : 1;
    int failed = 0;
    for (int i = 0; i < 10000; ++i)
        failed += s.tables->maps().holdingKind[kind][i] && s.store.commError(stationIndex, 40000 + i);
    return failed;
}

// Reports each wanted station after a transfer. A station still selected counts as transferred,
// and its failed registers are counted. A station left out, or any failed register, makes the
// result kPartial.
int report(Session& s, const char* verb, const std::array<std::int32_t, kStations>& wanted)
{
    int exit = kOk;
    if (s.opt.json)
        std::printf("{\"%s\":[", verb);
    bool first = true;
    for (int i = 0; i < kStations; ++i) {
        if (!wanted[i])
            continue;
        const bool done = s.store.stationSelected[i] != 0;
        // A station left out gets -1 and skips the count; JSON shows it as 0 through std::max.
        const int failed = done ? failedRegisters(s, i) : -1;
        if (!done || failed)
            exit = kPartial;
        if (s.opt.json)
            std::printf("%s{\"station\":%d,\"transferred\":%s,\"failedRegisters\":%d}", first ? "" : ",", i + 1,
                        done ? "true" : "false", std::max(failed, 0));
        else if (!done)
            std::printf("station %2d  left out\n", i + 1);
        else
            std::printf("station %2d  %s%s\n", i + 1, failed ? std::to_string(failed).c_str() : "ok",
                        failed ? " registers failed" : "");
        first = false;
    }
    if (s.opt.json)
        std::printf("]}\n");
    return exit;
}

// A file an upload will write: a regular file or none yet, in a folder that takes files.
// Checked before the transfer, so that a long upload is not lost at its end.
bool writableTarget(const std::string& path)
{
    // An existing path that is not a regular file is refused. A path that does not exist yet
    // passes this check.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "vokctl: %s is not a regular file\n", path.c_str());
        return false;
    }
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent path, so the current folder is probed instead.
    if (folder.empty())
        folder = ".";
    // The probe creates a uniquely named file with mkstemp, then closes and unlinks it, to prove
    // the folder takes new files. mkstemp rewrites the XXXXXX in place, hence the writable buffer
    // from probe.data().
    std::string probe = (folder / ".vokctl-probe.XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        std::fprintf(stderr, "vokctl: cannot write into %s: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool tablesServe(Session& s, TransferType type)
{
    // A non-empty problem means the tables cannot drive this transfer type; it is printed and the
    // caller stops before or without transferring.
    if (std::string problem = s.transfers->tableProblem(type); !problem.empty()) {
        std::fprintf(stderr, "vokctl: %s\n", problem.c_str());
        return false;
    }
    return true;
}

} // namespace

int cmdScan(Session& s)
{
    if (!s.needTables())
        return kBadInput;
    if (int rc = s.openPort())
        return rc;
    // Marks every station present when none were named, else only the named ones, which are
    // 1-based.
    for (int i = 0; i < kStations; ++i)
        s.store.stationPresent[i] = s.opt.stations.empty() || s.opt.stations.count(i + 1) ? 1 : 0;
    // A failed scan closes the link before the failure code is returned, so the port is not left
    // open.
    int rc = s.transfers->scanStations();
    if (rc != kCommOk) {
        s.link->close();
        return s.failure(rc);
    }
    for (int i = 0; i < kStations; ++i) {
        // Only stations still present after the scan have their identification read into their
        // records.
        if (s.store.stationPresent[i])
            s.transfers->readIdentification(i + 1, s.store.record(i).identification);
    }
    s.link->close();
    printStations(s, "stations");
    return kOk;
}

int cmdUpload(Session& s)
{
    if (s.opt.args.size() != 2)
        usageError("upload FILE");
    const std::string target = s.opt.args[1];
    // The target is checked before the port is opened, so a bad path fails at once instead of
    // after the transfer.
    if (!s.needTables() || !writableTarget(target))
        return kBadInput;
    if (int rc = s.openPort())
        return rc;
    // Without --station all stations are scanned. With it, the named stations are marked present
    // and selected without a scan.
    if (s.opt.stations.empty()) {
        s.store.stationPresent.fill(1);
        if (int rc = s.transfers->scanStations(); rc != kCommOk) {
            s.link->close();
            return s.failure(rc);
        }
    } else {
        for (int i = 0; i < kStations; ++i)
            s.store.stationPresent[i] = s.opt.stations.count(i + 1) ? 1 : 0;
        s.store.selectPresentStations();
    }
    if (!tablesServe(s, TransferType::OnlineStart)) {
        s.link->close();
        return kBadInput;
    }
    // Copied before the transfer, which clears the selection of stations it left out; afterwards
    // the copy shows what was asked for.
    const auto wanted = s.store.stationSelected;
    s.transfers->runTransferSequence(TransferType::OnlineStart);
    s.link->close();
    // The file holds what was read: a station that was left out is not in it, one read in
    // part is marked incomplete.
    bool complete = true;
    // A wanted station that was left out is dropped from the file. One left out, or read only in
    // part, makes the upload incomplete.
    for (int i = 0; i < kStations; ++i) {
        if (wanted[i] && !s.store.stationSelected[i])
            s.store.stationPresent[i] = 0;
        if (wanted[i] && (!s.store.stationSelected[i] || s.store.incomplete(i)))
            complete = false;
    }
    // An upload that did not complete never replaces a file that was whole before, and a
    // dead line leaves no file of what it never read.
    if (s.ctx->lineDead && !s.opt.partial) {
        std::fprintf(stderr, "vokctl: %s was not written: the line stopped answering (give --partial to write what "
                             "was read)\n",
                     target.c_str());
    } else if (!complete && fileExists(target) && !s.opt.partial) {
        std::fprintf(stderr, "vokctl: %s was kept as it was: the upload did not complete (give --partial to "
                             "replace it with what was read)\n",
                     target.c_str());
    } else {
        // Also reached when an incomplete upload targets a file that does not exist yet. That file
        // is written, and the note below says what it holds.
        std::string error;
        if (saveParameterFile(s.store, target, &error) < 0) {
            std::fprintf(stderr, "vokctl: cannot save %s: %s\n", target.c_str(), error.c_str());
            return kBadInput;
        }
        if (!complete)
            std::fprintf(stderr, "vokctl: %s holds what was read; the stations not read whole are marked incomplete\n",
                         target.c_str());
    }
    const int exit = report(s, "uploaded", wanted);
    // A dead line overrides the per-station result with kNoCommunication.
    return s.ctx->lineDead ? kNoCommunication : exit;
}

int cmdDownload(Session& s)
{
    // The same function serves "sync", told apart by the command word.
    const bool sync = s.opt.args[0] == "sync";
    if (s.opt.args.size() != 2)
        usageError(sync ? "sync FILE" : "download FILE");
    const std::string file = s.opt.args[1];
    // Change mode applies only to download, never to sync.
    const bool changes = !sync && (s.opt.extra.count("--changes") || s.opt.extra.count("--changes-from"));
    // Only a whole parameter file is written to modules; --changes keeps the file's edited
    // flags, the changes made before it was saved.
    if (!s.needTables() || !s.familyFitsFile(file) || !s.loadFile(file, s.store, true, s.opt.extra.count("--changes")))
        return kBadInput;
    if (auto base = s.opt.extra.find("--changes-from"); base != s.opt.extra.end()) {
        // The changes are what differs from another file.
        DataStore from;
        if (!s.familyFitsFile(base->second) || !s.loadFile(base->second, from, true))
            return kBadInput;
        // The file's own edited flags are dropped. Every stored register whose value differs from
        // the base file is then marked edited, and those differences are the changes.
        s.store.clearEditedFlags();
        for (int i = 0; i < kStations; ++i) {
            // What either file never read whole is not a change to write.
            if (from.incomplete(i))
                s.store.setIncomplete(i, true);
            for (int r = kFirstHolding; r <= kLastStoredRegister; ++r) {
                std::uint16_t a = 0, b = 0;
                s.store.getStoredValue(i + 1, r, a);
                from.getStoredValue(i + 1, r, b);
                if (a != b)
                    s.store.markEdited(i, r);
            }
        }
    }
    // Each named station must be in the loaded file, indexed as st - 1, before anything is
    // selected.
    for (int st : s.opt.stations) {
        if (!s.store.stationPresent[st - 1]) {
            std::fprintf(stderr, "vokctl: station %d is not in %s\n", st, file.c_str());
            return kBadInput;
        }
    }
    // A station is selected only if the file has it and it was named, or no station was named at
    // all.
    for (int i = 0; i < kStations; ++i)
        s.store.stationSelected[i] = s.store.stationPresent[i] && (s.opt.stations.empty() || s.opt.stations.count(i + 1));
    const TransferType type = sync ? TransferType::Sync : changes ? TransferType::DownloadChanges : TransferType::Download;
    if (!tablesServe(s, type))
        return kBadInput;
    auto wanted = s.store.stationSelected;
    // In change mode, wanted keeps only the selected stations with at least one edited holding
    // register. If none is left, kOk is returned without opening the port.
    if (changes) {
        // Only the stations with changes are asked.
        for (int i = 0; i < kStations; ++i) {
            bool any = false;
            for (int r = 0; r < kHoldingRegisters && !any; ++r)
                any = s.store.isEdited(i, kFirstHolding + r);
            wanted[i] = wanted[i] && any;
        }
        if (std::none_of(wanted.begin(), wanted.end(), [](std::int32_t w) { return w != 0; })) {
            std::printf("no changes to download\n");
            return kOk;
        }
    }
    // These context fields are set before the transfer starts, and the transfer sequence reads
    // them.
    s.ctx->verifyAfterDownload = s.opt.extra.count("--verify") != 0;
    s.ctx->sourceFile = std::filesystem::absolute(file).string();
    s.ctx->restorePoints = s.settings.restorePoints != 0;
    if (int rc = s.openPort())
        return rc;
    s.transfers->runTransferSequence(type);
    s.link->close();
    // Change and sync downloads are reported by register, and whole downloads by station.
    return reportDownload(s, wanted, changes || sync);
}

// Turns the context's results after a download, sync or restore into output and an exit code. A
// dead line always ends as kNoCommunication.
int reportDownload(Session& s, const std::array<std::int32_t, kStations>& wanted, bool byRegister)
{
    const bool changes = byRegister;
    if (!s.ctx->notStarted.empty()) {
        // Nothing was written: the notice said why.
        return s.ctx->lineDead ? kNoCommunication : s.ctx->changedSince.empty() ? kBadInput : kPartial;
    }
    if (!s.ctx->restorePoint.empty())
        std::printf("restore point: %s\n", s.ctx->restorePoint.c_str());
    // By-register mode skips the per-station report. It lists the wanted stations that were left
    // out and prints the written and not-written counts, either of which can lower the result to
    // kPartial.
    int exit = changes ? kOk : report(s, "downloaded", wanted);
    if (changes) {
        for (int i = 0; i < kStations; ++i) {
            if (wanted[i] && !s.store.stationSelected[i]) {
                std::printf("station %2d  left out\n", i + 1);
                exit = kPartial;
            }
        }
        std::printf("%d registers written\n", s.ctx->written);
        if (s.ctx->notWritten) {
            std::printf("%d register%s not written (stations", s.ctx->notWritten, s.ctx->notWritten == 1 ? "" : "s");
            for (int st : s.ctx->notWrittenStations)
                std::printf(" %d", st);
            std::printf(")\n");
            exit = kPartial;
        }
    }
    // With verification, any read-back difference or unconfirmed register gives kPartial.
    if (s.ctx->verifyAfterDownload) {
        if (!s.ctx->differences.empty()) {
            printDifferences(s, s.ctx->differences, "the module holds another value");
            exit = kPartial;
        }
        if (s.ctx->notConfirmed) {
            std::printf("not confirmed: %d registers written could not be read back\n", s.ctx->notConfirmed);
            exit = kPartial;
        }
        // Verified only when everything meant was written and read back the same.
        if (exit == kOk && s.ctx->verified)
            std::printf("verified: %d registers confirmed\n", s.ctx->confirmed);
    }
    return s.ctx->lineDead ? kNoCommunication : exit;
}

int cmdRestore(Session& s)
{
    if (s.opt.args.size() > 2)
        usageError("restore [POINT]");
    if (!s.needTables())
        return kBadInput;
    // Without a family option, 0 is passed to the listing.
    const int family = s.opt.family.value_or(0);
    const auto points = listRestorePoints(s.settings.workingDir, family);
    if (s.opt.extra.count("--list")) {
        if (points.empty())
            std::printf("no restore points in %s\n", restoreFolder(s.settings.workingDir).c_str());
        for (const RestorePoint& p : points) {
            std::string stations;
            for (int st : p.stations)
                stations += (stations.empty() ? "" : " ") + std::to_string(st);
            const std::string& n = p.name;
            // The name is cut at offsets 0, 4, 6, 9, 11 and 13 and printed as three fields joined
            // by '-' and three joined by ':'.
            std::printf("%s  %s-%s-%s %s:%s:%s  stations %s  %d registers\n", n.c_str(), n.substr(0, 4).c_str(),
                        n.substr(4, 2).c_str(), n.substr(6, 2).c_str(), n.substr(9, 2).c_str(), n.substr(11, 2).c_str(),
                        n.substr(13, 2).c_str(), stations.c_str(), p.registers);
        }
        return kOk;
    }
    // The point named (by its name or its file), else the newest.
    RestorePoint point;
    if (s.opt.args.size() == 2) {
        const std::string& want = s.opt.args[1];
        // A point matches by its name, its full path, or only its file name.
        auto it = std::find_if(points.begin(), points.end(), [&](const RestorePoint& p) {
            return p.name == want || p.path == want || std::filesystem::path(p.path).filename() == want;
        });
        if (it == points.end()) {
            std::fprintf(stderr, "vokctl: no restore point %s in %s (see restore --list)\n", want.c_str(),
                         restoreFolder(s.settings.workingDir).c_str());
            return kBadInput;
        }
        point = *it;
    } else if (points.empty()) {
        std::fprintf(stderr, "vokctl: no restore points in %s\n", restoreFolder(s.settings.workingDir).c_str());
        return kBadInput;
    } else {
        point = points.front();
    }
    DataStore written;
    std::string error;
    // Loads the point into the store and what that download wrote into a separate store; both must
    // load.
    if (!loadRestorePoint(s.store, point.path, &error) || !loadRestorePoint(written, point.writtenPath, &error)) {
        std::fprintf(stderr, "vokctl: %s\n", error.c_str());
        return kBadInput;
    }
    // Selects the point's stations, narrowed to the named ones when any were given.
    for (int i = 0; i < kStations; ++i)
        s.store.stationSelected[i] = s.store.stationPresent[i] && (s.opt.stations.empty() || s.opt.stations.count(i + 1));
    if (!tablesServe(s, TransferType::Restore))
        return kBadInput;
    const auto wanted = s.store.stationSelected;
    std::printf("restoring %s\n", point.name.c_str());
    // A restore is always verified after it is written.
    s.ctx->verifyAfterDownload = true;
    s.ctx->sourceFile = point.path;
    s.ctx->restorePoints = s.settings.restorePoints != 0;
    // The transfer reads the written store through this pointer, which points at a local. It is
    // reset to null right after the transfer so that the context does not keep it.
    s.ctx->restoreWritten = &written;
    s.ctx->restoreForce = s.opt.extra.count("--force") != 0;
    if (int rc = s.openPort())
        return rc;
    s.transfers->runTransferSequence(TransferType::Restore);
    s.link->close();
    s.ctx->restoreWritten = nullptr;
    // changedSince lists modules that no longer hold what the download wrote. Without --force
    // nothing was written, and the note says so.
    if (!s.ctx->changedSince.empty()) {
        printDifferences(s, s.ctx->changedSince, s.ctx->restoreForce ? "changed since the download, restored anyway"
                                                                       : "changed since the download");
        if (!s.ctx->restoreForce)
            std::printf("nothing was written: these modules no longer hold what that download wrote (--force writes "
                        "the point anyway)\n");
    }
    return reportDownload(s, wanted, true);
}

int compareWithLine(Session& s)
{
    const std::string file = s.opt.args[1];
    // Loads the file, selects its stations and runs a compare transfer; nothing is written to the
    // modules.
    if (!s.needTables() || !s.familyFitsFile(file) || !s.loadFile(file, s.store, false))
        return kBadInput;
    for (int i = 0; i < kStations; ++i)
        s.store.stationSelected[i] = s.store.stationPresent[i] && (s.opt.stations.empty() || s.opt.stations.count(i + 1));
    if (!tablesServe(s, TransferType::Compare))
        return kBadInput;
    const auto wanted = s.store.stationSelected;
    if (int rc = s.openPort())
        return rc;
    s.transfers->runTransferSequence(TransferType::Compare);
    s.link->close();
    // Any difference, or a wanted station that was left out, gives kPartial.
    int exit = s.ctx->differences.empty() ? kOk : kPartial;
    for (int i = 0; i < kStations; ++i) {
        if (wanted[i] && !s.store.stationSelected[i]) {
            std::printf("station %2d  left out\n", i + 1);
            exit = kPartial;
        }
    }
    // JSON output always goes through printDifferences, so even no differences gives an object
    // with an empty array and a count.
    if (s.ctx->differences.empty() && !s.opt.json)
        std::printf("no differences: %d registers compared\n", s.ctx->confirmed);
    else
        printDifferences(s, s.ctx->differences, "differs");
    return s.ctx->lineDead ? kNoCommunication : exit;
}

int cmdRead(Session& s)
{
    if (s.opt.args.size() < 3 || s.opt.args.size() > 4)
        usageError("read STATION REG [COUNT]");
    const long station = stationArg(s.opt.args[1]);
    const long reg = registerArg(s.opt.args[2]);
    long count = 1;
    // COUNT is optional and defaults to 1; it must be 1 to 16.
    if (s.opt.args.size() == 4 && (!parseInt(s.opt.args[3], count) || count < 1 || count > 16))
        usageError("COUNT is 1 to 16");
    if (int rc = s.openPort())
        return rc;
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
    // The length passed is twice the register count, as in cmdWrite. The link is closed before the
    // result is checked.
    const int rc = s.master->readRegisters(s.link->linkHandle(), static_cast<int>(station), static_cast<int>(2 * count),
                                           values.data(), static_cast<int>(reg));
    s.link->close();
    if (rc != kCommOk)
        return s.failure(rc);
    if (s.opt.json) {
        std::printf("{\"station\":%ld,\"register\":%ld,\"values\":[", station, reg);
        for (std::size_t i = 0; i < values.size(); ++i)
            std::printf("%s%u", i ? "," : "", values[i]);
        std::printf("]}\n");
    } else {
        for (std::size_t i = 0; i < values.size(); ++i)
            std::printf("%ld  %5u  0x%04X  %6d\n", reg + static_cast<long>(i), values[i], values[i],
                        static_cast<std::int16_t>(values[i]));
    }
    return kOk;
}

int cmdWrite(Session& s)
{
    if (s.opt.args.size() < 4)
        usageError("write STATION REG VALUE...");
    const long station = stationArg(s.opt.args[1]);
    const long reg = registerArg(s.opt.args[2]);
    // Registers below 40001 pass registerArg but are input registers, so they are refused here.
    if (reg < 40001)
        usageError("only holding registers (40001-49999) can be written");
    std::vector<std::uint16_t> values;
    for (std::size_t i = 3; i < s.opt.args.size(); ++i) {
        long v = 0;
        // The base argument 0 lets "0x" values parse as hex. Negative values wrap when cast, so -1
        // is written as 65535.
        if (!parseInt(s.opt.args[i], v, 0) || v < -32768 || v > 65535)
            usageError("a value is -32768 to 65535 (0x prefix for hexadecimal)");
        values.push_back(static_cast<std::uint16_t>(v));
    }
    // For example, a start of 49990 with 12 values would end at 50001, past 49999, and is refused
    // before the port is opened.
    if (values.size() > 16 || reg + static_cast<long>(values.size()) - 1 > 49999)
        usageError("at most 16 values, within 40001-49999");
    if (int rc = s.openPort())
        return rc;
    const int rc = s.master->writeRegisters(s.link->linkHandle(), static_cast<int>(station),
                                            static_cast<int>(2 * values.size()), values.data(), static_cast<int>(reg));
    s.link->close();
    if (rc != kCommOk)
        return s.failure(rc);
    // A successful write prints nothing in text mode.
    if (s.opt.json)
        std::printf("{\"written\":%zu}\n", values.size());
    return kOk;
}

int cmdPorts(Session& s)
{
    // Lists the serial ports found and then the profile's COM1 to COM9 device paths, in JSON or as
    // text.
    const auto ports = listSerialPorts();
    if (s.opt.json) {
        std::printf("{\"ports\":[");
        for (std::size_t i = 0; i < ports.size(); ++i)
            std::printf("%s{\"path\":%s,\"description\":%s,\"problem\":%s}", i ? "," : "", jsonString(ports[i].path).c_str(),
                        jsonString(ports[i].description).c_str(), jsonString(ports[i].problem).c_str());
        std::printf("],\"com\":{");
        for (int n = 1; n <= 9; ++n)
            std::printf("%s\"COM%d\":%s", n > 1 ? "," : "", n, jsonString(comDevicePath(s.settings, n)).c_str());
        std::printf("}}\n");
        return kOk;
    }
    if (ports.empty())
        std::printf("no serial port found (is the adapter plugged in?)\n");
    for (const SerialPortInfo& p : ports)
        std::printf("%-60s %s%s\n", p.path.c_str(), p.description.c_str(), p.problem.empty() ? "" : ("   (" + p.problem + ")").c_str());
    std::printf("\nCOM ports of the profile %s:\n", s.profile.path().c_str());
    for (int n = 1; n <= 9; ++n)
        std::printf("  COM%d  %s\n", n, comDevicePath(s.settings, n).c_str());
    return kOk;
}

} // namespace ctl
