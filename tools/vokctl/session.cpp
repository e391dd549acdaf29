// What every vokctl command shares.

#include "session.h"

#include "fileutil.h"
#include "journal.h"
#include "paramfile.h"
#include "paramtree.h"
#include "textcodec.h"
#include "workfolder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <unistd.h>

using namespace vok;

namespace ctl {

namespace {

const char* kUsage = R"(usage: vokctl [options] COMMAND [ARGUMENTS]

commands:
  ports                       the serial ports of this machine (and who may use them) and
                              the devices of COM1 to COM9
  scan                        the connection check: the stations on the line and their codes
  upload FILE                 read the stations into a parameter file (the stations of
                              --stations, else those the connection check finds); an
                              upload that did not complete keeps an existing FILE unless
                              --partial is given
  download FILE               write a parameter file to its stations (or to --stations)
      --changes               only the registers the file marks as changed
      --changes-from BASE     only the registers that differ from the file BASE
      --verify                read back what was written and compare
      --no-restore-point      no restore point first (else the profile's [Downloads]
                              RestorePoints, on by default)
  sync FILE                   bring the stations to the file's state: read them, write
                              only the registers whose module value differs, as a full
                              download would leave them (--stations, --verify, and a
                              restore point as for download)
  restore [POINT]             undo a download: write back what a restore point kept (the
                              newest when none is named), verified, with a point of its own
      --list                  the restore points: time, stations, registers
      --force                 also where a module no longer holds what that download wrote
  read STATION REG [COUNT]    read registers of one station
  get SOURCE STATION[:CH] KEY one parameter by its key or name, as the grid shows it, with
                              its unit; SOURCE is a parameter file, or "line" (the station
                              read from the line of --device or --port)
  set SOURCE STATION[:CH] KEY VALUE
                              set one parameter with the value input's checks: on a file it
                              is marked changed and the channel follows offline; on the line
                              it is written through the module, which recalculates, and a
                              command is followed as the loader does
      --yes                   go ahead with a change that rescales other values (listed)
  export FILE                 the parameter file as text: one line per value (station,
                              channel, key, name, value, unit, raw, edited) and the rest of
                              each record, UTF-8, LF, in a stable order
      --format csv|json  --out TEXT (else standard output)
  import TEXT --into FILE     a parameter file from such a text (replaced whole); a value
                              changed in the text is converted and checked as set does
  write STATION REG VALUE...  write registers of one station
  info FILE                   stations, module codes and presence of a parameter file
  diff FILE-A FILE-B          the registers that differ, with parameter names
      --by-name               as parameter names, channels and shown values with units
  diff FILE --device PATH     the registers whose module value differs from the file's
  history [--limit N]         the downloads recorded in DATA/DownloadLog.csv
  check [FOLDER]              the consistency check of a language folder
  list FILE                   the parameter list of a parameter file as CSV, by default
                              DATA/ParameterOutputList.csv
      --kind N                1 Function, 2 Event, 3 Analog, 4 Analog input, 5 Analog
                              output (the communication families have one list)
      --comment TEXT          the first line (else "user comment")
      --for-print             hexadecimal values and bit patterns without the apostrophe
      --csv OUT               another file, or - for standard output
  copy-channel FILE STATION FROM FIRST LAST
                              channel FROM's parameters onto channels FIRST..LAST of the
                              station, in the file; the copied values marked as changed
  copy-station FILE FROM FIRST LAST
                              station FROM's parameters onto stations FIRST..LAST
  log                         the data trend of a group of DataTrendDefine.csv into
                              DATA/DataTrend.csv and a shared section of its own
                              (<section>-vokctl-<pid>, removed at the end), until Ctrl+C
                              or the duration ends
      --group N               the group 1-10 (1 when no --pen is given)
      --pen ST:CH:ITEM[:MIN:MAX]  a pen instead (up to 8): station, channel 1-4, the
                              item's key or name, the scale
      --cycle S  --duration S --csv FILE
      --publish               into the user's shared section, the one Trend shows;
                              refused (exit 1) while another program writes it
      --rotate on|off         split the log at midnight and at a size (on: the default)
      --rotate-mb N           the size in MB (the profile's [Trend] RotateMB, 64;
                              0: midnight only); the full file is kept as
                              DataTrend-YYYYMMDD-HHMMSS.csv by its first sample

options:
  --device PATH               the serial device, or a serial device server's port:
                              tcp://HOST:PORT (raw) or rfc2217://HOST:PORT (telnet, the
                              server takes the line settings); else COMn of the profile
  --net-first-byte MS         a remote port's extra wait for an answer's first byte
                              (else the profile's [Ports] NetFirstByteMs, 100)
  --port N                    COM port number, mapped by the profile's [Ports] section
  --baud RATE                 2400 ... 921600 (else the profile's)
  --parity none|odd|even  --databits 7|8  --stopbits 1|1.5|2
  --special                   'Z' gateway frames (command mode "special")
  --family 0|1|2              module family (0 standard line, 1 and 2 communication modules)
  --language DIR              language folder (else file/languageN of the working folder)
  --profile FILE              the application profile (else $VOK_PROFILE or ~/.config/...)
  --stations LIST             stations to work on, for example 1-4,17,20
  --json                      machine-readable output
  --quiet                     no progress bar
  --version                   the version
working folder: the current folder when it holds file/, else ~/.local/share/vok-tools
  ($XDG_DATA_HOME/vok-tools), made at the first run from the installed sample language
  folders; DATA/ (lists, logs, the download record) is there too. With --language the
  working folder is the current one.
exit status: 0 done, 1 bad arguments or input, 2 the port cannot be opened,
             3 no communication, 4 done but some stations or registers failed
)";

} // namespace

// Every usage problem ends here with exit status kBadInput (1); the header marks it [[noreturn]],
// and callers such as parseStations rely on it not coming back.
void usageError(const std::string& why)
{
    std::fprintf(stderr, "vokctl: %s (see vokctl --help)\n", why.c_str());
    std::exit(kBadInput);
}

// The whole text must convert: "12x" fails because strtol stops at the 'x' and end does not reach
// the terminator.
bool parseInt(const std::string& s, long& out, int base)
{
    // Checked first because strtol on an empty string leaves end on the terminator and would pass
    // it as 0.
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtol(s.c_str(), &end, base);
    return *end == '\0';
}

namespace {

// Each comma-separated part is one station or a range A-B: "1-4,17" gives {1,2,3,4,17}, and a
// station named twice is kept once by the set.
std::set<int> parseStations(const std::string& list)
{
    std::set<int> out;
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
        long a = 0, b = 0;
        auto dash = part.find('-');
        // A part with a dash needs a number on each side, so "3-" and "-3" fail on the empty side
        // rather than reading as an open range or a negative number.
        if (dash == std::string::npos ? !parseInt(part, a) : !(parseInt(part.substr(0, dash), a) && parseInt(part.substr(dash + 1), b)))
            usageError("--stations takes numbers and ranges such as 1-4,17");
        if (dash == std::string::npos)
            b = a;
        // A reversed range such as "4-1" is refused instead of giving no stations.
        if (a < 1 || b > 32 || a > b)
            usageError("stations are 1 to 32");
        for (long s = a; s <= b; ++s)
            out.insert(static_cast<int>(s));
    }
    return out;
}

// Options of single commands: flags, and options that take a value.
const std::set<std::string> kCommandFlags = {"--changes", "--verify", "--for-print", "--publish", "--no-restore-point",
                                             "--list", "--force", "--yes", "--by-name"};
// The word after any of these is taken as its value whatever it starts with; flags and values both
// end up in Options::extra, flags as "1".
const std::set<std::string> kCommandValues = {"--changes-from", "--kind", "--comment", "--group", "--cycle",
                                              "--duration", "--csv", "--limit", "--format", "--out", "--into", "--rotate", "--rotate-mb"};

} // namespace

