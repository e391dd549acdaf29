// Long trend logs: generates logs of 1 and 5 million lines (and 50 million with --large) in a
// temporary folder, then opens each in the real Trend (off screen) and prints how long it took
// until the window was idle and the peak resident memory of the process, with the index's own
// size; and the time of a report of the whole log.
//
//   bench_trend_logs [--large] [--lines N]

#include "trendindex.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so each child inherits the environment main sets before the first spawn:
// off-screen Qt, the private runtime folder and HOME.
extern char** environ;

namespace {

// Eight pens at 1 s as the logger writes them, written in big pieces.
bool generate(const std::string& path, long lines)
{
    // Binary mode keeps the explicit CR LF line ends byte for byte.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Three header lines (channel, item, unit), each with eight columns and a trailing comma, as
    // the data lines have.
    std::fputs("Station-(Channel),1-(1),1-(2),1-(3),1-(4),2-(1),2-(2),2-(3),2-(4),\r\n"
               "Item,PV,SV,OUT,PV,PV,SV,OUT,PV,\r\nUnit,degC,degC,%,degC,degC,degC,%,degC,\r\n",
               f);
    trendplot::Seconds t = 0;
    // The log starts at midnight, and t then advances one second per line.
    trendplot::parseStamp("2026/10/01 00:00:00", t);
    std::string buf;
    // Flushing once the buffer passes (1 << 22) - 200 bytes means a line of at most 159 characters
    // never pushes it past the reserved 4 MiB, so it never reallocates.
    buf.reserve(1 << 22);
    // A fixed seed for this linear congruential generator makes every run write the same file.
    unsigned x = 12345;
    char line[160];
    std::string stamp = trendplot::formatStamp(t);
    for (long i = 0; i < lines; ++i, ++t) {
        // The date's text changes once a day; the time's every line.
        if (i % 86400 == 0)
            stamp = trendplot::formatStamp(t);
        // Second of the day, kept non-negative even if t were negative: a remainder of -5 becomes
        // 86395.
        const long s = (t % 86400 + 86400) % 86400;
        x = x * 1103515245u + 12345u;
        // (x >> 16) % 21 is 0 to 20, so the noise is -10 to +10.
        const int noise = static_cast<int>((x >> 16) % 21) - 10;
        const int spike = i % 1000003 == 77 ? 3000 : 0;
        // Values are held in tenths and printed as whole and tenth parts: noise -3 gives 997,
        // printed as 99.7.
        const int n = std::snprintf(line, sizeof line, "%.10s %02ld:%02ld:%02ld,%d.%d,120.0,%d.%d,%d.%d,%d.%d,80.0,%d.%d,%d.%d,\r\n",
                                    stamp.c_str(), s / 3600, s / 60 % 60, s % 60, (1000 + noise + spike) / 10,
                                    std::abs((1000 + noise + spike) % 10), static_cast<int>(i % 1000) / 10,
                                    static_cast<int>(i % 10), 99, static_cast<int>(x % 10), 100 + noise / 3,
                                    std::abs(noise % 10), static_cast<int>((x >> 8) % 100), static_cast<int>((x >> 4) % 10),
                                    101 + noise / 5, std::abs(noise % 10));
        buf.append(line, static_cast<std::size_t>(n));
        if (buf.size() > (1u << 22) - 200) {
            if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size())
                return std::fclose(f), false;
            buf.clear();
        }
    }
    // The final partial buffer is written, and a failed close also fails the generation.
    const bool ok = std::fwrite(buf.data(), 1, buf.size(), f) == buf.size();
    return std::fclose(f) == 0 && ok;
}

// A status of -1 means the spawn failed or the child did not exit normally.
struct Run {
    int status = -1;
    double seconds = 0;
    long peakKb = 0;
    std::string out;
};

// The program with its arguments, its peak resident memory from the kernel's account.
Run run(const std::vector<std::string>& args, const std::string& dir)
{
    Run r;
    const std::string outFile = dir + "/out.txt";
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Each run truncates out.txt for the child's standard output and sends its standard error to
    // /dev/null.
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // argv[0] is used as a path, not searched in PATH.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage use {};
    ::wait4(pid, &status, 0, &use);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakKb = use.ru_maxrss;
    posix_spawn_file_actions_destroy(&fa);
    if (std::FILE* f = std::fopen(outFile.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            r.out += line;
        std::fclose(f);
    }
    // Trailing newlines are trimmed so the output can be searched as one string.
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // Order matters: "--lines N --large" runs N and 50 million lines, while "--large --lines N"
    // runs only N.
    std::vector<long> sizes = {1'000'000, 5'000'000};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0)
            sizes.push_back(50'000'000);
        else if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc)
            sizes = {std::atol(argv[++i])};
    }
    char tmpl[] = "/tmp/vokbench-logs.XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir)
        return 1;
    // Off screen, in a working folder of its own; nothing of the user's is touched.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string runtime = std::string(dir) + "/runtime";
    std::filesystem::create_directory(runtime);
    // owner_all leaves the runtime folder at mode 0700.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("HOME", dir, 1);
    ::chdir(dir);
    std::printf("%-12s %10s %10s %14s %14s %12s %14s\n", "lines", "MB", "gen s", "idle s (Trend)", "peak RSS MB", "index MB",
                "report s");
    int rc = 0;
    for (long lines : sizes) {
        const std::string log = std::string(dir) + "/DataTrend.csv";
        const auto g0 = std::chrono::steady_clock::now();
        if (!generate(log, lines)) {
            std::fprintf(stderr, "bench_trend_logs: cannot write %s\n", log.c_str());
            rc = 1;
            break;
        }
        const double gen = std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count();
        // Size in MiB.
        const double mb = static_cast<double>(std::filesystem::file_size(log)) / 1048576.0;
        // The measured time spans from spawn until Trend exits once its window goes idle.
        const Run open = run({VOK_TREND_PATH, "--exit-when-idle", log}, dir);
        double indexMb = 0;
        // The index size is read from the number after "index " in Trend's output, and stays 0
        // when that text is absent.
        if (const char* at = std::strstr(open.out.c_str(), "index "))
            indexMb = std::atof(at + 6);
        const Run report = run({VOK_TREND_PATH, "--report", std::string(dir) + "/report.pdf", log}, dir);
        std::printf("%-12ld %10.0f %10.1f %14.2f %14.1f %12.1f %14.2f%s\n", lines, mb, gen, open.seconds, open.peakKb / 1024.0,
                    indexMb, report.seconds, open.status == 0 && report.status == 0 ? "" : "  (failed)");
        std::fflush(stdout);
        if (open.status != 0 || report.status != 0)
            rc = 1;
        // Each size's files are removed before the next one is generated, so only one log is on
        // disk at a time.
        std::filesystem::remove(log);
        std::filesystem::remove(std::string(dir) + "/report.pdf");
        std::filesystem::remove(std::string(dir) + "/report.csv");
    }
    std::filesystem::remove_all(dir);
    return rc;
}
