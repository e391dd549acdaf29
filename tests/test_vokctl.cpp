// The command-line tool against the simulated line: upload, download, and what it says
// about bad input.

#include "linefile.h"
#include "paramfile.h"
#include "simfixture.h"
#include "store.h"
#include "storeutil.h"
#include "testutil.h"
#include "trendbuffer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <csignal>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using CtlRun = vok::test::ShellRun;
using vok::test::runShell;

std::string ctlCommand(const std::string& args, const std::string& language = vok::test::kSampleLanguage)
{
    // The args are pasted unquoted into a shell line, so they split on spaces; callers quote names
    // that hold spaces themselves, as in "'set value'" or "\"Site B\"". The profile points at a
    // path that does not exist, so no settings file is read. Global options passed inside args
    // still come before the command, because args go last.
    return std::string(VOKCTL_PATH) + " --quiet --profile /nonexistent/vok.ini --language " + language + " " + args;
}

// Runs vokctl in `cwd` (the working folder whose DATA/ it uses).
CtlRun vokctl(const std::string& args, const std::string& cwd = ".",
              const std::string& language = vok::test::kSampleLanguage)
{
    // Joining with && means vokctl never runs if the cd fails. Relative file names in args resolve
    // against cwd, and so does the DATA/ folder that vokctl writes into.
    return runShell("cd " + cwd + " && " + ctlCommand(args, language));
}

// Commands that must be refused: each exits 1 saying what is wrong, and `file` stays byte for
// byte as it was.
struct Refusal {
    std::string args;
    const char* says;
};
// The file is read once before the cases and compared once after all of them. A failure therefore
// says the file changed, but not which refusal changed it.
void expectRefusals(const std::vector<Refusal>& cases, const std::string& file, const std::string& cwd = ".")
{
    const std::string before = vok::test::readFile(file);
    for (const Refusal& c : cases) {
        CtlRun r = vokctl(c.args, cwd);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
    // EXPECT_TRUE on the comparison keeps gtest from printing both whole file images on failure,
    // as EXPECT_EQ would.
    EXPECT_TRUE(vok::test::readFile(file) == before) << "a refused command leaves the file untouched";
}

// A line of a control and an event module, uploaded into base.dat of a folder of its own.
struct UploadedLine {
    // The line is declared before dir, so it is built first. The upload runs only if the line
    // started, because && short-circuits, and it writes base.dat inside dir. Callers check ready
    // before using either member.
    UploadedLine() : line(config())
    {
        ready = line.started() && vokctl(device() + "upload base.dat", dir.path()).status == 0;
    }
    // Station 1 and station 17 are on the line; the tests below address registers on both.
    static vok::sim::LineConfig config()
    {
        vok::sim::LineConfig c;
        c.stations = {{1, "VOKA112N01000"}, {17, "VOKE100N01000"}};
        return c;
    }
    // Ends with a space, so a command can be appended directly.
    std::string device() const { return "--device " + line.path() + " --baud 115200 "; }
    vok::test::SimulatedLine line;
    vok::test::TempDir dir;
    bool ready = false;
};

} // namespace

TEST(Vokctl, UploadThenDownloadAgainstTheSimulator)
{
    vok::sim::LineConfig c;
    c.stations = {{1, "VOKA112N01000"}, {17, "VOKE100N01000"}};
    vok::test::SimulatedLine line(c);
    ASSERT_TRUE(line.started()) << line.error();
    vok::test::TempDir dir;
    const std::string device = "--device " + line.path() + " --baud 115200 ";

    // The scan's JSON is matched only as a substring: station 1 must appear with its code.
    CtlRun scan = vokctl(device + "--json scan");
    EXPECT_EQ(scan.status, 0) << scan.output;
    EXPECT_NE(scan.output.find("{\"station\":1,\"code\":\"VOKA112N01000\""), std::string::npos) << scan.output;

    // The register is set before the upload, so the file captures 1234 for station 1, register
    // 41100.
    line.sim().setRegister(1, 41100, 1234);
    CtlRun up = vokctl(device + "upload " + dir.file("line.dat"));
    EXPECT_EQ(up.status, 0) << up.output;
    // The uploaded file's size is checked exactly.
    EXPECT_EQ(std::filesystem::file_size(dir.file("line.dat")), 1602304u);

    CtlRun read = vokctl(device + "read 1 41100");
    EXPECT_NE(read.output.find("1234"), std::string::npos) << read.output;
    // The register is changed to 1 so that only the download can bring back the 1234 held in the
    // file.
    line.sim().setRegister(1, 41100, 1);
    // --stations 1 limits the download to station 1, and only station 1's register is checked
    // afterwards.
    CtlRun down = vokctl(device + "download " + dir.file("line.dat") + " --stations 1");
    EXPECT_EQ(down.status, 0) << down.output;
    EXPECT_EQ(*line.sim().registerValue(1, 41100), 1234u);

    // info reads the file alone and needs no device.
    CtlRun info = vokctl("info " + dir.file("line.dat"));
    EXPECT_NE(info.output.find("station 17  VOKE100N01000"), std::string::npos) << info.output;

    line.sim().setFault(17, "silent", "", true, nullptr);
    // With station 17 silent, the upload of stations 1 and 17 ends with exit 4 and names station
    // 17 as left out.
    CtlRun partial = vokctl(device + "upload " + dir.file("again.dat") + " --stations 1,17");
    EXPECT_EQ(partial.status, 4) << partial.output;
    EXPECT_NE(partial.output.find("station 17  left out"), std::string::npos) << partial.output;

    // line.dat holds both stations and again.dat lacks station 17, so the diff exits 4 and its
    // output mentions "present".
    CtlRun diff = vokctl("diff " + dir.file("line.dat") + " " + dir.file("again.dat"));
    EXPECT_EQ(diff.status, 4);
    EXPECT_NE(diff.output.find("present"), std::string::npos) << diff.output;
}