// Options and positional arguments may come in any order; the positional ones keep their order in
// args, the command word first.
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // The value is consumed by advancing i, so the loop does not see it again as an argument;
        // an option at the end of the line is a usage error.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(a + " needs a value");
            return argv[++i];
        };
        long n = 0;
        // --version and --help act as soon as they are met and exit with 0, so arguments after
        // them are not checked.
        if (a == "--version") {
            std::printf("vokctl %s\n", VOK_VERSION);
            std::exit(kOk);
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(kOk);
        } else if (a == "--device") {
            o.device = value();
        } else if (a == "--net-first-byte") {
            if (!parseInt(value(), n) || n < 0 || n > 10000)
                usageError("--net-first-byte takes 0 to 10000 (milliseconds)");
            o.netFirstByteMs = static_cast<int>(n);
        } else if (a == "--port") {
            if (!parseInt(value(), n) || n < 1 || n > 9)
                usageError("--port takes 1 to 9");
            o.port = static_cast<int>(n);
        } else if (a == "--baud") {
            const std::string v = value();
            int index = -1;
            // The baud rate is kept as the index b whose baudLabel matches the text, not as the
            // rate itself.
            for (int b = 0; b < kBaudRates; ++b) {
                if (v == baudLabel(b))
                    index = b;
            }
            if (index < 0)
                usageError("--baud takes one of 2400 4800 9600 19200 38400 57600 115200 230400 460800 921600");
            o.baud = index;
        } else if (a == "--parity") {
            const std::string v = value();
            // Parity is coded 0 none, 1 odd, 2 even; -1 marks an unknown word so the check below
            // rejects it.
            o.parity = v == "none" ? 0 : v == "odd" ? 1 : v == "even" ? 2 : -1;
            if (*o.parity < 0)
                usageError("--parity takes none, odd or even");
        } else if (a == "--databits") {
            const std::string v = value();
            if (v != "7" && v != "8")
                usageError("--databits takes 7 or 8");
            // Data bits are coded 0 for 7 and 1 for 8; stop bits below use 0, 1, 2 for 1, 1.5 and
            // 2.
            o.dataBits = v == "7" ? 0 : 1;
        } else if (a == "--stopbits") {
            const std::string v = value();
            o.stopBits = v == "1" ? 0 : v == "1.5" ? 1 : v == "2" ? 2 : -1;
            if (*o.stopBits < 0)
                usageError("--stopbits takes 1, 1.5 or 2");
        } else if (a == "--special") {
            o.special = true;
        } else if (a == "--family") {
            if (!parseInt(value(), n) || n < 0 || n > 2)
                usageError("--family takes 0, 1 or 2");
            o.family = static_cast<int>(n);
        } else if (a == "--language") {
            o.language = value();
        } else if (a == "--profile") {
            o.profile = value();
        } else if (a == "--stations") {
            o.stations = parseStations(value());
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--partial") {
            o.partial = true;
        } else if (a == "--pen") {
            o.pens.push_back(value());
        } else if (kCommandFlags.count(a)) {
            o.extra[a] = "1";
        } else if (kCommandValues.count(a)) {
            o.extra[a] = value();
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            usageError("unknown option " + a);
        } else {
            o.args.push_back(a);
        }
    }
    return o;
}

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20)
            out += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// Each of the 13 words gives one character: printable ASCII is kept, any other nonzero word
