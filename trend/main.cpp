/*
 * Parses the command line, then takes one of two paths. With --report it starts a windowless GUI
 * application, enters the working folder and writes a PDF and a CSV of one run's range through the
 * log index and the review writers. Otherwise it opens the main frame, which reviews the named
 * logs or folder or draws the live pens. Both paths enter the working folder only after parsing,
 * which is why parse makes every path absolute first. Usage errors end with status 2 through
 * usage; logs that cannot be opened or a report that cannot be written give 1.
 */
#include "trendindex.h"
#include "trendreport.h"
#include "trendreview.h"
#include "trendview.h"
#include "trendwindow.h"

#include "texttable.h"
#include "workfolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Printed whole on --help. The exit codes it lists are the ones that usage, writeReport and main
// produce.
const char kUsage[] =
    "usage: vok-trend [LOG.csv ...] [--folder DIR]\n"
    "       vok-trend --report OUT.pdf (LOG.csv ... | --folder DIR) [--from TIME] [--to TIME]\n\n"
    "The trend viewer of the VOK loader: the eight pens that the loader logs, drawn live from\n"
    "the shared section once a second; or recorded logs of any length in review (zoom with the\n"
    "wheel or + and -, pan by dragging or with the arrow keys).\n\n"
    "options:\n"
    "  --folder DIR     the rotated logs of a folder (DataTrend.csv, DataTrend-*.csv) in time order\n"
    "  --report OUT.pdf without a window: the PDF report of the range (plot, each pen's minimum,\n"
    "                   maximum and mean, the files) and OUT.csv, the range's lines\n"
    "  --from TIME      --to TIME   the range of the report, \"YYYY-MM-DD hh:mm:ss\" (local time);\n"
    "                   the newest run whole without them\n"
    "  --exit-when-idle open the logs, print the time until the window is idle, and end\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "exit: 0 done, 1 nothing to show or the report cannot be written, 2 a usage error\n";

// Reports a command-line error on stderr and ends the process with status 2. It never returns, so
// callers can use it inside branches and lambdas without a following return.
[[noreturn]] void usage(const std::string& why)
{
    std::fprintf(stderr, "vok-trend: %s\n(vok-trend --help tells more)\n", why.c_str());
    std::exit(2);
}

// The options as given, where an empty string means the option was absent. logs gathers, in order,
// every argument that does not start with a dash.
struct Args {
    std::vector<std::string> logs;
    std::string folder, report, from, to;
    bool exitWhenIdle = false;
};

// Walks argv once, and each option that takes a value consumes the next argument. --help and
// --version print and exit with 0 at the moment they are met, even if later arguments are bad.
Args parse(int argc, char** argv)
{
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        // Advances i past the value so that the loop skips it. With no argument left it ends
        // through usage: a trailing --folder gives "--folder needs a value".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(s + " needs a value");
            return argv[++i];
        };
        if (s == "--help" || s == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (s == "--version") {
            std::printf("vok-trend %s\n", VOK_VERSION);
            std::exit(0);
        } else if (s == "--folder") {
            a.folder = value();
        } else if (s == "--report") {
            a.report = value();
        } else if (s == "--from") {
            a.from = value();
        } else if (s == "--to") {
            a.to = value();
        } else if (s == "--exit-when-idle") {
            a.exitWhenIdle = true;
        } else if (s.starts_with("-")) {
            usage("unknown option " + s);
        } else {
            // Log paths are made absolute at once, against the folder that is current while
            // parsing.
            a.logs.push_back(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath().toStdString());
        }
    }
    // Paths are taken where they were named, before the working folder is entered.
    if (!a.folder.empty())
        a.folder = QFileInfo(QString::fromLocal8Bit(a.folder.c_str())).absoluteFilePath().toStdString();
    if (!a.report.empty())
        a.report = QFileInfo(QString::fromLocal8Bit(a.report.c_str())).absoluteFilePath().toStdString();
    // These checks run after the loop, so the order of the options does not matter: --report may
    // come before or after the logs.
    if (!a.report.empty() && a.logs.empty() && a.folder.empty())
        usage("--report needs logs or --folder");
    // --from and --to only bound a report. Without --report they are refused rather than ignored.
    if ((!a.from.empty() || !a.to.empty()) && a.report.empty())
        usage("--from and --to go with --report");
    return a;
}