TEST(Vokctl, SaysWhatIsWrong)
{
    vok::test::TempDir dir;
    // A file of 100 zero bytes serves both as a download that must be refused and as an info that
    // succeeds and reports its size.
    const std::string dat = dir.write("x.dat", std::string(100, '\0'));
    struct Case {
        std::string args;
        int status;
        const char* says;
    };
    // Usage and file errors exit 1, a device that is not present exits 2, and info on a readable
    // file exits 0. The station and register cases show the ranges vokctl enforces, for example
    // station 33 against 1 to 32.
    const Case cases[] = {
        {"", 1, "no command"},
        {"frobnicate", 1, "unknown command"},
        {"info " + dir.file("missing.dat"), 1, "cannot open"},
        {"--family 1 download " + dat, 1, "module family 0"},
        {"read 33 41001", 1, "a station is 1 to 32"},
        {"read 1 50000", 1, "a register is"},
        {"write 1 31001 5", 1, "only holding registers"},
        {"--baud 1234 scan", 1, "--baud takes"},
        {"--stations 0-3 scan", 1, "stations are 1 to 32"},
        {"--device /nonexistent/tty scan", 2, "is not present"},
        {"info " + dat, 0, "100 bytes"},
        {"check " + dir.path(), 1, "is missing"},
    };
    // Each case runs from ".", and its message is matched as a substring of the combined output.
    for (const Case& c : cases) {
        CtlRun r = vokctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
}

// A read says what the module answered: a refusal is the module's (exit 4, the exception
// named), silence is the line's (exit 3).
TEST(Vokctl, ReadTellsARefusalFromSilence)
{
    vok::sim::LineConfig c;
    c.stations = {{1, "VOKA112N01000"}};
    vok::test::SimulatedLine line(c);
    ASSERT_TRUE(line.started()) << line.error();
    const std::string device = "--device " + line.path() + " --baud 115200 ";
    struct Case {
        const char* fault;
        const char* argument;
        int status;
        const char* says;
    };
    // The silent case expects the empty string, which find always matches at 0, so for silence
    // only the exit status 3 is checked.
    for (const Case& k : {Case{"exception", "2", 4, "exception 2"}, Case{"silent", "", 3, ""}}) {
        // Faults are cleared before each case, so the exception fault of the first case does not
        // stay on beside the silence of the second.
        line.sim().clearFaults(1);
        line.sim().setFault(1, k.fault, k.argument, true, nullptr);
        const CtlRun r = vokctl(device + "read 1 41100");
        EXPECT_EQ(r.status, k.status) << k.fault << "\n" << r.output;
        EXPECT_NE(r.output.find(k.says), std::string::npos) << r.output;
    }
}

namespace {

// The steady clock is used, so the elapsed time is not affected by changes to the wall clock; the
// result is a double in seconds.
double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

// A commissioning engineer's bad day through vokctl: a station falling silent, the line
// killed mid-upload and mid-download, the line silenced after the identification. Each
// says what happened once, ends soon with its status, keeps the good file, and writes no
// value that was never read.
TEST(Vokctl, FaultsMidTransfer)
{
    // Each case gives a fault, the request count at which it strikes, and the exit status, message
    // and time limit vokctl must meet.
    struct Case {
        const char* name;
        const char* command; // upload or download
        std::uint64_t after; // requests answered before the fault
        std::function<void(vok::test::SimulatedLine&)> fault;
        int status;
        const char* says;
        // The upper bound, in seconds, on how long the faulted command may run.
        double within;
    };
    // Returns a closure that captures the station by value, so each case carries its own silenced
    // station.
    auto silence = [](int station) {
        return [station](vok::test::SimulatedLine& l) { l.sim().setFault(station, "silent", "", true, nullptr); };
    };
    auto kill = [](vok::test::SimulatedLine& l) { l.hangUp(); };
    // The "after" values are counts of answered requests, so each fault lands at a fixed point in
    // the transfer. The last two cases differ only in the restore point, and the message with it
    // says nothing was written.
    const Case cases[] = {
        {"station 2 silent mid-upload", "upload", 5 + 3 + 80, silence(2), 4, "No answer from station 2", 20},
        {"killed mid-upload", "upload", 5 + 3 + 30, kill, 3, "The line stopped answering", 5},
        {"silenced after identification", "upload", 5 + 3 + 2, silence(0), 3, "The line stopped answering", 8},
        {"killed mid-download", "download --no-restore-point", 3 + 20, kill, 3, "The line stopped answering", 5},
        // With its restore point, a download reads first: killed then, it has written nothing.
        {"killed while reading before the download", "download", 3 + 20, kill, 3, "Nothing was written", 5},
    };
    // Each case gets a fresh line of three stations and a fresh folder, so journals and files from
    // earlier cases cannot leak in.
    for (const Case& c : cases) {
        vok::sim::LineConfig config;
        config.stations = {{1, "VOKA112N01000"}, {2, "VOKA112N01000"}, {3, "VOKA112N01000"}};
        vok::test::SimulatedLine line(config);
        ASSERT_TRUE(line.started()) << line.error();
        vok::test::TempDir dir;
        const std::string device = "--device " + line.path() + " --baud 115200 ";
        const std::string file = dir.file("line.dat");
        // A full upload first gives the known-good file. Its bytes are kept, so the test can show
        // the faulted command leaves them alone.
        ASSERT_EQ(vokctl(device + "upload " + file, dir.path()).status, 0);
        const std::string good = vok::test::readFile(file);
        // Writes are cleared after the baseline upload, so only the faulted command's writes are
        // counted.
        line.sim().clearWrites();
        // The returned thread runs the fault once c.after requests have been answered. It captures
        // c and line by reference, and both live until the join.
        std::thread fault = line.after(c.after, [&] { c.fault(line); });
        const auto t0 = std::chrono::steady_clock::now();
        CtlRun r = vokctl(device + c.command + " " + file, dir.path());
        const double took = seconds(t0);
        // The thread is joined before any assertion and before line is destroyed at the end of the
        // iteration; a joinable std::thread destroyed would call std::terminate.
        fault.join();
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_LT(took, c.within) << c.name;
        EXPECT_EQ(vok::test::readFile(file), good) << c.name << ": the good file is kept";
        // rfind with position 0 is a starts-with test, so "download --no-restore-point" counts as
        // a download too.
        if (std::string(c.command).rfind("download", 0) == 0) {
            // The journal exists exactly when some write reached the line. In the case killed
            // while reading before the download nothing was written, so no journal may be left.
            EXPECT_EQ(std::filesystem::exists(dir.file("DATA/download-in-progress.txt")), line.sim().writes().size() > 0)
                << c.name << ": the stations not written whole stay in the journal, and only they";
        }
        // Only the first case, station 2 silent, exits 4, so only it runs the partial-upload
        // follow-up.
        if (c.status == 4) {
            // Asked for, the partial upload is written, the silent station marked; its
            // download then leaves that station out and writes nothing to it.
            line.sim().clearFaults(0);
            // The same fault is armed again at the same request count, so the --partial upload
            // meets station 2 silent at the same point.
            std::thread again = line.after(c.after, [&] { c.fault(line); });
            CtlRun partial = vokctl(device + "--partial upload " + file, dir.path());
            again.join();
            EXPECT_EQ(partial.status, 4) << partial.output;
            // The spacing "station  2" is part of the expected text of info.
            EXPECT_NE(vokctl("info " + file).output.find("station  2  VOKA112N01000 (incomplete)"), std::string::npos);
            // Station 2 answers again before the download, so leaving it out must come from the
            // file's incomplete mark and not from silence.
            line.sim().clearFaults(2);
            line.sim().clearWrites();
            CtlRun down = vokctl(device + "download " + file, dir.path());
            EXPECT_EQ(down.status, 4) << down.output;
            EXPECT_NE(down.output.find("Left out of the download: station 2"), std::string::npos) << down.output;
            for (const auto& w : line.sim().writes())
                EXPECT_NE(w.address, 2) << "never a value that was not read";
        }
    }
}

// Files and folders a transfer cannot rely on are refused before anything is sent.
TEST(Vokctl, BadFilesAndFoldersAreRefused)
{
    vok::sim::LineConfig config;
    config.stations = {{1, "VOKA112N01000"}};
    vok::test::SimulatedLine line(config);
    ASSERT_TRUE(line.started()) << line.error();
    vok::test::TempDir dir;
    const std::string device = "--device " + line.path() + " --baud 115200 ";
    const std::string good = dir.file("good.dat");
    // good.dat is a real upload of station 1; its image is used to build the empty, truncated and
    // overlong variants below.
    ASSERT_EQ(vokctl(device + "upload " + good, dir.path()).status, 0);
    const std::string image = vok::test::readFile(good);
    // A FIFO is a name on disk that is not a regular file; info must refuse it.
    ASSERT_EQ(::mkfifo(dir.file("fifo.dat").c_str(), 0600), 0);
    // The broken language folder is the sample with DownloadExclusion.csv removed and
    // FunctionList.csv replaced by a header and two rows whose keys, NOKEY and NOKEY2, are
    // unknown.
    vok::test::TempDir broken;
    std::filesystem::copy(vok::test::kSampleLanguage, broken.path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove(broken.file("DownloadExclusion.csv"));
    broken.write("FunctionList.csv", "Function,,\r\nA,B,NOKEY\r\n,,NOKEY2\r\n");
    struct Case {
        std::string args;
        std::string language;
        const char* says;
    };
    const std::string lang = vok::test::kSampleLanguage;
    // The variants are: zero bytes; the first 60000 bytes of the image; the image with 5 extra
    // bytes; a FIFO; station 5, which the file lacks; a folder as target; and a path under a
    // regular file. In the broken folder the download reports the unknown keys, not the missing
    // exclusion file, so the key check comes first.
    const Case cases[] = {
        {"download " + dir.write("empty.dat", ""), lang, "is empty"},
        {"download " + dir.write("short.dat", image.substr(0, 60000)), lang, "cut short"},
        {"download " + dir.write("long.dat", image + "extra"), lang, "more than"},
        {"info " + dir.file("fifo.dat"), lang, "not a regular file"},
        {"--stations 5 download " + good, lang, "station 5 is not in"},
        {"upload " + dir.path(), lang, "is not a regular file"},
        {"upload " + good + "/x.dat", lang, "cannot write into"},
        {"download " + good, broken.path(), "FunctionList.csv: 2 of its 2 keys are not in AddContList.csv"},
        {"upload " + dir.file("new.dat"), broken.path(), "FunctionList.csv: 2 of its 2 keys"},
    };
    for (const Case& c : cases) {
        // Writes are cleared per case, so each case's writes are checked on their own.
        line.sim().clearWrites();
        CtlRun r = vokctl(device + c.args, dir.path(), c.language);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
        // Stations are 1 to 32, so a write above 32 is not to any station.
        for (const auto& w : line.sim().writes())
            EXPECT_GT(w.address, 32) << c.args << ": only the connection check writes, to the coupling unit";
    }
    // With the lists whole but no exclusion file, a download is refused as well.
    broken.write("FunctionList.csv", vok::test::readFile(lang + "/FunctionList.csv"));
    CtlRun r = vokctl(device + "download " + good, dir.path(), broken.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("DownloadExclusion.csv is missing"), std::string::npos) << r.output;
}

// A download killed with SIGKILL leaves its record; the next run says which stations may
// hold a mix of old and new values.
TEST(Vokctl, KilledDownloadIsKnownAtTheNextStart)
{
    vok::sim::LineConfig config;
    config.stations = {{1, "VOKA112N01000"}, {2, "VOKA112N01000"}};
    vok::test::SimulatedLine line(config);
    ASSERT_TRUE(line.started()) << line.error();
    vok::test::TempDir dir;
    const std::string device = "--device " + line.path() + " --baud 115200 ";
    ASSERT_EQ(vokctl(device + "upload " + dir.file("line.dat"), dir.path()).status, 0);
    line.sim().clearWrites();
    // The child changes into dir so that line.dat and DATA/ resolve there. exec inside sh -c makes
    // the shell replace itself with vokctl, so the pid the parent kills is vokctl's own. _exit
    // with 99 or 98 marks a failed chdir or execl without running the parent's exit handlers in
    // the child.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(99);
        const std::string cmd = ctlCommand(device + "download line.dat") + " > /dev/null 2>&1";
        ::execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), nullptr);
        ::_exit(98);
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Polls until the download has made 10 writes, or 20 seconds pass, so the kill lands
    // mid-download.
    while (line.sim().writes().size() < 10 && seconds(t0) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // WIFSIGNALED shows the child died of the kill, not by finishing the download first.
    ASSERT_TRUE(WIFSIGNALED(status));
    // info, without a device, must report the unfinished download named by its stations and its
    // port.
    CtlRun next = vokctl("info line.dat", dir.path());
    EXPECT_NE(next.output.find("A download to stations 1,2 on " + line.path()), std::string::npos) << next.output;
    EXPECT_NE(next.output.find("did not finish"), std::string::npos) << next.output;
    // A download that runs to its end takes the record away.
    CtlRun again = vokctl(device + "download line.dat", dir.path());
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(vokctl("info line.dat", dir.path()).output.find("did not finish"), std::string::npos);
    // The download log holds whole lines only: the killed download wrote none.
    const std::string log = vok::test::readFile(dir.file("DATA/DownloadLog.csv"));
    // The killed run must have added nothing, not even a partial line, so the newline and comma
    // counts are those that the finished download leaves.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), ','), 28) << log;
}

// The changes of a file go alone, verified; the line compared with the file shows what was
// changed behind its back; every download is on record.
TEST(Vokctl, ChangesVerifyCompareAndHistory)
{
    UploadedLine uploaded;
    ASSERT_TRUE(uploaded.ready) << uploaded.line.error();
    vok::test::SimulatedLine& line = uploaded.line;
    const vok::test::TempDir& dir = uploaded.dir;
    const std::string device = uploaded.device();
    {
        vok::DataStore store;
        ASSERT_GT(vok::loadParameterFile(store, dir.file("base.dat")), 0);
        for (auto [station, reg, value] : {std::tuple{1, 41100, 11}, {1, 42101, 12}, {17, 40005, 13}}) {
            store.setStoredValue(station, reg, static_cast<std::uint16_t>(value));
            store.markEdited(station - 1, reg);
        }
        ASSERT_GT(vok::saveParameterFile(store, dir.file("edited.dat")), 0);
    }
    // Expands each write into the registers it covers. For example, a write at first 41100 with
    // two values adds 41100 and 41101.
    auto writtenRegisters = [&] {
        std::set<int> regs;
        for (const auto& w : line.sim().writes())
            for (std::size_t k = 0; k < w.values.size(); ++k)
                regs.insert(w.first + static_cast<int>(k));
        return regs;
    };
    // --changes uses the edit marks stored in edited.dat, and --changes-from compares it against
    // base.dat. Both must write exactly the three edited registers and report a verification.
    for (const std::string args : {"download --changes --verify edited.dat", "download --changes-from base.dat --verify edited.dat"}) {
        line.sim().clearWrites();
        CtlRun r = vokctl(device + args, dir.path());
        EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
        EXPECT_NE(r.output.find("verified: "), std::string::npos) << r.output;
        EXPECT_EQ(writtenRegisters(), (std::set<int>{41100, 42101, 40005})) << args;
    }
    EXPECT_EQ(line.sim().registerValue(1, 42101), 12);

    // A station that refuses once the identification is read: named, exit 4, never "verified";
    // a base file that marks a station incomplete leaves it out.
    {
        // (Without a restore point, whose read would meet the refusal first.)
        std::thread refuse = line.after(2, [&] { line.sim().setFault(17, "exception", "4", true, nullptr); });
        CtlRun r = vokctl(device + "download --changes --verify --no-restore-point edited.dat", dir.path());
        refuse.join();
        // The fault is cleared only after the join, so the thread cannot set it again afterwards.
        line.sim().clearFaults(17);
        EXPECT_EQ(r.status, 4) << r.output;
        // Station 17's one edited register is 40005, hence "1 register not written".
        EXPECT_NE(r.output.find("1 register not written (stations 17)"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("verified: "), std::string::npos) << r.output;
        vok::DataStore store;
        ASSERT_GT(vok::loadParameterFile(store, dir.file("base.dat")), 0);
        // setIncomplete takes the zero-based index, so 16 marks station 17. A base file marked
        // this way must leave station 17 out of the changes download.
        store.setIncomplete(16, true);
        ASSERT_GT(vok::saveParameterFile(store, dir.file("partbase.dat")), 0);
        line.sim().clearWrites();
        CtlRun part = vokctl(device + "download --changes-from partbase.dat edited.dat", dir.path());
        EXPECT_EQ(part.status, 4) << part.output;
        EXPECT_NE(part.output.find("station 17  left out"), std::string::npos) << part.output;
        // Only station 1's two edited registers reach the line.
        EXPECT_EQ(writtenRegisters(), (std::set<int>{41100, 42101}));
    }

    line.sim().setRegister(1, 41100, 9); // behind the file's back
    // Given a device and one file, diff compares the line with the file. The module's 9 against
    // the file's 11 gives exit 4.
    CtlRun diff = vokctl(device + "diff edited.dat", dir.path());
    EXPECT_EQ(diff.status, 4) << diff.output;
    EXPECT_NE(diff.output.find("station  1  41100"), std::string::npos) << diff.output;
    EXPECT_NE(diff.output.find("PC    11  module     9"), std::string::npos) << diff.output;

    // history reads the records in the working folder and needs no device.
    CtlRun history = vokctl("history", dir.path());
    EXPECT_EQ(history.status, 0);
    // The heading, four downloads, and first the journal's word on station 17 left unwritten.
    EXPECT_EQ(std::count(history.output.begin(), history.output.end(), '\n'), 6) << history.output;
    EXPECT_EQ(history.output.rfind("vokctl: A download to station 17", 0), 0u) << history.output;
    // The record names the kind, the stations, the file, a count of 3 and "confirmed".
    EXPECT_NE(history.output.find(",changes,1 17," + dir.file("edited.dat") + ",3,confirmed "), std::string::npos)
        << history.output;
}

// The coupling unit answers the connection check, the stations behind it nothing: the upload
// ends after two silent stations (exit 3) and writes no file; a file already there stays.
TEST(Vokctl, SilentLineBehindAnAnsweringCouplingUnit)
{
    // Both settings of z run the same checks; z is passed to the simulator and adds --special to
    // the command line.
    for (bool z : {false, true}) {
        vok::sim::LineConfig config;
        // All 32 stations are defined, stations 1 to 16 with one code and 17 to 32 with the other.
        for (int st = 1; st <= 32; ++st)
            config.stations[st] = st <= 16 ? "VOKA112N01000" : "VOKE100N01000";
        std::string error;
        ASSERT_TRUE(vok::sim::applyFault(config.faults[0], "silent", "", true, &error)) << error;
        vok::test::SimulatedLine line(config, vok::test::SimulatedLine::fastTiming(), z);
        ASSERT_TRUE(line.started()) << line.error();
        vok::test::TempDir dir;
        const std::string device = "--device " + line.path() + " --baud 115200 " + (z ? "--special " : "");
        // A fresh name must not be created when the upload fails.
        CtlRun fresh = vokctl(device + "upload new.dat", dir.path());
        EXPECT_EQ(fresh.status, 3) << fresh.output;
        EXPECT_NE(fresh.output.find("The line stopped answering"), std::string::npos) << fresh.output;
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.dat"))) << (z ? "z" : "plain");
        // An existing file with other content must survive a failed upload into it unchanged.
        dir.write("old.dat", "kept");
        EXPECT_EQ(vokctl(device + "upload old.dat", dir.path()).status, 3);
        EXPECT_EQ(vok::test::readFile(dir.file("old.dat")), "kept");
    }
}

// Logging without a window: the loader's file format; Ctrl+C ends it within a second and
// leaves the file whole.
TEST(Vokctl, LogsATrendGroupUntilInterrupted)
{
    vok::sim::LineConfig config;
    config.stations = {{1, "VOKA112N01000"}, {2, "VOKA112N01000"}, {3, "VOKA112N01000"}, {4, "VOKA112N01000"}};
    vok::test::SimulatedLine line(config);
    ASSERT_TRUE(line.started()) << line.error();
    vok::test::TempDir dir;
    const std::string device = "--device " + line.path() + " --baud 115200 ";
    // Group 1 is logged for 3 seconds into DATA/DataTrend.csv in the test folder.
    CtlRun r = vokctl(device + "log --group 1 --duration 3", dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string csv = vok::test::readFile(dir.file("DATA/DataTrend.csv"));
    std::vector<std::string> lines;
    // The text is split on CRLF; a tail without CRLF is not collected, so only complete lines are
    // checked.
    for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(csv.substr(at, end - at));
    // At least five lines are needed: the headers and at least two data rows. lines[2], the third
    // header, is not checked.
    ASSERT_GE(lines.size(), 5u) << csv;
    EXPECT_EQ(lines[0], "Station-(Channel),1-(1),1-(2),1-(3),1-(4),2-(1),2-(2),2-(3),2-(4),");
    EXPECT_EQ(lines[1], "Item,Process value,Process value,Process value,Process value,Process value,Process value,"
                        "Process value,Process value,");
    // Data rows start at index 3. Each has 9 commas, one after each of 9 fields, for the 8
    // channels shown in the header plus one more, and its fifth character is '/'.
    for (std::size_t i = 3; i < lines.size(); ++i) {
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 9) << lines[i];
        EXPECT_EQ(lines[i].substr(4, 1), "/") << lines[i];
    }

    // Interrupted: ends within a second, every line whole.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(99);
        ::execl("/bin/sh", "sh", "-c", ("exec " + ctlCommand(device + "log --group 2 --cycle 60") + " > /dev/null 2>&1").c_str(),
                nullptr);
        ::_exit(98);
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Polls up to 10 seconds for "Furnace" to appear in the file, which the test uses as the sign
    // that the second run has written its headers.
    while (vok::test::readFile(dir.file("DATA/DataTrend.csv")).find("Furnace") == std::string::npos && seconds(t0) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The further 1.5 seconds let the first cycle be written. With --cycle 60 no second row comes
    // before the interrupt, which the count of 4 lines below relies on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(child, SIGINT);
    const auto t1 = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(child, &status, 0);
    // The time is measured from the signal, not from the start of the run.
    EXPECT_LT(seconds(t1), 1.0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string after = vok::test::readFile(dir.file("DATA/DataTrend.csv"));
    EXPECT_TRUE(after.ends_with("\r\n"));
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 4) << "three headers and the first cycle:\n" << after;
    // The first run's log was kept under the time of its first sample, not deleted.
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("DATA"))) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("DataTrend-") && vok::test::readFile(e.path().string()) == csv)
            ++kept;
    }
    EXPECT_EQ(kept, 1);
}

