// The review of long logs: zoom and pan, and the report of the real program read back with
// pdftotext.

#include "reviewplot.h"
#include "trendlogs.h"
#include "trendreview.h"

#include <QFileInfo>
#include <QPointF>
#include <QProcess>
#include <QProcessEnvironment>
#include <QApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>

using namespace vok::test;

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
