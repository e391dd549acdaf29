// Long logs reviewed through the index: the columns' minimum and maximum against a brute
// force over the generated samples, bad lines and runs across rotated files, zoom and pan of
// the review, and the report of the real program read back with pdftotext.

#include "reviewplot.h"
#include "testutil.h"
#include "trendindex.h"
#include "trendreview.h"

#include <QFileInfo>
#include <QPointF>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWheelEvent>
#include <QMouseEvent>
#include <QApplication>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

using trendplot::LogIndex;
using trendplot::Seconds;

namespace {

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

const char kHeader[] = "Station-(Channel),1-(1),1-(2),,2-(1),,,,,\nItem,PV,SV,,OUT,,,,,\nUnit,degC,degC,,%,,,,,\n";

struct Sample {
    Seconds t;
    std::array<double, trendplot::kPens> v;
};

// A log as the logger writes it, with the samples it holds: pen 1 a random walk with spikes,
// pen 2 with an empty cell every seventh line, pen 4 a saw tooth; the others unused.
struct GeneratedLog {
    std::string text;
    std::vector<Sample> samples;

    GeneratedLog(Seconds start, int lines, unsigned seed, const std::string& eol = "\r\n", const std::string& header = kHeader)
    {
        for (char c : header)
            text += c == '\n' ? eol : std::string(1, c);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> step(-30, 30);
        int walk = 1000;
        Seconds t = start;
        for (int i = 0; i < lines; ++i) {
            walk += step(rng);
            int pv = walk + (i % 997 == 500 ? 4000 : 0);
            Sample s{t, {}};
            s.v.fill(kGap);
            s.v[0] = pv / 10.0;
            s.v[1] = i % 7 == 3 ? kGap : 50 + i % 11;
            s.v[3] = (i % 250) / 10.0;
            char line[128];
            std::snprintf(line, sizeof line, "%s,%.1f,%s,,%.1f,,,,,", trendplot::formatStamp(t).c_str(), s.v[0],
                          std::isnan(s.v[1]) ? "" : std::to_string(static_cast<int>(s.v[1])).c_str(), s.v[3]);
            text += line + eol;
            samples.push_back(s);
            t += 1 + (i == lines / 2 ? 100 : 0); // one stop of 100 s in the middle
        }
    }
};

Seconds at(const char* stamp)
{
    Seconds t = 0;
    EXPECT_TRUE(trendplot::parseStamp(stamp, t)) << stamp;
    return t;
}

} // namespace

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