// What vokctl log ends with says how the run went: every value read, some, none, no port,
// a log that cannot be written, a shared section cut short while logging.
TEST(Vokctl, LogExitSaysHowTheRunWent)
{
    vok::sim::LineConfig config;
    config.stations = {{1, "VOKA112N01000"}};
    vok::test::SimulatedLine line(config);
    ASSERT_TRUE(line.started()) << line.error();
    const std::string device = "--device " + line.path() + " --baud 115200 ";
    // The section name carries the test's pid, so concurrent test processes use separate
    // shared-memory names.
    const std::string section = "/voktest-ctl-" + std::to_string(::getpid());
    struct Case {
        const char* name;
        std::string args;
        int status;
        const char* says;
    };
    // Station 5 is not on the line, so its pen always fails: with station 1 as well the result is
    // partial (exit 4), alone it reads nothing (exit 3). The "no port" case expects "", which
    // always matches, so only its exit 2 is checked.
    const Case cases[] = {
        {"all read", device + "log --pen 1:1:SV --duration 2", 0, "values read, 0 not"},
        {"some failed", device + "log --pen 1:1:SV --pen 5:1:SV --duration 2", 4, "not"},
        {"nothing read", device + "log --pen 5:1:SV --duration 2", 3, "0 values read"},
        {"no port", "--device /nonexistent/tty log --pen 1:1:SV --duration 2", 2, ""},
        {"log not writable", device + "log --pen 1:1:SV --duration 2 --csv /nonexistent/folder/log.csv", 1, "/nonexistent/folder/log.csv"},
    };
    for (const Case& c : cases) {
        vok::test::TempDir dir;
        // VOK_TREND_SECTION is set only in the environment of this one vokctl run.
        CtlRun r = runShell("cd " + dir.path() + " && VOK_TREND_SECTION=" + section + " " + ctlCommand(c.args));
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << "\n" << r.output;
    }

    // The section cut short by another program while logging: exit 1, the section named.
    vok::test::TempDir dir;
    // After 1.5 seconds of the 4-second run the thread truncates the section to zero length. If
    // shm_open fails, nothing is done; the ftruncate result is kept only to silence the
    // unused-result warning.
    std::thread cut([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const int fd = ::shm_open(section.c_str(), O_RDWR, 0600);
        if (fd >= 0) {
            [[maybe_unused]] int rc = ::ftruncate(fd, 0);
            ::close(fd);
        }
    });
    CtlRun r = runShell("cd " + dir.path() + " && VOK_TREND_SECTION=" + section + " "
                        + ctlCommand(device + "log --publish --pen 1:1:SV --duration 4"));
    cut.join();
    ::shm_unlink(section.c_str());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(section), std::string::npos) << r.output;
    EXPECT_GE(std::count(r.output.begin(), r.output.end(), '\n'), 2);
}