// becomes '?', and zero becomes a space.
std::string codeText(const std::uint16_t (&id)[13])
{
    std::string s;
    for (std::uint16_t w : id)
        s.push_back(w >= 0x20 && w < 0x7F ? static_cast<char>(w) : (w ? '?' : ' '));
    // Trailing spaces are trimmed, so zero padding at the end vanishes, while a zero word in the
    // middle stays as a space.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The bar is drawn only when quiet is false and standard error is a terminal; the session passes
// quiet for --json as well.
CtlReporter::CtlReporter(const TextTable& texts, bool quiet) : m_texts(texts), m_bar(!quiet && ::isatty(2)) {}

void CtlReporter::message(int id, const std::string& suffix)
{
    // The bar is cleared first, so the message starts on a clean line instead of behind a
    // half-drawn bar.
    clearBar();
    std::string text = decodeText(m_texts.text(id)).toStdString();
    // An id the text table has no text for still gives a line, for example "message 42".
    if (text.empty())
        text = "message " + std::to_string(id);
    std::fprintf(stderr, "vokctl: %s%s\n", text.c_str(), suffix.c_str());
    // The id is recorded in messages, and notice records its text in notices, for commands to
    // inspect afterwards; note records nothing.
    messages.push_back(id);
}

void CtlReporter::notice(const std::string& text)
{
    clearBar();
    std::fprintf(stderr, "vokctl: %s\n", text.c_str());
    notices.push_back(text);
}

void CtlReporter::note(const std::string& text)
{
    clearBar();
    std::fprintf(stderr, "vokctl: %s\n", text.c_str());
}

void CtlReporter::progressStart(std::uint32_t total)
{
    m_total = total;
    m_count = 0;
    draw();
}

void CtlReporter::progressAdvance(int amount)
{
    m_count += amount;
    draw();
}

void CtlReporter::progressEnd()
{
    clearBar();
}

void CtlReporter::draw()
{
    if (!m_bar || m_total == 0)
        return;
    // The count can pass the total, so the percentage is capped at 100. For 30 of 120 it is 25,
    // drawn as 10 of the 40 '#'. A total of 0 is skipped above, which also avoids dividing by
    // zero.
    const int pct = static_cast<int>(std::min<long long>(100, m_count * 100LL / m_total));
    // The carriage return brings the cursor back to the start of the line, so each draw overwrites
    // the last one instead of adding a line.
    std::fprintf(stderr, "\r[%-40s] %3d%%", std::string(static_cast<std::size_t>(pct * 40 / 100), '#').c_str(), pct);
    std::fflush(stderr);
    m_drawn = true;
}

void CtlReporter::clearBar()
{
    // Sixty spaces cover the widest bar (47 characters: brackets, 40 marks, a space and "100%"),
    // and the second carriage return leaves the cursor at the line start.
    if (m_drawn)
        std::fprintf(stderr, "\r%60s\r", "");
    m_drawn = false;
}

// The order of steps matters: the profile gives the settings, the command line overrides them, and
// then texts, reporter, link, master, tables, context and transfers are made in turn, each holding
// references to members made before it.
Session::Session(Options o) : opt(std::move(o)), profile(opt.profile.empty() ? Profile::defaultPath() : opt.profile)
{
    profile.reload();
    std::vector<std::string> warnings;
    loadCommSettings(profile, settings, &warnings);
    // Only the options actually given override the profile. The test is whether the optional holds
    // a value, so a value of 0, such as --parity none or the first baud index, still overrides.
    if (opt.port)
        settings.comNo = *opt.port;
    if (!opt.device.empty())
        settings.deviceOverride = opt.device;
    if (opt.netFirstByteMs)
        settings.netFirstByteMs = *opt.netFirstByteMs;
    if (opt.extra.count("--no-restore-point"))
        settings.restorePoints = 0;
    if (opt.baud)
        settings.bps = *opt.baud;
    if (opt.parity)
        settings.parity = *opt.parity;
    if (opt.dataBits)
        settings.byteLength = *opt.dataBits;
    if (opt.stopBits)
        settings.stopBits = *opt.stopBits;
    if (opt.special)
        settings.cmdMode = 1;
    settings.online = 0;
    const int family = opt.family.value_or(0);
    // A communication family clears cmdMode after --special has set it, so --special has no effect
    // there.
    if (family != 0)
        settings.cmdMode = 0; // the communication families speak plain frames
    // Without --language the language folders come from the working folder: here when it
    // holds file/, else the user's own (made at the first start from the installed samples).
    // Paths given on the command line stay relative to where vokctl runs.
    std::string workingNote;
    if (opt.language.empty()) {
        // When no working folder can be chosen, workingDir keeps the profile's value, and the
        // error takes the place of the usual note in the notice below.
        const WorkingFolder wf = chooseWorkingFolder(".", userWorkingFolder(), installedSamples(executableFolder()), false);
        if (wf.error.empty())
            settings.workingDir = wf.path;
        workingNote = wf.error.empty() ? wf.note : wf.error;
    }
    // A --language folder is used exactly as given, so a relative path stays relative to where
    // vokctl runs.
    const std::string folder = opt.language.empty() ? languageFolderPath(settings) : opt.language;
    texts.load(folder, "");
    // The table is registered by the address of this member, and the destructor removes that same
    // address with forgetSayingTable.
    setSayingTable(&texts);
    reporter = std::make_unique<CtlReporter>(texts, opt.quiet || opt.json);
    // Said once per run: what the profile holds that cannot be used as it is, and a download
    // that a crash or kill left unfinished.
    for (const std::string& w : warnings)
        reporter->notice(w);
    if (!workingNote.empty())
        reporter->notice(workingNote);
    // The journal is read from the working folder chosen above, so an unfinished download is
    // reported for the folder this run actually uses.
    if (std::string w = DownloadJournal(settings.workingDir).pendingWarning(); !w.empty())
        reporter->notice(w);
    link = std::make_unique<Link>(settings, *reporter);
    master = std::make_unique<ModbusMaster>(*link);
    master->setModuleFamily(family);
    tables = std::make_unique<DefinitionTables>(folder, family);
    tables->loadSpecialRegisters(texts);
    tables->buildRegisterMaps();
    ctx = std::make_unique<TransferContext>(*master, store, *tables, *reporter);
    // The progress estimate counts the tree's nodes, as the loader does.
    tree::ParameterTree counter(*tables, texts, family);
    counter.build();
    ctx->nodeSlotsInUse = counter.slotsInUse();
    transfers = std::make_unique<Transfers>(*ctx);
}

// A found Identification row of the special registers is taken as the sign that the definition
// tables were loaded.
bool Session::needTables() const
{
    if (tables->specials().row(SpecialRole::Identification).found)
        return true;
    std::fprintf(stderr, "vokctl: no definition tables in %s (give --language DIR)\n", tables->folder().c_str());
    return false;
}

// A port that cannot be opened gives exit status kNoPort (2), with the link's own error text on
// standard error.
int Session::openPort()
{
    if (link->openLink() != 0) {
        std::fprintf(stderr, "vokctl: %s\n", link->lastError().c_str());
        return kNoPort;
    }
    return kOk;
}

// A negative count from loadParameterFile means the file could not be read. A size problem only
// gives a warning unless exactSize is set, and then it makes the load fail.
bool Session::loadFile(const std::string& path, DataStore& into, bool exactSize, bool keepEdited)
{
    std::string error;
    long long size = 0;
    const long long n = loadParameterFile(into, path, &error, &size, keepEdited);
    if (n < 0) {
        std::fprintf(stderr, "vokctl: %s\n", error.c_str());
        return false;
    }
    if (const std::string problem = parameterFileSizeProblem(path, size); !problem.empty()) {
        std::fprintf(stderr, "vokctl: %s%s\n", exactSize ? "" : "warning: ", problem.c_str());
        if (exactSize)
            return false;
    }
    return true;
}

// Only an extension that belongs to another family is refused, with the --family to use; an
// extension that matches no family passes.
bool Session::familyFitsFile(const std::string& path) const
{
    const std::string ext = std::filesystem::path(path).extension().string();
    const std::string want = std::string(".") + parameterFileExtension(tables->family());
    for (int f = 0; f <= 2; ++f) {
        if (ext == std::string(".") + parameterFileExtension(f) && ext != want) {
            std::fprintf(stderr, "vokctl: %s is a file of module family %d; give --family %d\n", path.c_str(), f, f);
            return false;
        }
    }
    return true;
}

// A result code in the 255 codes just below kCommWrongAddress, other than kCommWrongByteCount,
// counts as the module's own refusal and gives kPartial (4). Anything else gives kNoCommunication
// (3), printed only when ctx->lineDead is not set.
int Session::failure(int rc) const
{
    // A module that refused the request did answer: it is not a silent line.
    if (rc < kCommWrongAddress && rc > kCommWrongAddress - 256 && rc != kCommWrongByteCount) {
        std::fprintf(stderr, "vokctl: %s\n", commResultText(rc).c_str());
        return kPartial;
    }
    if (!ctx->lineDead)
        std::fprintf(stderr, "vokctl: no valid answer (%s)\n", commResultText(rc).c_str());
    return kNoCommunication;
}

// Each register gets "key name"; on the control side a definition that is not moduleWide also gets
// its channel counted from 1, so channel 0 shows as " ch1".
std::map<int, std::string> parameterNames(const Session& s, bool control)
{
    std::map<int, std::string> names;
    for (const auto& [reg, owner] : s.tables->registerOwners(control)) {
        const ParameterDefinition& d = owner.definition;
        names[reg] = d.key + " " + decodeText(d.name).toStdString()
            + (d.moduleWide || !control ? "" : " ch" + std::to_string(owner.channel + 1));
    }
    return names;
}

// The stations of the store and their codes (a file's or the line's).
void printStations(const Session& s, const char* what)
{
    // The JSON output is one object with the array under `what`, listing only stations that are
    // present, numbered from 1.
    if (s.opt.json) {
        std::printf("{\"%s\":[", what);
        bool first = true;
        for (int i = 0; i < kStations; ++i) {
            if (!s.store.stationPresent[i])
                continue;
            // The first flag puts a comma before every element except the first.
            std::printf("%s{\"station\":%d,\"code\":%s,\"model\":%d,\"incomplete\":%s}", first ? "" : ",", i + 1,
                        jsonString(codeText(s.store.record(i).identification)).c_str(), s.store.modelClass(i),
                        s.store.incomplete(i) ? "true" : "false");
            first = false;
        }
        std::printf("]}\n");
        return;
    }
    for (int i = 0; i < kStations; ++i) {
        if (s.store.stationPresent[i])
            std::printf("station %2d  %s%s\n", i + 1, codeText(s.store.record(i).identification).c_str(),
                        s.store.incomplete(i) ? " (incomplete)" : "");
    }
}

} // namespace ctl
