#pragma once
// Starting the other programs: Trend beside the loader, and the spreadsheet program for the
// CSV files (the profile's [Programs] Spreadsheet command line, else libreoffice --calc or
// gnumeric from PATH, else the desktop's open action).

#include <QString>
#include <QtGlobal>

namespace vok {
class Profile;
}

namespace launcher {

// Starts vok-trend from the loader's own folder, detached, in the working directory; `pid`
// gets its process id.
bool startTrend(QString* error = nullptr, qint64* pid = nullptr);

// Whether Trend's socket answers (a Trend that listens, whoever started it).
bool trendAnswers();

// Whether a Trend runs: its socket answers, or the process started from here is still alive
// (it listens a moment after its start, or not at all without a private folder). The
// section's viewerOpen alone says neither: a Trend that was killed never writes 0, and the
// clear at Start writes 0 under a Trend that runs.
class TrendWatch {
public:
    // Starts Trend and watches its process.
    bool start(QString* error = nullptr);
    // Watches a process started otherwise.
    void watch(qint64 pid);
    bool running();

private:
    qint64 m_pid = 0;
    unsigned long long m_startTime = 0; // the process's start, so that a reused id is not taken for it
};

// The spreadsheet command the profile names or the first one found; empty for none.
QString spreadsheetCommand(const vok::Profile& profile);

// Opens `file` (in `folder`, the working directory of the program) in the spreadsheet
// program; false when nothing could be started.
bool openInSpreadsheet(const vok::Profile& profile, const QString& folder, const QString& file, QString* error = nullptr);

} // namespace launcher