// vokctl log writes a section of its own, gone when it ends, and the user's (the one Trend
// shows) only with --publish and only while no other program writes it.
TEST(Vokctl, LogPublishesOnlyWhenAskedAndAlone)
{
    vok::sim::LineConfig config;
    config.stations = {{1, "VOKA112N01000"}};
    vok::test::SimulatedLine line(config);
    ASSERT_TRUE(line.started()) << line.error();
    const std::string section = "/voktest-ctlpub-" + std::to_string(::getpid());
    // The test opens the user's section itself and puts a marker in groupName, so any write by
    // vokctl to that section shows as a changed name.
    vok::TrendSection users;
    ASSERT_TRUE(users.open(nullptr, section));
    std::strcpy(users.buffer()->groupName, "the loader's");
    // Each run gets a fresh folder, and only the options before the pen differ between runs.
    auto run = [&](const std::string& options) {
        vok::test::TempDir dir;
        return runShell("cd " + dir.path() + " && VOK_TREND_SECTION=" + section + " "
                        + ctlCommand("--device " + line.path() + " --baud 115200 log " + options + " --pen 1:1:SV --duration 2"));
    };
    // POSIX shared memory appears on Linux under /dev/shm without the leading slash. vokctl's own
    // sections are named after the user's section followed by "-vokctl-".
    auto leftovers = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
            n += e.path().filename().string().starts_with(section.substr(1) + "-vokctl-") ? 1 : 0;
        return n;
    };

    CtlRun r = run("");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(section + "-vokctl-"), std::string::npos) << "its own section is named:\n" << r.output;
    EXPECT_STREQ(users.buffer()->groupName, "the loader's") << "the user's section is not touched";
    EXPECT_EQ(leftovers(), 0) << "its own section is removed at the end";

    // Another program writes the user's section: --publish is refused before anything is logged.
    ASSERT_TRUE(users.claimWriter());
    r = run("--publish");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("another program writes the shared trend section " + section), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("cycles logged"), std::string::npos) << r.output;
    EXPECT_STREQ(users.buffer()->groupName, "the loader's");

    users.releaseWriter();
    // With the claim released, the same command publishes, and vokctl's group name replaces the
    // marker.
    r = run("--publish");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_STREQ(users.buffer()->groupName, "vokctl") << "published into the user's section";
    EXPECT_TRUE(std::filesystem::exists("/dev/shm" + section)) << "the user's section stays for Trend";
    users.release(true);
}