// The texts come from the working folder, as the loader's: here when it holds file/ (the
// loader starts Trend in its own), else the user's.
void enterWorkingFolder()
{
    // The three candidates are the current folder, the user's folder and the samples installed
    // beside the executable. The current folder changes only when the choice reports no error;
    // otherwise it stays as it is.
    const vok::WorkingFolder folder = vok::chooseWorkingFolder(QDir::currentPath().toStdString(), vok::userWorkingFolder(),
                                                               vok::installedSamples(vok::executableFolder()), false);
    if (folder.error.empty())
        QDir::setCurrent(QString::fromStdString(folder.path));
}

// The named logs come first, in command-line order, followed by the folder's logs in the sorted
// order that folderLogs returns. LogIndex::build later orders the files by their first time with a
// stable sort, so this order only settles ties.
std::vector<std::string> logsOf(const Args& a)
{
    std::vector<std::string> logs = a.logs;
    if (!a.folder.empty()) {
        const auto more = trendplot::folderLogs(a.folder);
        logs.insert(logs.end(), more.begin(), more.end());
    }
    return logs;
}

// Loads the pen texts, checks the range, indexes the logs, picks the newest run that touches the
// range, clips the range to that run and writes the PDF with the CSV beside it. Range errors exit
// with 2 through usage; an empty result or a failed write returns 1.
int writeReport(const Args& a)
{
    vok::TrendTextTable texts;
    texts.load("NameStringTBL_trd.csv");
    const vok::SayingFrom saying(texts.addedTable());
    // Both bounds stay 0 when absent, and each is read only where its matching string is
    // non-empty.
    trendplot::Seconds from = 0, to = 0;
    if (!a.from.empty() && !trendplot::parseStamp(a.from, from))
        usage("--from takes \"YYYY-MM-DD hh:mm:ss\"");
    if (!a.to.empty() && !trendplot::parseStamp(a.to, to))
        usage("--to takes \"YYYY-MM-DD hh:mm:ss\"");
    // Equal bounds are allowed, which gives a range of a single second.
    if (!a.from.empty() && !a.to.empty() && to < from)
        usage("--to comes before --from");
    const std::vector<std::string> logs = logsOf(a);
    if (logs.empty()) {
        std::fprintf(stderr, "vok-trend: %s holds no log (DataTrend.csv, DataTrend-*.csv)\n", a.folder.c_str());
        return 1;
    }
    trendplot::LogIndex index;
    index.build(logs);
    // Only the problems that build kept are printed. A line of 0 means the problem concerns the
    // whole file, so no ":line" is appended.
    for (std::size_t i = 0; i < index.problems().size(); ++i) {
        const auto& p = index.problems()[i];
        std::fprintf(stderr, "vok-trend: %s%s: %s\n", p.file.c_str(), p.line > 0 ? (":" + std::to_string(p.line)).c_str() : "",
                     p.why.c_str());
    }
    // problemCount counts every skipped line and file. A total larger than the printed list means
    // some problems were counted but not listed.
    if (index.problemCount() > static_cast<long>(index.problems().size()))
        std::fprintf(stderr, "vok-trend: ... %ld lines in all could not be read and are skipped\n", index.problemCount());
    // The newest run that reaches into the range.
    int run = -1;
    // Scans from the last run down and stops at the first run that overlaps the range. For
    // example, with runs [100,200] and [300,400], --from 250 picks the second run and --to 250
    // picks the first.
    for (int r = static_cast<int>(index.runs().size()) - 1; r >= 0 && run < 0; --r) {
        const auto& x = index.runs()[static_cast<std::size_t>(r)];
        if ((a.from.empty() || x.last >= from) && (a.to.empty() || x.first <= to))
            run = r;
    }
    if (run < 0) {
        std::fprintf(stderr, "vok-trend: no sample of the logs lies in the range\n");
        return 1;
    }
    const auto& r = index.runs()[static_cast<std::size_t>(run)];
    // The range is clipped to the run, so [t0, t1] never reaches past the run's first or last
    // sample. Without bounds it covers the whole run.
    const double t0 = a.from.empty() ? static_cast<double>(r.first) : static_cast<double>(std::max(from, r.first));
    const double t1 = a.to.empty() ? static_cast<double>(r.last) : static_cast<double>(std::min(to, r.last));
    // A run can overlap the range and still hold no sample inside it, when the range falls between
    // two of its samples.
    if (index.count(run, t0, t1) == 0) {
        std::fprintf(stderr, "vok-trend: no sample of the logs lies in the range\n");
        return 1;
    }
    // The CSV takes the report's name, with a trailing .pdf in any case replaced: out.PDF gives
    // out.csv, and out gives out.csv.
    QString out = QString::fromLocal8Bit(a.report.c_str());
    QString csv = out;
    if (csv.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        csv.chop(4);
    csv += QStringLiteral(".csv");
    QString error;
    // The CSV is written only when the PDF was. Either failure leaves its text in error.
    if (!trendreview::writeReport(index, run, t0, t1, out, texts, &error) || !trendreview::writeCsv(index, run, t0, t1, csv, &error)) {
        std::fprintf(stderr, "vok-trend: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%s and %s: %s to %s\n", out.toLocal8Bit().constData(), csv.toLocal8Bit().constData(),
                trendplot::formatStamp(static_cast<trendplot::Seconds>(t0)).c_str(),
                trendplot::formatStamp(static_cast<trendplot::Seconds>(t1)).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The clock starts before parsing, so --exit-when-idle measures the whole start-up.
    QElapsedTimer clock;
    clock.start();
    const Args args = parse(argc, argv);
    // The report path returns before any widget exists; a QGuiApplication is enough to draw the
    // PDF.
    if (!args.report.empty()) {
        // No window and no display: the PDF is drawn off screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
            && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        enterWorkingFolder();
        return writeReport(args);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trend"));
    QApplication::setDesktopFileName(QStringLiteral("org.voktools.trend"));
    enterWorkingFolder();
    CTrendMainFrame frame;
    // Without a window manager "maximised" means nothing; fill the screen ourselves.
    if (QGuiApplication::primaryScreen())
        frame.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    frame.showMaximized();
    const std::vector<std::string> logs = logsOf(args);
    // The started program takes no arguments; logs given by hand are reviewed instead.
    if (!logs.empty() || !args.folder.empty()) {
        // Named logs are opened as one list even when --folder is also given, since logsOf has
        // merged them. Only --folder alone opens the folder itself, even if it holds no log. A
        // failure ends with 1 before the event loop starts.
        if (!(args.logs.empty() ? frame.openFolder(QString::fromStdString(args.folder)) : frame.openLogs(logs)))
            return 1;
    } else {
        // With neither logs nor a folder, the view draws the live pens.
        frame.view()->initialiseLive();
    }
    // The zero-delay shot runs from the event loop once app.exec starts. It draws the review plot
    // once, prints the elapsed seconds and the index size in MiB (bytes / 1048576), and quits.
    if (args.exitWhenIdle) {
        QTimer::singleShot(0, &app, [&] {
            frame.review()->plotImage();
            std::printf("idle after %.3f s; index %.1f MB\n", clock.nsecsElapsed() / 1e9, frame.review()->index().bytes() / 1048576.0);
            std::fflush(stdout);
            QApplication::quit();
        });
    }
    return app.exec();
}
