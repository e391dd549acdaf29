// vokctl's commands by parameter name: get and set (a parameter file, or the line), export and
// import of a parameter file as text.

#include "session.h"

#include "byname.h"
#include "editing.h"
#include "fileutil.h"
#include "paramfile.h"
#include "textcodec.h"
#include "workers.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace vok;

namespace ctl {

namespace {

// "STATION" or "STATION:CHANNEL".
bool parseTarget(const std::string& text, int& station, int& channel)
{
    // Without a colon, substr(0, npos) takes the whole text and channel stays 0; with one, the
    // channel must be 1-4. For example "3:2" gives station 3, channel 2, and "3" gives station 3,
    // channel 0.
    const std::size_t colon = text.find(':');
    long st = 0, ch = 0;
    if (!parseInt(text.substr(0, colon), st) || st < 1 || st > kStations)
        return false;
    if (colon != std::string::npos && (!parseInt(text.substr(colon + 1), ch) || ch < 1 || ch > 4))
        return false;
    station = static_cast<int>(st);
    channel = static_cast<int>(ch);
    return true;
}

// The store from SOURCE: a parameter file (with the changes it was saved with), or the
// station read from the line ("line"). 0, or the exit status.
int loadSource(Session& s, const std::string& source, int station)
{
    // Both sources need the tables; a parameter file must also fit the tables' family before it is
    // read into s.store.
    if (!s.needTables())
        return kBadInput;
    if (source != "line") {
        if (!s.familyFitsFile(source) || !s.loadFile(source, s.store, true, true))
            return kBadInput;
        return kOk;
    }
    // The line needs some port to open: a device, a port number, or a port device from the
    // settings.
    if (s.opt.device.empty() && !s.opt.port && s.settings.portDevices.empty()) {
        std::fprintf(stderr, "vokctl: the source \"line\" needs --device or --port\n");
        return kBadInput;
    }
    // The station as the module holds it now, so that its value is shown and checked by the
    // channel's own settings.
    s.store.stationPresent.fill(0);
    // Only the requested station is marked present and selected before the online start, so the
    // other stations in the store are cleared of both flags.
    s.store.stationPresent[static_cast<std::size_t>(station - 1)] = 1;
    s.store.stationSelected = s.store.stationPresent;
    if (int rc = s.openPort())
        return rc;
    // As an upload does: the module's code is read into the record, not checked against one.
    s.transfers->runTransferSequence(TransferType::OnlineStart);
    // A station left unselected after the transfer counts as not read. The port is closed in both
    // failing cases, and a dead line gives kNoCommunication while a missed station gives kPartial.
    if (s.ctx->lineDead || !s.store.stationSelected[static_cast<std::size_t>(station - 1)]) {
        s.link->close();
        std::fprintf(stderr, "vokctl: station %d could not be read from the line\n", station);
        return s.ctx->lineDead ? kNoCommunication : kPartial;
    }
    return kOk;
}

// Prints the shown value, its unit and the raw 16-bit word from the store. In JSON mode it prints
// one object per line; both forms print the channel 1-based.
void printValue(Session& s, const NamedValue& v, const char* label = nullptr)
{
    const std::string value = shownValue(*s.tables, s.store, v);
    const std::string unit = unitOf(*s.tables, s.store, v);
    std::uint16_t raw = 0;
    s.store.getStoredValue(v.station, v.reg, raw);
    if (s.opt.json) {
        std::printf("{\"station\":%d,\"channel\":%d,\"key\":%s,\"name\":%s,\"register\":%d,\"value\":%s,\"unit\":%s,"
                    "\"raw\":%u}\n",
                    v.station, v.channel + 1, jsonString(v.definition.key).c_str(), jsonString(utf8(v.definition.name)).c_str(),
                    v.reg, jsonString(value).c_str(), jsonString(unit).c_str(), raw);
        return;
    }
    std::printf("%sstation %d ch %d  %s  %s  %s%s%s\n", label ? label : "", v.station, v.channel + 1,
                v.definition.key.c_str(), utf8(v.definition.name).c_str(), value.c_str(), unit.empty() ? "" : " ",
                unit.c_str());
}

// Converts and checks a typed text for a parameter, as the value and code inputs do, and
// commits it through the editor. Empty on success, else why not.
std::string typeValue(Session& s, edit::Editor& editor, const NamedValue& v, const std::string& typed)
{
    // Channel index across all stations, 0-based: station 3 with channel index 1 gives 4*2+1 = 9.
    const int channel = 4 * (v.station - 1) + v.channel;
    const ParameterDefinition& d = v.definition;
    // A non-zero refusal id means the parameter may not be written at all. Its text is looked up,
    // with a fixed fallback when the text table has none.
    if (int id = edit::refusal(s.store, s.tables->specials(), channel, d))
        return utf8(s.texts.text(id).empty() ? "this value cannot be written" : s.texts.text(id)) + " (" + d.key + ")";
    std::uint16_t current = 0;
    s.store.getStoredValue(v.station, v.reg, current);
    int refused = 0;
    // The callbacks record the editor's refusal id and write result for the messages below. A
    // failure reported with 0 is stored as -1 so that failedResult is never 0 after a failure.
    editor.onRefused = [&](int id) { refused = id; };
    int failedResult = 0;
    editor.onWriteFailed = [&](int, int rc) { failedResult = rc == 0 ? -1 : rc; };
    edit::Editor::Result result;
    // Data type 2 is a choice list, committed as a code rather than a converted value.
    if (d.dataType == 2) {
        // A choice: its number, or its text as the list shows it.
        int code = -1;
        long n = 0;
        // A non-negative number is taken as the choice index directly. Otherwise the text is
        // matched case-insensitively against each choice, and the first match wins.
        if (parseInt(typed, n))
            code = static_cast<int>(n);
        for (int i = 0; i < d.choiceCount() && code < 0; ++i) {
            if (decodeText(d.choiceText(i)).compare(QString::fromStdString(typed), Qt::CaseInsensitive) == 0)
                code = i;
        }
        // An index out of range is rejected with at most the first 12 choices listed, and ", ..."
        // when there are more.
        if (code < 0 || code >= d.choiceCount()) {
            std::string list;
            for (int i = 0; i < d.choiceCount() && i < 12; ++i)
                list += (i ? ", " : "") + utf8(d.choiceText(i));
            return "\"" + typed + "\" is not in the list of " + d.key + " (" + list + (d.choiceCount() > 12 ? ", ..." : "")
                + ")";
        }
        result = editor.commitCode(channel, d, current, code, edit::Mode::View);
    } else {
        const ValueFormatter f = editor.formatter();
        const bool percent = edit::percentMode(f, channel, d);
        // formProblem checks the typed form first. convert then scales it to a raw word by the
        // definition's and the channel's decimals, and fitsWord checks that the word holds it for
        // the data type.
        if (const std::string problem = edit::formProblem(typed, d.dataType, percent); !problem.empty())
            return problem;
        const auto raw = edit::convert(typed, d.dataType, d.decimals, f.channelDecimals(channel, d.decimals), percent);
        if (!raw || !edit::fitsWord(*raw, d.dataType, percent))
            return "\"" + typed + "\" does not fit " + d.key + ": "
                + utf8(edit::rangePrompt(f, s.tables->specials(), s.texts, channel, d));
        result = editor.commitValue(channel, d, current, *raw, edit::Mode::View);
        // Refusal 116 is answered with the range prompt appended, like a value that does not fit;
        // other refusals fall through to their own text below.
        if (refused == 116)
            return "\"" + typed + "\" is outside the limits of " + d.key + ": "
                + utf8(edit::rangePrompt(f, s.tables->specials(), s.texts, channel, d));
    }
    // A refusal for which no id was recorded reads just "refused".
    if (result == edit::Editor::Result::Refused)
        return refused ? utf8(s.texts.text(refused)) : std::string("refused");
    if (result == edit::Editor::Result::Failed)
        return "the module did not take the value (" + commResultText(failedResult) + ")";
    return {};
}

// The editor of a session: offline into the store, or online through the module with the
// follow-ups the loader runs (a command followed until it ends, the station read again).
struct SessionEditor {
    // workers is declared before editor, so it is constructed first and already exists when the
    // editor is given a reference to it.
    explicit SessionEditor(Session& s, bool online) : workers(*s.ctx), editor(s.store, *s.tables, workers, s.settings)
    {
        // These changes are made on the session itself, so online mode and the store's attachment
        // stay in place after this editor is gone.
        s.settings.online = online ? 1 : 0;
        s.store.attach(s.master.get(), s.reporter.get());
        editor.openCommunication = [this, &s](int station, int channel, int row) {
            // Polls every 100 ms at most 600 times, so each wait gives up after about 60 s even if
            // the work is still running.
            auto waitWhile = [](const std::function<bool()>& busy) {
                for (int i = 0; i < 600 && busy(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            };
            // A negative row means there is no command to follow; the station is read again in
            // every case.
            if (row >= 0) {
                std::printf("following the command of station %d ch %d until it ends\n", station, channel % 4 + 1);
                waitWhile([&] { return workers.monitorRunning(station, channel, row); });
            }
            workers.startStationReread(station);
            waitWhile([&] { return workers.rereadRunning(station); });
            (void)s;
        };
    }
    // Stops any monitor or re-read still running before the editor and workers are destroyed.
    ~SessionEditor() { workers.stopAllWorkers(); }
    Workers workers;
    edit::Editor editor;
};

} // namespace

int cmdGet(Session& s)
{
    // args[0] is the command itself, so four arguments are the command, SOURCE, STATION[:CH] and
    // KEY.
    if (s.opt.args.size() != 4)
        usageError("get SOURCE STATION[:CH] KEY (SOURCE: a parameter file, or \"line\" with --device)");
    int station = 0, channel = 0;
    if (!parseTarget(s.opt.args[2], station, channel))
        usageError("STATION[:CH] is a station 1-32 and a channel 1-4, such as 3:2");
    if (int rc = loadSource(s, s.opt.args[1], station))
        return rc;
    // Once the station is in the store the line is not needed, so the port is closed before the
    // lookup.
    if (s.opt.args[1] == "line")
        s.link->close();
    std::string error;
    const auto v = findNamed(*s.tables, s.store, s.tables->family(), station, channel, s.opt.args[3], &error);
    if (!v) {
        std::fprintf(stderr, "vokctl: %s\n", error.c_str());
        return kBadInput;
    }
    printValue(s, *v);
    return kOk;
}

int cmdSet(Session& s)
{
    if (s.opt.args.size() != 5)
        usageError("set SOURCE STATION[:CH] KEY VALUE (SOURCE: a parameter file, or \"line\" with --device)");
    int station = 0, channel = 0;
    if (!parseTarget(s.opt.args[2], station, channel))
        usageError("STATION[:CH] is a station 1-32 and a channel 1-4, such as 3:2");
    const std::string& source = s.opt.args[1];
    const bool line = source == "line";
    if (int rc = loadSource(s, source, station))
        return rc;
    std::string error;
    const auto v = findNamed(*s.tables, s.store, s.tables->family(), station, channel, s.opt.args[3], &error);
    // The port is closed here because no editor has been set up yet to use it.
    if (!v) {
        if (line)
            s.link->close();
        std::fprintf(stderr, "vokctl: %s\n", error.c_str());
        return kBadInput;
    }
    // Offline the edit changes only s.store, which is saved back to the file below; online it goes
    // through the module.
    SessionEditor session(s, line);
    // A change that rescales other values goes ahead only when --yes says so.
    const bool yes = s.opt.extra.count("--yes") != 0;
    bool held = false;
    // Called when the change would rescale other values. It lists them and, without --yes,
    // declines and sets held.
    session.editor.confirmConsequences = [&](int, const ParameterDefinition&, const std::vector<edit::Editor::Consequence>& list) {
        std::printf("%s%zu other value%s %s:\n", yes ? "" : "not set: ", list.size(), list.size() == 1 ? "" : "s",
                    line ? "the module is expected to recalculate" : "change with it");
        for (const auto& c : list)
            std::printf("  %s: %s -> %s\n", utf8(c.name).c_str(), utf8(c.before).c_str(), utf8(c.after).c_str());
        held = !yes;
        return yes;
    };
    printValue(s, *v, "before: ");
    const std::string problem = typeValue(s, session.editor, *v, s.opt.args[4]);
    // The port is closed before every exit path that follows.
    if (line)
        s.link->close();
    // held is checked first, so a change stopped for want of --yes ends with the hint and
    // kBadInput whatever typeValue returned.
    if (held) {
        std::printf("give --yes to set it and change those too\n");
        return kBadInput;
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "vokctl: %s\n", problem.c_str());
        // Only an online write the module did not take is kPartial; any other problem is bad
        // input.
        return line && problem.rfind("the module did not take", 0) == 0 ? kPartial : kBadInput;
    }
    // Offline, the edited store is written back over the same source file.
    if (!line) {
        std::string why;
        if (saveParameterFile(s.store, source, &why) < 0) {
            std::fprintf(stderr, "vokctl: %s\n", why.c_str());
            return kBadInput;
        }
    }
    printValue(s, *v, "after:  ");
    return kOk;
}

int cmdExport(Session& s)
{
    if (s.opt.args.size() != 2)
        usageError("export FILE.dat [--format csv|json] [--stations LIST] [--out TEXT]");
    // The format defaults to csv when --format is not given.
    const std::string format = s.opt.extra.count("--format") ? s.opt.extra.at("--format") : "csv";
    if (format != "csv" && format != "json")
        usageError("--format takes csv or json");
    if (!s.needTables() || !s.familyFitsFile(s.opt.args[1]) || !s.loadFile(s.opt.args[1], s.store, true, true))
        return kBadInput;
    // An empty station list is passed through to the export unchanged.
    const std::vector<int> stations(s.opt.stations.begin(), s.opt.stations.end());
    const std::string text = format == "json" ? exportJson(*s.tables, s.store, s.tables->family(), stations)
                                              : exportCsv(*s.tables, s.store, s.tables->family(), stations);
    // With --out the text replaces that file; otherwise it is written to stdout as is.
    if (auto out = s.opt.extra.find("--out"); out != s.opt.extra.end()) {
        std::string error;
        if (replaceFile(out->second, text, &error) != WriteResult::Ok) {
            std::fprintf(stderr, "vokctl: %s\n", error.c_str());
            return kBadInput;
        }
        return kOk;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kOk;
}

int cmdImport(Session& s)
{
    auto into = s.opt.extra.find("--into");
    // The target file given with --into is only checked against the family here; it is written at
    // the end.
    if (s.opt.args.size() != 2 || into == s.opt.extra.end())
        usageError("import TEXT --into FILE.dat");
    if (!s.needTables() || !s.familyFitsFile(into->second))
        return kBadInput;
    auto bytes = readWholeFile(s.opt.args[1]);
    if (!bytes) {
        std::fprintf(stderr, "vokctl: cannot read %s\n", s.opt.args[1].c_str());
        return kBadInput;
    }
    std::vector<ChangedLine> changed;
    std::vector<std::string> problems;
    // The changed lines that importCsv reports are typed one by one below. If it reports any
    // problem, that typing step is skipped.
    importCsv(*s.tables, s.store, s.tables->family(), std::string(bytes->view()), changed, problems);
    // Values changed by hand are typed values: converted, checked and followed as set does.
    if (problems.empty() && !changed.empty()) {
        SessionEditor session(s, false);
        // Consequences are listed and always accepted, so an import never stops on a rescaling
        // change.
        session.editor.confirmConsequences = [&](int, const ParameterDefinition&,
                                                 const std::vector<edit::Editor::Consequence>& list) {
            for (const auto& c : list)
                std::printf("  also changes %s: %s -> %s\n", utf8(c.name).c_str(), utf8(c.before).c_str(),
                            utf8(c.after).c_str());
            return true;
        };
        for (const ChangedLine& c : changed) {
            std::printf("line %d: %s of station %d ch %d set to %s\n", c.lineNumber, c.value.definition.key.c_str(),
                        c.value.station, c.value.channel + 1, c.shown.c_str());
            // A line that cannot be typed adds a problem with its line number, and the loop goes
            // on so that every failing line is reported.
            if (const std::string problem = typeValue(s, session.editor, c.value, c.shown); !problem.empty())
                problems.push_back("line " + std::to_string(c.lineNumber) + ": " + problem);
        }
    }
    // Any problem from the parse or the typing stops before saving, so the target file is not
    // touched.
    if (!problems.empty()) {
        for (const std::string& p : problems)
            std::fprintf(stderr, "vokctl: %s: %s\n", s.opt.args[1].c_str(), p.c_str());
        std::fprintf(stderr, "vokctl: nothing was written\n");
        return kBadInput;
    }
    std::string error;
    if (saveParameterFile(s.store, into->second, &error) < 0) {
        std::fprintf(stderr, "vokctl: %s\n", error.c_str());
        return kBadInput;
    }
    // The count shown is of the lines reported as changed, including any whose value the module or
    // editor rescaled.
    std::printf("%s written (%zu value%s changed by hand)\n", into->second.c_str(), changed.size(), changed.size() == 1 ? "" : "s");
    return kOk;
}

// Compares two stores station by station. A station found in only one store, or with different
// identification bytes, counts as one difference and its values are skipped. Otherwise each named
// value is compared by raw word and shown converted. Then every stored register that no name
// covers is compared raw.
int diffByName(Session& s, const DataStore& a, const DataStore& b)
{
    int differences = 0;
    DefinitionCache cache(*s.tables);
    for (int station = 1; station <= kStations; ++station) {
        const int i = station - 1;
        const bool inA = a.stationPresent[static_cast<std::size_t>(i)] != 0, inB = b.stationPresent[static_cast<std::size_t>(i)] != 0;
        if (!inA && !inB)
            continue;
        if (inA != inB || std::memcmp(a.record(i).identification, b.record(i).identification, sizeof a.record(i).identification)) {
            std::printf("station %d  %s\n", station, inA != inB ? (inA ? "in the first file only" : "in the second file only")
                                                                  : "another module code");
            ++differences;
            continue;
        }
        // Marks registers already compared through a name, so the raw pass does not report them
        // twice.
        std::vector<std::uint8_t> covered(kLastStoredRegister - kFirstStoredRegister + 1, 0);
        for (const NamedValue& v : namedValues(cache, a, s.tables->family(), station)) {
            covered[static_cast<std::size_t>(v.reg - kFirstStoredRegister)] = 1;
            std::uint16_t ra = 0, rb = 0;
            a.getStoredValue(station, v.reg, ra);
            b.getStoredValue(station, v.reg, rb);
            if (ra == rb)
                continue;
            ++differences;
            // The unit is taken from the second store, b.
            const std::string unit = unitOf(*s.tables, b, v);
            std::printf("station %d ch %d  %s  %s  %s -> %s%s%s\n", station, v.channel + 1, v.definition.key.c_str(),
                        utf8(v.definition.name).c_str(), shownValue(*s.tables, a, v).c_str(), shownValue(*s.tables, b, v).c_str(),
                        unit.empty() ? "" : " ", unit.c_str());
        }
        for (int reg = kFirstStoredRegister; reg <= kLastStoredRegister; ++reg) {
            if (covered[static_cast<std::size_t>(reg - kFirstStoredRegister)])
                continue;
            std::uint16_t ra = 0, rb = 0;
            a.getStoredValue(station, reg, ra);
            b.getStoredValue(station, reg, rb);
            if (ra != rb) {
                ++differences;
                std::printf("station %d  register %d  %u -> %u\n", station, reg, ra, rb);
            }
        }
    }
    if (differences == 0)
        std::printf("no differences\n");
    // Any difference gives kPartial; none gives kOk after "no differences" has been printed.
    return differences ? kPartial : kOk;
}

} // namespace ctl