// The parameter list of a file without a window: the kind, the comment, the two outputs.
TEST(Vokctl, ListsTheParametersOfAFile)
{
    vok::test::TempDir dir;
    vok::DataStore store;
    // Station 1 and station 18 are of different kinds; --kind 2 below lists only station 18.
    vok::test::defineStation(store, 1, "VOKA112N01000");
    vok::test::defineStation(store, 18, "VOKE100N01000");
    store.setStoredValue(18, 40101, 5);
    const std::string file = dir.file("site.dat");
    ASSERT_GT(vok::saveParameterFile(store, file), 0);

    // "--csv -" sends the list to standard output. It starts with the comment, an empty line and
    // the column heading, which names station 18 alone.
    CtlRun events = vokctl("list " + file + " --kind 2 --comment \"Site B\" --csv -", dir.path());
    EXPECT_EQ(events.status, 0) << events.output;
    EXPECT_EQ(events.output.rfind("Site B,\r\n,\r\n[1],[2],[3],18,unit,\r\n", 0), 0u) << events.output.substr(0, 300);

    // Without --csv the list goes to DATA/ParameterOutputList.csv, with the comment "user comment"
    // and station 1's four channels as columns.
    CtlRun function = vokctl("list " + file, dir.path());
    EXPECT_EQ(function.status, 0) << function.output;
    const std::string shown = vok::test::readFile(dir.file("DATA/ParameterOutputList.csv"));
    EXPECT_EQ(shown.rfind("user comment,\r\n,\r\n[1],[2],[3],1 - (1),1 - (2),1 - (3),1 - (4),unit,\r\n", 0), 0u);
    // The list for the screen holds a value written with a leading apostrophe; the --for-print
    // output has no ",'" anywhere.
    EXPECT_NE(shown.find(",'0000,"), std::string::npos);
    ASSERT_EQ(vokctl("list " + file + " --for-print --csv " + dir.file("print.csv"), dir.path()).status, 0);
    EXPECT_EQ(vok::test::readFile(dir.file("print.csv")).find(",'"), std::string::npos);

    CtlRun bad = vokctl("list " + file + " --kind 9", dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("--kind takes 1 to 5"), std::string::npos) << bad.output;

    // A main list with other line ends gives no list without rows: it is refused.
    for (const char* end : {"\n", "\r"}) {
        vok::test::TempDir folder;
        std::filesystem::copy(vok::test::kSampleLanguage, folder.path(), std::filesystem::copy_options::recursive);
        std::string text = vok::test::readFile(folder.file("FunctionList.csv"));
        for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;)
            text.replace(at, 2, end);
        folder.write("FunctionList.csv", text);
        const std::filesystem::path out = dir.file("refused.csv");
        CtlRun refused = vokctl("list " + file + " --csv " + out.string(), dir.path(), folder.path());
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_NE(refused.output.find(std::string(end) == "\n" ? "LF alone" : "CR alone"), std::string::npos) << refused.output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Copies in a parameter file: the values and their changed marks land in the file; a
// refused copy leaves the file as it was.
TEST(Vokctl, CopiesChannelsAndStationsInAFile)
{
    vok::test::TempDir dir;
    vok::DataStore store;
    vok::test::defineStation(store, 1, "VOKA112N01000");
    vok::test::defineStation(store, 2, "VOKB200N01R00");
    vok::test::defineStation(store, 3, "VOKV100N01000");
    // The single value set is 555 at station 1, register 41011, and the copies below spread it.
    store.setStoredValue(1, 41011, 555);
    const std::string file = dir.file("line.dat");
    ASSERT_GT(vok::saveParameterFile(store, file), 0);

    // The channel copy runs before the station copy, so station 2 receives the copied channels
    // too. The test then finds 555 at 44011 on station 1 and at 41011 and 43011 on station 2, each
    // marked changed.
    CtlRun channel = vokctl("copy-channel " + file + " 1 1 2 4", dir.path());
    EXPECT_EQ(channel.status, 0) << channel.output;
    CtlRun station = vokctl("copy-station " + file + " 1 2 2", dir.path());
    EXPECT_EQ(station.status, 0) << station.output;
    vok::DataStore after;
    ASSERT_GT(vok::loadParameterFile(after, file, nullptr, nullptr, true), 0);
    std::uint16_t v = 0;
    for (auto [st, reg] : {std::pair{1, 44011}, std::pair{2, 41011}, std::pair{2, 43011}}) {
        after.getStoredValue(st, reg, v);
        EXPECT_EQ(v, 555) << st << " " << reg;
        EXPECT_TRUE(after.isEdited(st - 1, reg)) << st << " " << reg;
    }
    // Station 3 has a different code from station 1; 1 1 4 2 gives a range outside what is
    // allowed; station 17 is not in this file of three stations, as are station 5 and the others
    // not defined.
    expectRefusals({
                       {"copy-station " + file + " 1 3 3", "not possible for these modules"},
                       {"copy-channel " + file + " 1 1 4 2", "outside the allowed range"},
                       {"copy-station " + file + " 1 17 17", "all control"},
                       {"copy-channel " + file + " 5 1 1 4", "not in"},
                   },
                   file, dir.path());
}

// Without --language vokctl works in the working folder: where it runs when that holds file/,
// else the user's own, made at the first run from the samples beside the program.
TEST(Vokctl, MakesItsWorkingFolderAndListsPorts)
{
    vok::test::TempDir dir;
    std::filesystem::create_directories(dir.file("elsewhere"));
    // Each run starts from a folder without file/ and has no --language, with XDG_DATA_HOME
    // pointing into the test folder, so the working folder is made there.
    auto run = [&](const std::string& args) {
        return runShell("cd " + dir.file("elsewhere") + " && XDG_DATA_HOME=" + dir.file("xdg") + " " + VOKCTL_PATH
                        + " --profile /nonexistent/vok.ini " + args);
    };
    // The folder is expected at vok-tools under XDG_DATA_HOME.
    const std::string folder = dir.file("xdg/vok-tools");
    CtlRun first = run("check");
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("Working folder " + folder + " made"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find(folder + "/file/language1: consistent"), std::string::npos) << first.output;
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/DATA"));
    // A second run finds the folder and must not say "made" again.
    CtlRun again = run("check");
    EXPECT_EQ(again.output.find("made"), std::string::npos) << "said once\n" << again.output;

    CtlRun ports = run("--json ports");
    EXPECT_EQ(ports.status, 0) << ports.output;
    EXPECT_EQ(ports.output.rfind("{\"ports\":[", 0), 0u) << ports.output;
    // The JSON lists COM1 mapped to /dev/ttyUSB0.
    EXPECT_NE(ports.output.find("\"COM1\":\"/dev/ttyUSB0\""), std::string::npos) << ports.output;
}

// Synchronise, then undo it and undo the undo, through vokctl; a restore whose modules
// changed since is refused without --force.
TEST(Vokctl, SyncRestoreAndTheirPoints)
{
    UploadedLine uploaded;
    ASSERT_TRUE(uploaded.ready) << uploaded.line.error();
    vok::test::SimulatedLine& line = uploaded.line;
    const vok::test::TempDir& dir = uploaded.dir;
    const std::string device = uploaded.device();
    // The three registers are changed on the line behind the file's back; the map keeps the values
    // they had, which base.dat holds.
    const std::vector<std::tuple<int, int, std::uint16_t>> behind = {{1, 41100, 901}, {1, 42101, 902}, {17, 40005, 3}};
    std::map<std::pair<int, int>, std::uint16_t> file;
    for (auto [station, reg, v] : behind) {
        file[{station, reg}] = *line.sim().registerValue(station, reg);
        line.sim().setRegister(station, reg, v);
    }
    line.sim().clearWrites();
    CtlRun sync = vokctl(device + "sync base.dat --verify", dir.path());
    EXPECT_EQ(sync.status, 0) << sync.output;
    EXPECT_NE(sync.output.find("3 registers written"), std::string::npos) << sync.output;
    EXPECT_NE(sync.output.find("verified: "), std::string::npos) << sync.output;
    EXPECT_NE(sync.output.find("restore point: "), std::string::npos) << sync.output;
    // Only the three registers that differed are written, one write each.
    EXPECT_EQ(line.sim().writes().size(), 3u) << "only what differed";
    for (auto [station, reg, v] : behind)
        EXPECT_EQ(*line.sim().registerValue(station, reg), (file[{station, reg}])) << reg;

    CtlRun list = vokctl("restore --list", dir.path());
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("stations 1 17  3 registers"), std::string::npos) << list.output;
    // restore without a name undoes the newest point, the one sync kept, bringing back the values
    // set behind the file.
    CtlRun undo = vokctl(device + "restore", dir.path());
    EXPECT_EQ(undo.status, 0) << undo.output;
    EXPECT_NE(undo.output.find("verified: "), std::string::npos) << undo.output;
    for (auto [station, reg, v] : behind)
        EXPECT_EQ(*line.sim().registerValue(station, reg), v) << "back as it was: " << reg;

    // The undo kept a point of its own: undoing it brings the file's values again, unless a
    // module changed since.
    line.sim().setRegister(1, 41100, 555);
    CtlRun refused = vokctl(device + "restore --no-restore-point", dir.path());
    EXPECT_EQ(refused.status, 4) << refused.output;
    EXPECT_NE(refused.output.find("nothing was written"), std::string::npos) << refused.output;
    EXPECT_EQ(*line.sim().registerValue(1, 42101), 902);
    // --force overrides the changed-module check, bringing back the file's values for all three
    // registers.
    CtlRun forced = vokctl(device + "restore --force --no-restore-point", dir.path());
    EXPECT_EQ(forced.status, 0) << forced.output;
    for (auto [station, reg, v] : behind)
        EXPECT_EQ(*line.sim().registerValue(station, reg), (file[{station, reg}])) << reg;
    const std::string points = vokctl("restore --list", dir.path()).output;
    // Neither later restore kept a point, so the list has as many lines as after the first
    // restore.
    EXPECT_EQ(std::count(points.begin(), points.end(), '\n'), 2) << "--no-restore-point kept none\n" << points;
    const std::string history = vokctl("history", dir.path()).output;
    EXPECT_NE(history.find(",sync,"), std::string::npos) << history;
    EXPECT_NE(history.find(",restore,"), std::string::npos) << history;
}

