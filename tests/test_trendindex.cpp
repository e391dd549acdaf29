// The index of long trend logs: the columns' minimum and maximum against a brute force over
// the generated samples, with one worker or two, and bad lines and runs across rotated files.

#include "reviewplot.h"
#include "trendlogs.h"

#include <algorithm>

using trendplot::LogIndex;
using namespace vok::test;

// Every column's minimum and maximum equals what a pass over every sample finds, on LF and
// CR LF logs, with one worker or two, a file in one piece or in many, zoomed in and out.
TEST(TrendIndex, ColumnsAndFiguresMatchABruteForce)
{
    vok::test::TempDir dir;
    const Seconds t0 = at("2026/12/01 23:00:00");
    const GeneratedLog log(t0, 6000, 7);
    const GeneratedLog lf(t0, 6000, 7, "\n");
    struct Case {
        const GeneratedLog* log;
        int threads;
        std::uint64_t segment;
    } cases[] = {{&log, 1, 32u << 20}, {&log, 2, 4096}, {&lf, 2, 5000}};
    for (const Case& c : cases) {
        const std::string path = dir.write(c.log == &lf ? "lf.csv" : "crlf.csv", c.log->text);
        LogIndex index;
        ASSERT_TRUE(index.build({path}, c.threads, c.segment));
        ASSERT_EQ(index.runs().size(), 1u);
        EXPECT_EQ(index.problemCount(), 0);
        const LogIndex::Run& run = index.runs()[0];
        EXPECT_EQ(run.samples, 6000);
        EXPECT_EQ(run.cycle, 1);
        EXPECT_TRUE(run.pens[0].used && run.pens[1].used && !run.pens[2].used && run.pens[3].used);
        EXPECT_EQ(run.pens[0].itemName, "PV");
        EXPECT_EQ(run.pens[0].decimals, 1);
        const double whole0 = static_cast<double>(run.first), whole1 = static_cast<double>(run.last) + 1;
        const std::tuple<double, double, int> ranges[] = {{whole0, whole1, 700},
                                                          {whole0 + 1234.5, whole0 + 2800, 333},
                                                          {whole0 + 2990, whole0 + 3010, 400}};
        for (const auto& [a, b, width] : ranges) {
            SCOPED_TRACE(testing::Message() << "threads " << c.threads << " segment " << c.segment << " range " << a - whole0
                                            << ".." << b - whole0 << " over " << width);
            const auto cols = index.columns(0, a, b, width);
            ASSERT_EQ(cols.size(), static_cast<std::size_t>(width));
            std::vector<LogIndex::Column> truth(static_cast<std::size_t>(width));
            for (auto& col : truth) {
                col.lo.fill(1e300);
                col.hi.fill(-1e300);
            }
            for (const Sample& s : c.log->samples) {
                const double x = static_cast<double>(s.t);
                if (x < a || x >= b)
                    continue;
                auto& col = truth[static_cast<std::size_t>(std::floor((x - a) * width / (b - a)))];
                col.any = true;
                for (std::size_t p = 0; p < trendplot::kPens; ++p) {
                    if (std::isnan(s.v[p]))
                        continue;
                    col.has[p] = true;
                    col.lo[p] = std::min(col.lo[p], s.v[p]);
                    col.hi[p] = std::max(col.hi[p], s.v[p]);
                }
            }
            int mismatches = 0;
            for (int x = 0; x < width && mismatches < 5; ++x) {
                const auto &got = cols[static_cast<std::size_t>(x)], &want = truth[static_cast<std::size_t>(x)];
                bool same = got.any == want.any;
                for (std::size_t p = 0; p < trendplot::kPens; ++p) {
                    same = same && got.has[p] == want.has[p];
                    if (want.has[p])
                        same = same && got.lo[p] == want.lo[p] && got.hi[p] == want.hi[p];
                }
                if (!same) {
                    ++mismatches;
                    ADD_FAILURE() << "column " << x << ": pen 1 " << got.lo[0] << ".." << got.hi[0] << " for " << want.lo[0]
                                  << ".." << want.hi[0];
                }
            }
            // The figures of the range.
            const auto stats = index.stats(0, a, b);
            for (std::size_t p : {0u, 1u, 3u}) {
                double lo = 1e300, hi = -1e300, sum = 0;
                int n = 0;
                for (const Sample& s : c.log->samples) {
                    const double x = static_cast<double>(s.t);
                    if (x >= a && x <= b && !std::isnan(s.v[p])) {
                        lo = std::min(lo, s.v[p]);
                        hi = std::max(hi, s.v[p]);
                        sum += s.v[p];
                        ++n;
                    }
                }
                EXPECT_EQ(stats[p].count, n) << "pen " << p + 1;
                EXPECT_EQ(stats[p].min, lo);
                EXPECT_EQ(stats[p].max, hi);
                EXPECT_NEAR(stats[p].mean, sum / n, 1e-9);
            }
        }
        // A range that starts and ends between two samples: the lines go on to the samples just
        // outside it.
        trendplot::EdgeSample before, after;
        trendplot::edgeSamples(index, 0, whole0 + 10.3, whole0 + 20.3, before, after);
        EXPECT_TRUE(before.set && after.set);
        EXPECT_EQ(before.t, run.first + 10);
        EXPECT_EQ(after.t, run.first + 21);
        // The stop of 100 s breaks the lines: the pen's path moves instead of joining there.
        const auto frame = trendplot::reviewFrame(run, index.columns(0, whole0, whole1, 6100), whole0, whole1, 200, 0);
        const auto& ops = frame.paths[3];
        EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const trendplot::Op& o) { return o.kind == trendplot::Op::Move; }), 2);
    }
}

