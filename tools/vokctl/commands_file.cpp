// vokctl's commands on files and folders: info, diff, check, list, copy-channel, copy-station.

#include "session.h"

#include "copying.h"
#include "fileutil.h"
#include "foldercheck.h"
#include "journal.h"
#include "paralist.h"
#include "paramfile.h"
#include "textcodec.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

using namespace vok;

namespace ctl {

// Loads the single FILE argument into the session's store and prints its stations. A wrong
// argument count ends through usageError. A file that fails to load returns kBadInput before
// anything is printed.
int cmdInfo(Session& s)
{
    if (s.opt.args.size() != 2)
        usageError("info FILE");
    if (!s.loadFile(s.opt.args[1], s.store, false))
        return kBadInput;
    printStations(s, "stations");
    return kOk;
}

// Builds both name maps once, then prints each difference with its register's name. The JSON form
// is one object holding the array and a count. The text form is one line per difference, ending
// with the caller's reason in what.
void printDifferences(const Session& s, const std::vector<Difference>& differences, const char* what)
{
    const auto controlNames = parameterNames(s, true);
    const auto eventNames = parameterNames(s, false);
    if (s.opt.json)
        std::printf("{\"differences\":[");
    bool first = true;
    for (const Difference& d : differences) {
        // The station here is compared with <=, so a station equal to kControlStations still takes
        // the control names. That fits 1-based station numbers, unlike cmdDiff's 0-based index,
        // which uses <.
        const auto& names = d.station <= kControlStations ? controlNames : eventNames;
        auto it = names.find(d.reg);
        // A register with no entry in the map prints an empty name instead of being skipped.
        const std::string name = it == names.end() ? std::string() : it->second;
        if (s.opt.json)
            std::printf("%s{\"station\":%d,\"register\":%d,\"pc\":%u,\"module\":%u,\"name\":%s}", first ? "" : ",",
                        d.station, d.reg, d.pc, d.module, jsonString(name).c_str());
        else
            std::printf("station %2d  %d  %-40s PC %5u  module %5u  (%s)\n", d.station, d.reg, name.c_str(), d.pc,
                        d.module, what);
        first = false;
    }
    if (s.opt.json)
        std::printf("],\"count\":%zu}\n", differences.size());
}

// Prints the download log kept in the working folder. A missing log is reported but still returns
// kOk. The first line is always printed as a header, followed by either the last --limit entries
// or all of them.
int cmdHistory(Session& s)
{
    const std::string path = downloadLogPath(s.settings.workingDir);
    auto bytes = readWholeFile(path);
    if (!bytes) {
        std::printf("no downloads recorded in %s\n", path.c_str());
        return kOk;
    }
    long limit = 0;
    if (auto it = s.opt.extra.find("--limit"); it != s.opt.extra.end() && !parseInt(it->second, limit))
        usageError("--limit takes a number of downloads");
    std::vector<std::string> lines;
    std::string line;
    // Splits the bytes at '\n' and strips a trailing '\r', so a log written with CRLF line ends
    // prints the same as one with LF.
    for (char c : bytes->view()) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    const std::size_t from = limit > 0 && lines.size() > static_cast<std::size_t>(limit) + 1 ? lines.size() - static_cast<std::size_t>(limit) : 1;
    if (!lines.empty())
        std::printf("%s\n", lines[0].c_str());
    for (std::size_t i = from; i < lines.size(); ++i)
        std::printf("%s\n", lines[i].c_str());
    return kOk;
}

// Compares two files station by station and register by register. It returns kPartial when
// anything differs, so scripts can tell the two cases apart. With only one file and a device or
// port, it compares that file with the modules instead.
int cmdDiff(Session& s)
{
    // One file and a line: compare the file with the modules.
    if (s.opt.args.size() == 2 && (!s.opt.device.empty() || s.opt.port))
        return compareWithLine(s);
    if (s.opt.args.size() != 3)
        usageError("diff FILE-A FILE-B, or diff FILE with --device or --port");
    DataStore b;
    if (!s.loadFile(s.opt.args[1], s.store, false) || !s.loadFile(s.opt.args[2], b, false))
        return kBadInput;
    // --by-name needs the parameter tables and hands both loaded stores to diffByName; the
    // comparison below is then skipped.
    if (s.opt.extra.count("--by-name")) {
        if (!s.needTables())
            return kBadInput;
        return diffByName(s, s.store, b);
    }
    const auto controlNames = parameterNames(s, true);
    const auto eventNames = parameterNames(s, false);
    int differences = 0;
    bool first = true;
    if (s.opt.json)
        std::printf("{\"differences\":[");
    for (int i = 0; i < kStations; ++i) {
        const StationRecord& ra = s.store.record(i);
        const StationRecord& rb = b.record(i);
        // Counts and prints one difference; i + 1 turns the 0-based index into the station number
        // shown.
        auto emit = [&](const std::string& what, long va, long vb, const std::string& name) {
            ++differences;
            if (s.opt.json)
                std::printf("%s{\"station\":%d,\"what\":%s,\"a\":%ld,\"b\":%ld,\"name\":%s}", first ? "" : ",", i + 1,
                            jsonString(what).c_str(), va, vb, jsonString(name).c_str());
            else
                std::printf("station %2d  %-8s %6ld -> %6ld  %s\n", i + 1, what.c_str(), va, vb, name.c_str());
            first = false;
        };
        if (ra.present != rb.present)
            emit("present", ra.present, rb.present, "");
        // A changed identification is reported only when at least one of the two files has the
        // station, so two absent stations with different leftover codes stay silent.
        if (std::memcmp(ra.identification, rb.identification, sizeof ra.identification) != 0 && (ra.present || rb.present))
            emit("code", 0, 0, codeText(ra.identification) + " -> " + codeText(rb.identification));
        // Stations that neither file has are not compared value by value.
        if (!ra.present && !rb.present)
            continue;
        const auto& names = i < kControlStations ? controlNames : eventNames;
        // Index r maps to register 30000 + r. For example, r = 10001 is register 40001. Each
        // unequal value is reported with its name, or an empty name when the register has none.
        for (int r = 0; r < 20000; ++r) {
            if (ra.values[r] == rb.values[r])
                continue;
            const int reg = 30000 + r;
            auto it = names.find(reg);
            emit(std::to_string(reg), ra.values[r], rb.values[r], it == names.end() ? "" : it->second);
        }
    }
    if (s.opt.json)
        std::printf("],\"count\":%d}\n", differences);
    else if (differences == 0)
        std::printf("no differences\n");
    return differences ? kPartial : kOk;
}

int cmdCheck(Session& s)
{
    // The folder is the optional argument, or else the folder the loaded tables came from.
    const std::string folder = s.opt.args.size() > 1 ? s.opt.args[1] : s.tables->folder();
    const auto problems = checkLanguageFolder(folder);
    if (s.opt.json) {
        std::printf("{\"folder\":%s,\"problems\":[", jsonString(folder).c_str());
        for (std::size_t i = 0; i < problems.size(); ++i)
            std::printf("%s%s", i ? "," : "", jsonString(problems[i]).c_str());
        std::printf("]}\n");
    } else {
        for (const std::string& p : problems)
            std::printf("%s\n", p.c_str());
        if (problems.empty())
            std::printf("%s: consistent\n", folder.c_str());
    }
    // Any problem found gives kBadInput, in both JSON and text mode.
    return problems.empty() ? kOk : kBadInput;
}

int cmdList(Session& s)
{
    if (s.opt.args.size() != 2)
        usageError("list FILE [--kind N] [--comment TEXT] [--for-print] [--csv OUT]");
    // Tables, a file that fits the family, and a successful load are all needed before a list can
    // be built.
    if (!s.needTables() || !s.familyFitsFile(s.opt.args[1]) || !s.loadFile(s.opt.args[1], s.store, false))
        return kBadInput;
    long kind = 1;
    // --kind defaults to 1 and must be 1 to 5. kindOfFamily turns it into the list kind of the
    // tables' family.
    if (auto it = s.opt.extra.find("--kind"); it != s.opt.extra.end() && (!parseInt(it->second, kind) || kind < 1 || kind > 5))
        usageError("--kind takes 1 to 5 (Function, Event, Analog, Analog input, Analog output)");
    const int listKind = paralist::kindOfFamily(s.tables->family(), static_cast<int>(kind));
    // If the tables cannot serve that list kind, nothing is written and the reason goes to stderr.
    if (const std::string problem = paralist::listProblem(*s.tables, listKind); !problem.empty()) {
        std::fprintf(stderr, "vokctl: no list written: %s\n", problem.c_str());
        return kBadInput;
    }
    // The comment is encoded in the encoding detected in NameStringTBL.csv so that it matches the
    // other texts. It falls back to UTF-8 when that file cannot be read.
    auto texts = readWholeFile(definitionPath(s.settings, "NameStringTBL.csv"));
    const std::string comment = encodeText(QString::fromStdString(s.opt.extra.count("--comment") ? s.opt.extra["--comment"] : "user comment"),
                                           texts ? detectEncoding(texts->view()) : TextEncoding::Utf8);
    // The last argument is true unless --for-print is given.
    const std::string list = paralist::buildList(*s.tables, s.store, listKind, comment, !s.opt.extra.count("--for-print"));
    const std::string out = s.opt.extra.count("--csv") ? s.opt.extra["--csv"] : dataPath(s.settings, "ParameterOutputList.csv");
    // An output of "-" sends the list to stdout and skips the file write.
    if (out == "-") {
        std::fwrite(list.data(), 1, list.size(), stdout);
        return list.empty() ? kBadInput : kOk;
    }
    std::string error;
    // A bare file name has an empty parent path, so "." is created instead. The folder must exist,
    // or be made, before replaceFile writes the list.
    if (!makeDirectories(std::filesystem::path(out).parent_path().empty() ? std::string(".") : std::filesystem::path(out).parent_path().string()) || replaceFile(out, list, &error) != WriteResult::Ok) {
        std::fprintf(stderr, "vokctl: %s cannot be written: %s\n", out.c_str(), error.c_str());
        return kBadInput;
    }
    if (!s.opt.quiet)
        std::printf("%s\n", out.c_str());
    // An empty list still returns kBadInput, even after it was written and its path printed.
    return list.empty() ? kBadInput : kOk;
}

namespace {

// The copy's numbers from the arguments after FILE, each within its range.
std::vector<int> copyArguments(const Session& s, const char* usage, std::initializer_list<std::pair<int, int>> ranges)
{
    // args[0] is the command and args[1] the file, so the numbers start at index 2. Copy-channel's
    // four ranges, for example, need exactly six arguments.
    if (s.opt.args.size() != 2 + ranges.size())
        usageError(usage);
    std::vector<int> out;
    std::size_t i = 2;
    // Each number is parsed in order and checked against its inclusive range; the first bad one
    // ends with the usage text.
    for (auto [low, high] : ranges) {
        long n = 0;
        if (!parseInt(s.opt.args[i++], n) || n < low || n > high)
            usageError(std::string(usage) + ": a number out of range");
        out.push_back(static_cast<int>(n));
    }
    return out;
}

// Turns the copy's result into an exit code. Only CopyResult::Done saves the store back over the
// same file and reports how many values changed.
int finishCopy(Session& s, const std::string& file, const CopyCount& n)
{
    switch (n.result) {
    case CopyResult::Reversed:
        s.reporter->message(116, "");
        return kBadInput;
    case CopyResult::Incompatible:
        s.reporter->message(128, "");
        return kBadInput;
    case CopyResult::NoStation:
        std::fprintf(stderr, "vokctl: a station of the copy is not in %s\n", file.c_str());
        return kBadInput;
    case CopyResult::Done:
        break;
    }
    std::string error;
    // A negative result from saveParameterFile is a failed save; its error text goes to stderr.
    if (saveParameterFile(s.store, file, &error) < 0) {
        std::fprintf(stderr, "vokctl: %s\n", error.c_str());
        return kBadInput;
    }
    if (!s.opt.quiet)
        std::printf("%d values changed, marked as changed in %s\n", n.changed, file.c_str());
    return kOk;
}

} // namespace

int cmdCopyChannel(Session& s)
{
    const char* usage = "copy-channel FILE STATION FROM TO-FIRST TO-LAST (channels 1-4)";
    // The station is 1 to 16 and the three channel numbers are each 1 to 4.
    const auto a = copyArguments(s, usage, {{1, 16}, {1, 4}, {1, 4}, {1, 4}});
    const std::string& file = s.opt.args[1];
    if (!s.familyFitsFile(file) || !s.loadFile(file, s.store, true, true))
        return kBadInput;
    return finishCopy(s, file, copyChannel(s.store, a[0], a[1], a[2], a[3]));
}

int cmdCopyStation(Session& s)
{
    const char* usage = "copy-station FILE FROM TO-FIRST TO-LAST (stations 1-16, or 17-32)";
    const auto a = copyArguments(s, usage, {{1, 32}, {1, 32}, {1, 32}});
    // Control stations onto control stations, event stations onto event stations.
    const bool control = a[0] <= kControlStations;
    // Both target ends must be in the same class as the source. With control stations 1-16, as the
    // usage text gives them, copying 3 onto 17-20 is refused before the file is loaded.
    for (int n : {a[1], a[2]}) {
        if ((n <= kControlStations) != control)
            usageError(std::string(usage) + ": the stations are all control (1-16) or all event (17-32) stations");
    }
    const std::string& file = s.opt.args[1];
    if (!s.familyFitsFile(file) || !s.loadFile(file, s.store, true, true))
        return kBadInput;
    // control tells copyStation which class of station it copies within.
    return finishCopy(s, file, copyStation(s.store, a[0], a[1], a[2], control));
}

} // namespace ctl
