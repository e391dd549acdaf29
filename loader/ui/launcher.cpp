#include "launcher.h"

#include "addedtexts.h"
#include "localnames.h"
#include "settings.h"
#include "texttable.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace launcher {

namespace {

// The state letter and the start time (in clock ticks after boot) of a process; nothing when
// it is gone.
std::optional<std::pair<char, unsigned long long>> processState(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text))
        return std::nullopt;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const std::string::size_type close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string state, field;
    fields >> state;
    // The start time is the 22nd field, the 20th after the name.
    for (int i = 0; i < 19 && fields >> field; ++i) {
    }
    if (state.empty() || !fields)
        return std::nullopt;
    return std::pair{state[0], std::strtoull(field.c_str(), nullptr, 10)};
}

} // namespace

bool startTrend(QString* error, qint64* pid)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vok-trend"));
    if (!QFileInfo(program).isExecutable()) {
        if (error)
            *error = QString::fromStdString(vok::say(added::ProgramMissing, {program.toStdString()}));
        return false;
    }
    if (!QProcess::startDetached(program, {}, QDir::currentPath(), pid)) {
        if (error)
            *error = QString::fromStdString(vok::say(added::ProgramNotStarted, {program.toStdString()}));
        return false;
    }
    return true;
}

bool trendAnswers()
{
    const std::string path = vok::perUserName(vok::kTrendTitle);
    if (path.empty())
        return false;
    // A socket that a killed Trend left behind refuses at once; a live one accepts at once.
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    const bool answers = socket.waitForConnected(300);
    socket.abort();
    return answers;
}

bool TrendWatch::start(QString* error)
{
    qint64 pid = 0;
    if (!startTrend(error, &pid))
        return false;
    watch(pid);
    return true;
}

void TrendWatch::watch(qint64 pid)
{
    const auto state = pid > 0 ? processState(pid) : std::nullopt;
    m_pid = state ? pid : 0;
    m_startTime = state ? state->second : 0;
}

bool TrendWatch::running()
{
    if (trendAnswers())
        return true;
    if (m_pid > 0) {
        // A zombie has ended; an id with another start time is another process.
        const auto state = processState(m_pid);
        if (state && state->first != 'Z' && state->first != 'X' && state->second == m_startTime)
            return true;
        m_pid = 0;
    }
    return false;
}

QString spreadsheetCommand(const vok::Profile& profile)
{
    if (auto configured = profile.ini().value("Programs", "Spreadsheet"); configured && !configured->empty())
        return QString::fromStdString(*configured);
    if (!QStandardPaths::findExecutable(QStringLiteral("libreoffice")).isEmpty())
        return QStringLiteral("libreoffice --calc");
    if (!QStandardPaths::findExecutable(QStringLiteral("gnumeric")).isEmpty())
        return QStringLiteral("gnumeric");
    return {};
}

bool openInSpreadsheet(const vok::Profile& profile, const QString& folder, const QString& file, QString* error)
{
    const QString path = QDir(folder).absoluteFilePath(file);
    const QString command = spreadsheetCommand(profile);
    if (command.isEmpty()) {
        // No spreadsheet program known: whatever the desktop opens CSV files with.
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            return true;
        if (error)
            *error = QString::fromStdString(vok::say(added::NoSpreadsheet, {path.toStdString()}));
        return false;
    }
    QStringList args = QProcess::splitCommand(command);
    const QString program = args.takeFirst();
    args << path;
    if (!QProcess::startDetached(program, args, folder)) {
        if (error)
            *error = QString::fromStdString(vok::say(added::ProgramNotStarted, {program.toStdString()}));
        return false;
    }
    return true;
}

} // namespace launcher