// A bad line in the middle and a cut last line are named by file and line and skipped, and
// what follows them is indexed; a rotated file missing from the middle is a gap; files with
// other pens are a run of their own; a file with only its headers is no run.
TEST(TrendIndex, BadLinesGapsAndRunsOfRotatedFiles)
{
    vok::test::TempDir dir;
    const Seconds day = at("2026/12/01 00:00:00");
    GeneratedLog a(day, 400, 1);
    // Lines 103 and 204 of the file (data lines 100 and 200) are replaced by bad ones.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = a.text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(a.text.substr(at, end - at));
    lines[102] = "2026/12/01 00:01:40,1.0,2";
    lines[203] = "2026/13/01 00:03:20,1.0,,,,,,,,";
    std::string bad;
    for (const std::string& l : lines)
        bad += l + "\r\n";
    dir.write("DataTrend-20261201-000000.csv", bad);
    // The next file of the same pens is missing; the one after it starts an hour later.
    dir.write("DataTrend-20261201-010640.csv", GeneratedLog(day + 4000, 300, 2).text);
    const std::string otherPens = "Station-(Channel),3-(1),,,,,,,,\nItem,PV,,,,,,,,\nUnit,degC,,,,,,,,\n";
    dir.write("DataTrend-20261201-020000.csv", GeneratedLog(day + 7200, 200, 3, "\r\n", otherPens).text);
    dir.write("DataTrend.csv", GeneratedLog(day + 7600, 100, 4, "\r\n", otherPens).text + "2026/12/01 02:05:");
    dir.write("DataTrend-20261201-030000.csv", GeneratedLog(day + 10000, 0, 5).text);
    dir.write("Notes.csv", "not a log\n");

    const auto logs = trendplot::folderLogs(dir.path());
    ASSERT_EQ(logs.size(), 5u) << "the log files of the folder, nothing else";
    LogIndex index;
    ASSERT_TRUE(index.build(logs, 2, 3000));
    ASSERT_EQ(index.problemCount(), 3);
    const std::string named[] = {"DataTrend-20261201-000000.csv:103: a data line has a time and eight values",
                                 "DataTrend-20261201-000000.csv:204: the time is not",
                                 "DataTrend.csv:104: the last line was cut short"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& p = index.problems()[i];
        const std::string said = p.file.substr(p.file.rfind('/') + 1) + ":" + std::to_string(p.line) + ": " + p.why;
        EXPECT_TRUE(said.starts_with(named[i])) << said;
    }
    ASSERT_EQ(index.runs().size(), 2u);
    const LogIndex::Run &first = index.runs()[0], &second = index.runs()[1];
    EXPECT_EQ(first.files.size(), 2u);
    EXPECT_EQ(first.samples, 398 + 300) << "every line after the bad ones";
    EXPECT_EQ(first.last, day + 4000 + 299 + 100);
    EXPECT_EQ(second.files.size(), 2u);
    EXPECT_EQ(second.samples, 300);
    EXPECT_EQ(second.pens[0].stationIndex, 2);
    EXPECT_FALSE(second.pens[1].used) << "the pens of its own headers";
    // The hour without a file is a gap in the drawing.
    const double w0 = static_cast<double>(first.first), w1 = static_cast<double>(first.last) + 1;
    const auto frame = trendplot::reviewFrame(first, index.columns(0, w0, w1, 800), w0, w1, 200, 0);
    const auto& ops = frame.paths[0];
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const trendplot::Op& o) { return o.kind == trendplot::Op::Move; }), 4)
        << "the start, the stop of 100 s in each file, the missing file";
}

