/*
 * Starts the loader. It answers --help and --version before any window, then creates the
 * application and makes sure only one loader runs per user. After that it chooses and enters the
 * working folder and shows the main window filling the screen. The single-instance guard reaches
 * the window through a pointer that is set only while the window exists, so a later start can
 * bring it forward. Notes about a newly made folder or a run without the guard are collected and
 * handed to the window, which shows them once its texts are loaded.
 */
#include "addedtexts.h"
#include "mainframe.h"
#include "singleinstance.h"
#include "texttable.h"
#include "workfolder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <cstdio>
#include <string>

namespace {

// Printed unchanged for --help or -h.
const char* kUsage = R"(usage: vok-loader

The engineering program of the VOK temperature controllers: it reads every parameter of the
modules on an RS-485 line (Modbus RTU) into the PC, shows them in a tree of groups and a grid
of stations and channels, edits them online or offline, writes them back, keeps them in
parameter files, prints and lists them, and logs a data trend that vok-trend shows.

The working folder holds the language folders (file/language1 ...) and DATA/: the current
folder when it holds file/, else $XDG_DATA_HOME/vok-tools (~/.local/share/vok-tools), made at
the first start from the installed sample language folders.

options:
  --help       this text
  --version    the version

environment:
  VOK_PROFILE        the application profile (else ~/.config/vok-loader/vokloader.ini);
                     section [Ports] maps COM1 ... COM9 to devices (else /dev/ttyUSB0 ...)
  XDG_DATA_HOME      where the user's working folder is made
  XDG_RUNTIME_DIR    the user's private folder (mode 0700) for the lock and the socket that
                     keep one loader per user (else ~/.cache/vok-tools)

See also vokctl(1), voksim(1), vok-trend.
)";

} // namespace

int main(int argc, char** argv)
{
    // Answered before any window: these work without a display.
    for (int i = 1; i < argc; ++i) {
        // Any other argument is left for QApplication; only these two end the program here.
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("vok-loader %s\n", VOK_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("org.voktools.loader"));
    QApplication::setApplicationName(QStringLiteral("VOK loader"));

    // Keyed by the executable's base name.
    SingleInstance instance(QFileInfo(QString::fromLocal8Bit(argv[0])).baseName());
    CMainFrame* frame = nullptr;
    // Returns false while there is no window, before it is built or after the event loop ends, so
    // the caller knows nothing was raised. showNormal comes first so a minimised window comes back
    // before it is maximised.
    instance.raiseWindow = [&frame] {
        if (!frame)
            return false;
        frame->showNormal();
        frame->showMaximized();
        frame->raise();
        frame->activateWindow();
        return true;
    };
    // RaisedOther: another loader took the request and came forward. OtherStarting: another loader
    // has no window yet. In either case this process ends with 0, and only First goes on.
    switch (instance.claim()) {
    case SingleInstance::Result::RaisedOther:
        return 0;
    case SingleInstance::Result::OtherStarting:
        QMessageBox::information(nullptr, QApplication::applicationName(), QStringLiteral("The VOK loader is starting. "));
        return 0;
    case SingleInstance::Result::First:
        break;
    }
    // Without a private folder the loader still runs, and says that it runs unguarded.
    if (!instance.problem().isEmpty())
        std::fprintf(stderr, "vok-loader: %s\n", instance.problem().toLocal8Bit().constData());

    // Every relative path starts from the working folder: here when it holds file/, else the
    // user's own, made at the first start.
    const vok::WorkingFolder folder = vok::chooseWorkingFolder(QDir::currentPath().toStdString(), vok::userWorkingFolder(),
                                                               vok::installedSamples(vok::executableFolder()));
    // Every relative path depends on this folder, so an error from choosing it, or a failure to
    // enter it, ends the program with 1.
    if (!folder.error.empty() || !QDir::setCurrent(QString::fromStdString(folder.path))) {
        QMessageBox::critical(nullptr, QApplication::applicationName(),
                              QStringLiteral("The VOK loader has no working folder: %1.").arg(QString::fromStdString(folder.error)));
        return 1;
    }

    CMainFrame window;
    frame = &window;
    QStringList notes;
    // Said once the window has the folder's texts.
    const QString made = folder.note.empty() ? QString() : QString::fromStdString(vok::say(added::WorkingFolderMade, {folder.path}));
    for (const QString& note : {made, instance.problem()}) {
        if (!note.isEmpty())
            notes << note;
    }
    // Both notes joined by a space; an empty string when there is neither.
    window.setStartNote(notes.join(QLatin1Char(' ')));
    // Without a window manager "maximised" means nothing; fill the screen ourselves.
    window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.showMaximized();
    const int rc = app.exec();
    // Cleared before the window goes out of scope, so a raise request arriving late finds no
    // window.
    frame = nullptr;
    return rc;
}