// A parameter by key or name, on a file and on the line: shown with its unit, set with the
// value input's checks, refused with the reason (nothing written), a rescale only with --yes.
TEST(Vokctl, ParametersByName)
{
    UploadedLine uploaded;
    ASSERT_TRUE(uploaded.ready) << uploaded.line.error();
    vok::test::SimulatedLine& line = uploaded.line;
    const vok::test::TempDir& dir = uploaded.dir;
    const std::string device = uploaded.device();
    const std::string file = dir.file("base.dat");

    // The parameter is addressed as station:channel followed by a key.
    CtlRun byKey = vokctl("get " + file + " 1:2 SV");
    EXPECT_EQ(byKey.status, 0) << byKey.output;
    // The name is quoted for the shell and differs in case from "Set value", yet gives output
    // identical to the key.
    CtlRun byName = vokctl("get " + file + " 1:2 'set value'");
    EXPECT_EQ(byName.output, byKey.output);
    EXPECT_NE(byKey.output.find("station 1 ch 2  SV  Set value  "), std::string::npos) << byKey.output;

    expectRefusals({
                       {"get " + file + " 1:1 SVV", "the nearest: SV (Set value)"},
                       {"get " + file + " 5:1 SV", "station 5 is not present"},
                       {"get " + file + " 17:2 SV", "no channels to name"},
                       {"set " + file + " 1:1 SV abc", "\"abc\" is not a number"},
                       {"set " + file + " 1:1 SV 12,5", "point"},
                       {"set " + file + " 1:1 SV 3000.0", "outside the limits of SV"},
                       {"set " + file + " 1:1 PV 10", "cannot be changed"},
                   },
                   file);

    // The value is echoed as the text "120.5" in the JSON.
    CtlRun set = vokctl("--json set " + file + " 1:2 SV 120.5");
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_NE(set.output.find("\"value\":\"120.5\""), std::string::npos) << set.output;
    vok::DataStore after;
    ASSERT_GT(vok::loadParameterFile(after, file, nullptr, nullptr, true), 0);
    // isEdited takes the zero-based station, so 0 is station 1; 42011 is the register the test
    // checks for channel 2's SV.
    EXPECT_TRUE(after.isEdited(0, 42011)) << "marked edited, as a typed value is";

    // A decimal point change rescales the channel: listed, and done only with --yes.
    const std::string unchanged = vok::test::readFile(file);
    // Changing DP rescales the channel, so without --yes the command exits 1, lists what would
    // change and leaves the file byte for byte.
    CtlRun held = vokctl("set " + file + " 1:1 DP 0");
    EXPECT_EQ(held.status, 1) << held.output;
    EXPECT_NE(held.output.find("give --yes"), std::string::npos) << held.output;
    EXPECT_TRUE(vok::test::readFile(file) == unchanged);
    CtlRun yes = vokctl("set " + file + " 1:1 DP 0 --yes");
    EXPECT_EQ(yes.status, 0) << yes.output;
    EXPECT_NE(yes.output.find("change with it"), std::string::npos) << yes.output;

    // On the line: through the module, confirmed by the simulator.
    CtlRun online = vokctl(device + "set line 1:3 SV 55.5");
    EXPECT_EQ(online.status, 0) << online.output;
    // 55.5 lands as the raw 555, one decimal place scaled away.
    EXPECT_EQ(line.sim().registerValue(1, 43011), 555);
    CtlRun read = vokctl(device + "get line 1:3 SV");
    EXPECT_NE(read.output.find("55.5"), std::string::npos) << read.output;
}

