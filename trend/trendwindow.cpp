#include "trendwindow.h"

#include "addedtexts.h"

#include "fileutil.h"
#include "localnames.h"
#include "textcodec.h"
#include "trendcsv.h"
#include "trendview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QStatusBar>
#include <cstdio>
#include <string>

CTrendMainFrame::CTrendMainFrame(int plotWidth, int plotHeight, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QString::fromLatin1(vok::kTrendTitle));
    // The loader's copy of its text table, in the working directory.
    m_texts.load("NameStringTBL_trd.csv");
    // The loader asks Trend to close through this socket (there may be no X11 to find the window
    // by), and sees by it that Trend runs. It lives in the user's private folder: another user
    // can neither take the name first nor connect.
    auto* server = new QLocalServer(this);
    std::string why;
    const QString name = QString::fromStdString(vok::perUserName(vok::kTrendTitle, &why));
    if (name.isEmpty()) {
        m_socketProblem = QString::fromStdString(why);
    } else {
        QLocalServer::removeServer(name);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(name))
            m_socketProblem = name + QStringLiteral(": ") + server->errorString();
    }
    if (!m_socketProblem.isEmpty()) {
        m_socketProblem = text(added::LoaderCannotReachTrend).arg(m_socketProblem);
        std::fprintf(stderr, "vok-trend: %s\n", m_socketProblem.toLocal8Bit().constData());
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* client = server->nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().contains("close"))
                    close();
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    QMenu* file = menuBar()->addMenu(text(1, "&File"));
    QAction* save = file->addAction(text(added::SavePicture));
    connect(save, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QString(), QStringLiteral("trend.png"), QStringLiteral("PNG (*.png)"));
        if (!path.isEmpty() && !savePicture(path))
            QMessageBox::warning(this, windowTitle(), text(added::CannotWrite).arg(path));
    });
    QAction* exit = file->addAction(text(4, "E&xit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    QMenu* help = menuBar()->addMenu(text(17, "&Help"));
    QAction* version = help->addAction(text(18, "&Version"));
    connect(version, &QAction::triggered, this, [this] {
        QMessageBox box(this);
        // The menu entry's caption without its mnemonic and its dots.
        QString caption = text(18, "Version information").remove(QLatin1Char('&'));
        if (caption.endsWith(QStringLiteral("...")))
            caption.chop(3);
        box.setWindowTitle(caption);
        box.setIconPixmap(windowIcon().pixmap(48, 48));
        box.setText(QStringLiteral("Trend Version 1.03h"));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    });

    m_view = new CTrendView(m_texts, plotWidth, plotHeight, this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(m_view);
    scroll->setWidgetResizable(true);
    setCentralWidget(scroll);
    if (m_socketProblem.isEmpty())
        statusBar();
    else
        statusBar()->showMessage(m_socketProblem);
}

QString CTrendMainFrame::text(int id, const char* fallback) const
{
    const QString t = vok::decodeText(m_texts.text(id));
    if (!t.isEmpty())
        return t;
    return QString::fromUtf8(fallback && *fallback ? fallback : added::english(id));
}

bool CTrendMainFrame::openLog(const QString& path)
{
    auto bytes = vok::readWholeFile(path.toStdString());
    if (!bytes) {
        QMessageBox::warning(this, windowTitle(), text(added::CannotRead).arg(path));
        return false;
    }
    trendplot::TrendData data;
    std::string error;
    const bool whole = trendplot::readTrendLog(bytes->view(), data, &error);
    if (!whole)
        QMessageBox::warning(this, windowTitle(), text(added::LogReadUpTo).arg(path, QString::fromStdString(error)));
    if (data.stamps.empty() && !whole)
        return false;
    m_view->showLog(std::move(data));
    statusBar()->showMessage(path);
    return true;
}

bool CTrendMainFrame::savePicture(const QString& path)
{
    return m_view->panelImage().save(path, "PNG");
}

void CTrendMainFrame::closeEvent(QCloseEvent* event)
{
    // The section is let go before the window: the loader sees viewerOpen = 0 at once.
    m_view->release();
    event->accept();
}