// The review zooms around the pointer with the wheel, pans by dragging, reads the values at
// the pointer, and labels the time by the shown span.
TEST(TrendReview, ZoomsAroundThePointerPansAndReadsTheValues)
{
    vok::test::TempDir dir;
    // A week at one sample a minute.
    std::string text = "Station-(Channel),1-(1),,,,,,,,\r\nItem,PV,,,,,,,,\r\nUnit,degC,,,,,,,,\r\n";
    const Seconds start = at("2026/12/07 00:00:00");
    for (int i = 0; i < 7 * 1440; ++i)
        text += trendplot::formatStamp(start + 60 * i) + "," + std::to_string(i % 1000) + ".0,,,,,,,,\r\n";
    const std::string path = dir.write("DataTrend.csv", text);
    vok::TrendTextTable texts;
    CTrendReview review(texts);
    review.resize(1000, 700);
    review.show();
    QString error;
    ASSERT_TRUE(review.open({path}, &error)) << error.toStdString();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(review.from(), static_cast<double>(start));
    EXPECT_DOUBLE_EQ(review.to(), static_cast<double>(start + 60 * (7 * 1440 - 1) + 1));
    ASSERT_FALSE(review.frame().timeLabels.empty());
    EXPECT_EQ(review.frame().timeLabels.front().time.size(), 5u) << "days and hours: MM/DD or hh:mm";

    QWidget* plot = review.plot();
    const int w = review.plotWidth();
    const double x = 80 + 1 + 0.25 * w;
    auto timeAt = [&](double px) { return review.from() + (px - 81) / w * (review.to() - review.from()); };
    const double before = timeAt(x);
    for (int i = 0; i < 45; ++i) {
        QWheelEvent wheel(QPointF(x, 100), plot->mapToGlobal(QPointF(x, 100)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &wheel);
    }
    EXPECT_NEAR(timeAt(x), before, 60) << "the time under the pointer stays under it";
    EXPECT_LT(review.to() - review.from(), 61.0) << "a week zoomed into a minute";
    EXPECT_EQ(review.frame().timeLabels.front().time.size(), 8u) << "seconds: hh:mm:ss";
    // A minute's cycle crosses a view of seconds: the line runs from the sample before the view
    // to the one after it, through both edges.
    const auto& ops = review.frame().paths[0];
    ASSERT_FALSE(ops.empty());
    const auto [left, right] = std::minmax_element(ops.begin(), ops.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    EXPECT_LT(left->x, 0);
    EXPECT_GE(right->x, w);

    // A drag to the left moves later in time by the dragged share of the span.
    const double span = review.to() - review.from(), was = review.from();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(600, 100), plot->mapToGlobal(QPointF(600, 100)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(plot, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(500, 100), plot->mapToGlobal(QPointF(500, 100)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    EXPECT_NEAR(review.from() - was, span * 100 / w, 1e-6);

    // The values at the pointer, at this zoom and the whole week's.
    const QString tip = review.probeText(w / 2);
    const Seconds near = static_cast<Seconds>(std::llround((timeAt(81 + w / 2) - static_cast<double>(start)) / 60)) * 60 + start;
    EXPECT_TRUE(tip.startsWith(QString::fromStdString(trendplot::formatStamp(near)))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("1: %1.0 degC").arg((near - start) / 60 % 1000))) << tip.toStdString();
    review.wholeLog();
    EXPECT_TRUE(review.probeText(0).startsWith(QStringLiteral("2026/12/07 00:0"))) << review.probeText(0).toStdString();
    EXPECT_EQ(review.statText(0, 1), QStringLiteral("999.0"));
}

// The report of the real program without a display: the PDF names the pens and the range and
// gives each pen's minimum, maximum and mean over it; the CSV holds the range's lines.
TEST(TrendReport, PdfAndCsvOfARangeWithoutADisplay)
{
    vok::test::TempDir dir;
    const Seconds start = at("2026/12/01 00:00:00");
    const GeneratedLog log(start, 3000, 11);
    const std::string path = dir.write("DataTrend.csv", log.text);
    QProcess trend;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    trend.setProcessEnvironment(env);
    trend.setWorkingDirectory(QString::fromStdString(dir.path()));
    trend.start(QStringLiteral(VOK_TREND_PATH), {QStringLiteral("--report"), QString::fromStdString(dir.file("report.pdf")),
                                                 QString::fromStdString(path), QStringLiteral("--from"),
                                                 QStringLiteral("2026-12-01 00:10:00"), QStringLiteral("--to"),
                                                 QStringLiteral("2026-12-01 00:20:00")});
    ASSERT_TRUE(trend.waitForFinished(60000));
    ASSERT_EQ(trend.exitCode(), 0) << trend.readAllStandardError().toStdString();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QString::fromStdString(dir.file("report.pdf")), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString pdf = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(pdf.contains(QStringLiteral("2026/12/01 00:10:00 to 2026/12/01 00:20:00"))) << pdf.toStdString();
    double lo = 1e300, hi = -1e300, sum = 0;
    int n = 0, lines = 0;
    for (const Sample& s : log.samples) {
        if (s.t >= start + 600 && s.t <= start + 1200) {
            lo = std::min(lo, s.v[0]);
            hi = std::max(hi, s.v[0]);
            sum += s.v[0];
            ++n;
            ++lines;
        }
    }
    const QString row = QStringLiteral("PV\\s+degC\\s+%1\\s+%2\\s+%3\\s+%4")
                            .arg(QString::number(lo, 'f', 1), QString::number(hi, 'f', 1), QString::number(sum / n, 'f', 2))
                            .arg(n);
    EXPECT_TRUE(pdf.contains(QRegularExpression(row))) << row.toStdString() << "\n" << pdf.toStdString();
    EXPECT_TRUE(pdf.contains(QStringLiteral("OUT"))) << pdf.toStdString();
    EXPECT_TRUE(pdf.contains(QStringLiteral("DataTrend.csv"))) << "the files it covers";
    const std::string csv = vok::test::readFile(dir.file("report.csv"));
    EXPECT_TRUE(csv.starts_with("Station-(Channel),1-(1),1-(2),,2-(1),,,,,\r\nItem,PV,SV,,OUT,,,,,\r\n"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3 + lines);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\r'), 3 + lines) << "CR LF on every line";
    EXPECT_NE(csv.find("\r\n2026/12/01 00:10:00,"), std::string::npos);

    // A range the wrong way round is a usage error; one without a sample shows nothing.
    const std::pair<QStringList, int> refused[] = {
        {{QStringLiteral("--from"), QStringLiteral("2026-12-01 00:20:00"), QStringLiteral("--to"), QStringLiteral("2026-12-01 00:10:00")}, 2},
        {{QStringLiteral("--from"), QStringLiteral("2026-12-02 00:00:00")}, 1}};
    for (const auto& [range, code] : refused) {
        trend.start(QStringLiteral(VOK_TREND_PATH),
                    QStringList{QStringLiteral("--report"), QStringLiteral("other.pdf"), QString::fromStdString(path)} + range);
        ASSERT_TRUE(trend.waitForFinished(60000));
        EXPECT_EQ(trend.exitCode(), code) << range.join(' ').toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("other.pdf"))));
}