// Export and import give back the same file byte for byte, on both sample folders and both
// encodings, and on the full line; a value changed in the text is the one difference by name;
// a bad line is named and nothing is written.
TEST(Vokctl, ExportImportRoundTripAndDiffByName)
{
    struct Case {
        const char* lineFile;
        const char* language;
    };
    // Both sample language folders round-trip the demo line, and the full line round-trips with
    // language1; only demo with language1 goes on to the edit and bad-line checks.
    for (const Case& c : {Case{"demo", "language1"}, Case{"demo", "language2"}, Case{"full", "language1"}}) {
        SCOPED_TRACE(std::string(c.lineFile) + " " + c.language);
        vok::sim::LineDescription description;
        std::string error;
        ASSERT_TRUE(vok::sim::loadLineFile(VOK_SOURCE_DIR "/sample/lines/" + std::string(c.lineFile) + ".line", description, &error))
            << error;
        const std::string language = VOK_SOURCE_DIR "/sample/file/" + std::string(c.language);
        // The simulator is given the same language folder as vokctl, so both use the same lists.
        description.config.languageFolder = language;
        vok::test::SimulatedLine line(description.config);
        ASSERT_TRUE(line.started()) << line.error();
        vok::test::TempDir dir;
        auto ctl = [&](const std::string& args) { return vokctl(args, dir.path(), language); };
        ASSERT_EQ(ctl("--device " + line.path() + " --baud 115200 upload line.dat").status, 0);
        CtlRun out = ctl("export line.dat --out line.csv");
        ASSERT_EQ(out.status, 0) << out.output;
        CtlRun in = ctl("import line.csv --into again.dat");
        ASSERT_EQ(in.status, 0) << in.output;
        EXPECT_TRUE(vok::test::readFile(dir.file("line.dat")) == vok::test::readFile(dir.file("again.dat")))
            << "export then import is the same file";
        if (std::string(c.lineFile) != "demo" || std::string(c.language) != "language1")
            continue;

        // One value edited in the text, as in an editor.
        std::string text = vok::test::readFile(dir.file("line.csv"));
        // The leading newline anchors the match to the start of a row, so a field elsewhere that
        // happened to hold the same text cannot match.
        const std::string row = "\n1,2,SV,Set value,";
        const std::size_t at = text.find(row);
        ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
        // The value field runs from the end of the prefix to the next comma. For example, the
        // prefix is followed by the old value and a comma; the value is swapped for "123.4".
        const std::size_t value = at + row.size(), end = text.find(',', value);
        text.replace(value, end - value, "123.4");
        dir.write("edited.csv", text);
        CtlRun edited = ctl("import edited.csv --into edited.dat");
        EXPECT_EQ(edited.status, 0) << edited.output;
        CtlRun diff = ctl("diff line.dat edited.dat --by-name");
        EXPECT_EQ(diff.status, 4) << diff.output;
        // Exactly one line of diff output: the edited value alone.
        EXPECT_EQ(std::count(diff.output.begin(), diff.output.end(), '\n'), 1) << diff.output;
        EXPECT_NE(diff.output.find("station 1 ch 2  SV  Set value  "), std::string::npos) << diff.output;
        EXPECT_NE(diff.output.find("-> 123.4"), std::string::npos) << diff.output;

        // Lines it cannot take: each named by its number, nothing written.
        const std::string good = vok::test::readFile(dir.file("line.csv"));
        // second and third are the offsets at which the second and third lines start, so a row can
        // be inserted at a known line number.
        const std::size_t second = good.find('\n') + 1, third = good.find('\n', second) + 1;
        struct Bad {
            std::string text;
            const char* says;
        };
        const Bad bads[] = {
            {good.substr(0, second) + "1,1,SV,x\n" + good.substr(second), "line 2: not eight fields"},
            {good + good.substr(second, third - second), "again (first at line 2)"},
            {good.substr(0, third) + "1,1,NOSUCH,,1,,1,0\n" + good.substr(third), "line 3: station 1 has no parameter \"NOSUCH\""},
            {std::string("station,channel,key,name,value,unit,raw,edited\n1,1,SV,\x90\xdd\x92\xe8,1,,1,0\n"), "not UTF-8"},
        };
        for (const Bad& b : bads) {
            dir.write("bad.csv", b.text);
            CtlRun r = ctl("import bad.csv --into bad.dat");
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find(b.says), std::string::npos) << r.output;
            // bad.dat is never created by a refused import, so checking that it does not exist
            // covers every case in turn.
            EXPECT_FALSE(std::filesystem::exists(dir.file("bad.dat")));
        }
    }
}
