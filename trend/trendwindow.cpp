/*
 * Builds Trend's main window: a menu bar and a stack of two pages, the live view in a scroll area
 * and the log review. A local socket server lets another process close the window by sending
 * "close". Opening logs fills the review and switches to it. The report and live actions are
 * enabled only while a review is shown, and showLive switches back and starts the live view the
 * first time. Texts come from a table loaded from the working directory and registered for the
 * saying functions while the window exists. Closing releases the live section before the window
 * goes.
 */
#include "trendwindow.h"

#include "addedtexts.h"

#include "fileutil.h"
#include "localnames.h"
#include "qttranslation.h"
#include "textcodec.h"
#include "trendindex.h"
#include "trendreport.h"
#include "trendreview.h"
#include "trendview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <cmath>
#include <cstdio>
#include <string>

CTrendMainFrame::CTrendMainFrame(int plotWidth, int plotHeight, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QString::fromLatin1(vok::kTrendTitle));
    // The loader's copy of its text table, in the working directory.
    m_texts.load("NameStringTBL_trd.csv");
    // Taken back in the destructor.
    vok::setSayingTable(&m_texts.addedTable());
    vok::useQtTranslation(text(added::QtTranslation).toStdString());
    // The loader asks Trend to close through this socket (there may be no X11 to find the window
    // by), and sees by it that Trend runs. It lives in the user's private folder: another user
    // can neither take the name first nor connect.
    auto* server = new QLocalServer(this);
    std::string why;
    // An empty name means no per-user name could be made. The reason is left in why, and no server
    // listens.
    const QString name = QString::fromStdString(vok::perUserName(vok::kTrendTitle, &why));
    if (name.isEmpty()) {
        m_socketProblem = QString::fromStdString(why);
    } else {
        // removeServer clears a name left behind by a run that ended without closing its server,
        // which would otherwise make listen fail.
        QLocalServer::removeServer(name);
        // UserAccessOption limits connections to the same user.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(name))
            m_socketProblem = name + QStringLiteral(": ") + server->errorString();
    }
    // Any socket problem is printed to stderr and kept, to be shown in the status bar at the end
    // of the constructor.
    if (!m_socketProblem.isEmpty()) {
        m_socketProblem = text(added::LoaderCannotReachTrend).arg(m_socketProblem);
        std::fprintf(stderr, "vok-trend: %s\n", m_socketProblem.toLocal8Bit().constData());
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        // Every pending connection is taken. Any read containing "close" closes the window, and
        // each socket deletes itself once it disconnects.
        while (QLocalSocket* client = server->nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().contains("close"))
                    close();
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    QMenu* file = menuBar()->addMenu(text(1, "&File"));
    QAction* openFiles = file->addAction(text(added::OpenLogs));
    connect(openFiles, &QAction::triggered, this, [this] {
        // Both open dialogs start in m_logFolder, which openLogs sets to the folder of the first
        // path it was given.
        const QStringList paths = QFileDialog::getOpenFileNames(this, QString(), m_logFolder, QStringLiteral("CSV (*.csv)"));
        std::vector<std::string> list;
        for (const QString& p : paths)
            list.push_back(p.toStdString());
        if (!list.empty())
            openLogs(list);
    });
    QAction* openDir = file->addAction(text(added::OpenLogFolder));
    connect(openDir, &QAction::triggered, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, QString(), m_logFolder);
        if (!dir.isEmpty())
            openFolder(dir);
    });
    m_reportAction = file->addAction(text(added::ExportReport));
    // Disabled until a review is shown; openLogs enables it and showLive disables it again.
    m_reportAction->setEnabled(false);
    connect(m_reportAction, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QString(), QDir(m_logFolder).filePath(QStringLiteral("TrendReport.pdf")),
                                                          QStringLiteral("PDF (*.pdf)"));
        if (!path.isEmpty())
            exportReport(path);
    });
    QAction* save = file->addAction(text(added::SavePicture));
    connect(save, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QString(), QStringLiteral("trend.png"), QStringLiteral("PNG (*.png)"));
        if (path.isEmpty())
            return;
        if (!savePicture(path))
            QMessageBox::warning(this, windowTitle(), text(added::CannotWrite).arg(path));
        else
            statusBar()->showMessage(text(added::SavedTo).arg(path), 10000);
    });
    file->addSeparator();
    QAction* exit = file->addAction(text(4, "E&xit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    QMenu* viewMenu = menuBar()->addMenu(text(5, "&View"));
    QAction* reviewCurrent = viewMenu->addAction(text(added::ReviewCurrentLog));
    reviewCurrent->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // The log the loader writes, in the working folder Trend runs in.
    connect(reviewCurrent, &QAction::triggered, this, [this] {
        const QString current = QDir::current().filePath(QStringLiteral("DATA/DataTrend.csv"));
        if (!QFileInfo::exists(current))
            QMessageBox::warning(this, windowTitle(), text(added::CannotRead).arg(current));
        else
            openLogs({current.toStdString()});
    });
    m_liveAction = viewMenu->addAction(text(added::LiveTrend));
    m_liveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // The stack starts on the live page (index 0), so this is enabled only after a review has
    // replaced it.
    m_liveAction->setEnabled(false);
    connect(m_liveAction, &QAction::triggered, this, &CTrendMainFrame::showLive);
    QMenu* help = menuBar()->addMenu(text(17, "&Help"));
    QAction* version = help->addAction(text(18, "&Version"));
    connect(version, &QAction::triggered, this, [this] {
        QMessageBox box(this);
        // The menu entry's caption without its mnemonic and its dots.
        box.setWindowTitle(vok::plainCaption(text(18, "Version information")));
        box.setIconPixmap(windowIcon().pixmap(48, 48));
        box.setText(QStringLiteral("Trend Version 1.03h"));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    });

    m_view = new CTrendView(m_texts, plotWidth, plotHeight, this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(m_view);
    scroll->setWidgetResizable(true);
    m_review = new CTrendReview(m_texts, this);
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(scroll);
    m_pages->addWidget(m_review);
    setCentralWidget(m_pages);
    // statusBar() creates the bar even when there is nothing to say, so later messages have
    // somewhere to go.
    if (m_socketProblem.isEmpty())
        statusBar();
    else
        statusBar()->showMessage(m_socketProblem);
}

QString CTrendMainFrame::text(int id, const char* fallback) const
{
    // The table's text wins. When it is empty, the given fallback is used, or added::english(id)
    // when the fallback is null or empty.
    const QString t = vok::decodeText(m_texts.text(id));
    if (!t.isEmpty())
        return t;
    return QString::fromUtf8(fallback && *fallback ? fallback : added::english(id));
}

bool CTrendMainFrame::openLogs(const std::vector<std::string>& paths)
{
    QString error;
    const bool shown = m_review->open(paths, &error);
    const trendplot::LogIndex& index = m_review->index();
    // Every line that could not be read is skipped; the first ones are named.
    QString problems;
    // At most 12 problems are listed, with "..." after them when the count is larger: 30 problems
    // give 12 lines and "...".
    if (index.problemCount() > 0) {
        QStringList lines;
        for (std::size_t i = 0; i < std::min<std::size_t>(index.problems().size(), 12); ++i) {
            const auto& p = index.problems()[i];
            lines << (p.line > 0 ? QStringLiteral("%1:%2: %3").arg(QString::fromStdString(p.file)).arg(p.line)
                                 : QStringLiteral("%1: %2").arg(QString::fromStdString(p.file)))
                         .arg(QString::fromStdString(p.why));
        }
        if (index.problemCount() > static_cast<long>(lines.size()))
            lines << QStringLiteral("...");
        problems = text(added::LogProblems).arg(index.problemCount()).arg(lines.join(QLatin1Char('\n')));
    }
    // On failure the page, the actions, m_logFolder and the status bar stay as they were.
    if (!shown) {
        // One message for what could not be shown and why.
        QMessageBox::warning(this, windowTitle(), problems.isEmpty() ? error : error + QStringLiteral("\n\n") + problems);
        return false;
    }
    if (!problems.isEmpty()) {
        // Said beside the review, not in its way: what follows a bad line is shown.
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), problems, QMessageBox::Ok, this);
        box->setObjectName("logProblems");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    // The live view goes on behind the review; the loader still sees Trend open.
    m_pages->setCurrentWidget(m_review);
    m_reportAction->setEnabled(true);
    m_liveAction->setEnabled(true);
    m_review->plot()->setFocus();
    // The folder of the first path given, not of the first file indexed.
    m_logFolder = QFileInfo(QString::fromStdString(paths.front())).absolutePath();
    // Three files show as "<first path> ... <last file name> (3)"; a single file shows its path
    // alone.
    QString shownFiles = QString::fromStdString(index.files().front().path);
    if (index.files().size() > 1)
        shownFiles += QStringLiteral(" ... ") + QFileInfo(QString::fromStdString(index.files().back().path)).fileName()
            + QStringLiteral(" (%1)").arg(index.files().size());
    // With more than one run, the count of separate runs comes before the file names.
    if (index.runs().size() > 1)
        statusBar()->showMessage(text(added::SeparateRuns).arg(index.runs().size()) + QStringLiteral("  ") + shownFiles);
    else
        statusBar()->showMessage(shownFiles);
    return true;
}

bool CTrendMainFrame::openFolder(const QString& folder)
{
    const std::vector<std::string> logs = trendplot::folderLogs(folder.toStdString());
    if (logs.empty()) {
        QMessageBox::warning(this, windowTitle(), text(added::NoLogData).arg(folder));
        return false;
    }
    return openLogs(logs);
}

void CTrendMainFrame::showLive()
{
    // Page 0 is the scroll area holding the live view.
    m_pages->setCurrentIndex(0);
    m_reportAction->setEnabled(false);
    m_liveAction->setEnabled(false);
    statusBar()->clearMessage();
    // A failed open leaves the view uninitialised, so each later showLive tries again until one
    // succeeds.
    if (!m_view->initialised())
        m_view->initialiseLive();
}

bool CTrendMainFrame::exportReport(const QString& pdfPath)
{
    const int run = m_review->run();
    // run() is -1 until a review has been shown.
    if (run < 0)
        return false;
    // The CSV goes beside the PDF under the same name: "report.PDF" becomes "report.csv", and a
    // name without ".pdf", such as "out", becomes "out.csv".
    QString csv = pdfPath;
    if (csv.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        csv.chop(4);
    csv += QStringLiteral(".csv");
    QString error;
    // The shown range is [from, to), and ceil(to) - 1 is the last whole second inside it: to =
    // 120.5 gives 120, and to = 120 gives 119. The CSV is written only when the PDF was.
    if (!trendreview::writeReport(m_review->index(), run, m_review->from(), std::ceil(m_review->to()) - 1, pdfPath, m_texts, &error)
        || !trendreview::writeCsv(m_review->index(), run, m_review->from(), std::ceil(m_review->to()) - 1, csv, &error)) {
        QMessageBox::warning(this, windowTitle(), text(added::CannotWriteReport).arg(error));
        return false;
    }
    statusBar()->showMessage(text(added::ReportWritten).arg(pdfPath, csv), 10000);
    return true;
}

bool CTrendMainFrame::savePicture(const QString& path)
{
    // The plot that is shown: the review's or the live one.
    if (m_pages->currentWidget() == m_review)
        return m_review->plotImage().save(path, "PNG");
    return m_view->panelImage().save(path, "PNG");
}

CTrendMainFrame::~CTrendMainFrame()
{
    // Takes back the table registered in the constructor before m_texts is destroyed.
    vok::forgetSayingTable(&m_texts.addedTable());
}

void CTrendMainFrame::closeEvent(QCloseEvent* event)
{
    // The section is let go before the window: the loader sees viewerOpen = 0 at once.
    m_view->release();
    event->accept();
}
