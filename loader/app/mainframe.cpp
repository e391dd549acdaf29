/*
 * The loader's main window. It owns the reporter and the LoaderCore, builds the menus, the search
 * box and tree on the left and the parameter view on the right, and sends each command to a dialog
 * or to a transfer run by the core's workers. Start-up runs once after the first show: the family
 * and mode dialogs, the definitions, then the parameter tree. Commands follow vok::commandGates,
 * checked again every 250 ms and when the edit menu opens. A transfer's end reaches transferEnded
 * through a queued call, which updates the comparison map, the undo history, any restore in
 * progress and the messages. Closing asks about saving, saves the tree files, and stops the
 * workers and the trend section.
 */
#include "mainframe.h"

#include "qttranslation.h"

#include "addedtexts.h"
#include "restorepoint.h"

#include "commwindow.h"
#include "comsetdlg.h"
#include "desktopwindows.h"
#include "detaildlg.h"
#include "differencedlg.h"
#include "exitdialog.h"
#include "fileutil.h"
#include "guireporter.h"
#include "localnames.h"
#include "uitext.h"
#include "initdialogs.h"
#include "inputdlg.h"
#include "meterbar.h"
#include "modulestatusdlg.h"
#include "paralistdlg.h"
#include "paramfile.h"
#include "pilc.h"
#include "searchbox.h"
#include "singleinstance.h"
#include "stationsetup.h"
#include "textcodec.h"
#include "transferselect.h"
#include "treeexp.h"
#include "trenddefdlg.h"
#include "utilitydlg.h"
#include "vokview.h"

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <QLabel>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

// The status bar exists before buildMenus(), which connects every action to its clearMessage. The
// settings and texts are loaded before the menus, whose captions come from those texts.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("VOK loader"));
    // The reporter is made before the core, which is given it by reference; the core's texts are
    // then handed back to the reporter.
    m_reporter = std::make_unique<GuiReporter>();
    m_core = std::make_unique<LoaderCore>(*m_reporter);
    m_reporter->setTexts(&m_core->texts);
    m_reporter->setWindow(this);

    // Status bar and meter bar first, then the settings and texts, then the menus and panes.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* status = new QStatusBar(central);
    m_statusBar = status;
    m_status = new QLabel(status);
    m_status->setObjectName("statusText");
    status->addWidget(m_status, 1);
    m_meter = new CMeterBar(central);
    m_meter->setObjectName("meterBar");

    m_core->loadSettingsAndTexts();
    // Qt's own buttons and dialogs in the folder's language too.
    vok::useQtTranslation(m_core->texts.say(added::QtTranslation));
    buildMenus();

    m_splitter = new QSplitter(Qt::Horizontal, central);
    auto* left = new QWidget(m_splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    m_search = new CSearchBox(m_core->texts, left);
    m_tree = new CTreeExp(left);
    leftLayout->addWidget(m_search);
    leftLayout->addWidget(m_tree, 1);
    m_search->onChoose = [this](const tree::SearchHit& hit) { goTo(hit); };
    m_tree->setMenuTexts(m_core->text(156, "Favourite"), m_core->text(157, "Hide"));
    m_view = new CVokView(*m_core, m_splitter);
    // Escape stops a transfer and the data-trend logging.
    auto stop = [this] {
        m_core->workers->requestStop();
        if (m_core->trendLogger)
            m_core->trendLogger->stop();
    };
    m_tree->onEscape = stop;
    m_view->onEscape = stop;
    m_tree->onFocusView = [this] { m_view->setFocus(); };
    m_view->onFocusTree = [this] { m_tree->setFocus(); };
    // refreshViews() reloads the current page with mode 1; pages chosen in the tree or the search
    // use 0. Mode 1 reaches showPage as true.
    m_tree->onLoadPage = [this](int node, int mode) { loadPage(node, mode); };
    m_view->onOpenCell = [this](int row, int column, bool detail) { openCell(row, column, detail); };
    m_view->onTypedIntoCell = [this](int row, int column, const QString& typed) { openCell(row, column, false, typed); };
    // A choice cell shows its code; the status bar says what the code means.
    m_view->onSelectionText = [this](const QString& text) {
        // An empty text clears the message rather than showing an empty one.
        if (text.isEmpty())
            m_statusBar->clearMessage();
        else
            m_statusBar->showMessage(text);
    };
    // Gives the editor its callbacks to this window: communication, refreshes, undo steps,
    // refusals and write failures.
    wireEditor();
    m_splitter->addWidget(left);
    m_splitter->addWidget(m_view);
    m_splitter->setStretchFactor(1, 1);
    // Starting widths of 240 and 1000 pixels; the view's stretch factor lets it take any extra
    // width.
    m_splitter->setSizes({240, 1000});
    layout->addWidget(m_splitter, 1);
    layout->addWidget(status);
    layout->addWidget(m_meter);
    setCentralWidget(central);

    std::string error;
    // The shared trend section is reset only when it opens. A failure shows a fixed message with
    // the error under it, and greyForFamily() later disables TrendDef.
    if (m_core->trendSection.open(&error))
        m_core->trendSection.reset();
    else
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8("データロギング用オープンに失敗しました。") + "\n" + QString::fromStdString(error));

    // The reporter drives the meter bar (start with a total, advance, finish) and the status bar:
    // status texts stay 3 s, notes 5 s, refreshes go to refreshViews().
    m_reporter->onProgressStart = [this](std::uint32_t total) { m_meter->start(total); };
    m_reporter->onProgressAdvance = [this](int amount) { m_meter->advance(amount); };
    m_reporter->onProgressEnd = [this] { m_meter->finish(); };
    m_reporter->onStatusText = [this](const QString& t) { m_statusBar->showMessage(t, 3000); };
    m_reporter->onNote = [this](const QString& t) { m_statusBar->showMessage(t, 5000); };
    m_reporter->onRefresh = [this](vok::Refresh what) { refreshViews(what); };

    // The label is updated once a second, and once now so it is not empty during the first second.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CMainFrame::updateStatus);
    timer->start(1000);
    updateStatus();
    // The commands follow the line's users: a transfer's end, a re-read that starts or ends.
    auto* commands = new QTimer(this);
    // Every 250 ms, so a transfer's end or a re-read shows in the menus without a separate signal.
    connect(commands, &QTimer::timeout, this, &CMainFrame::updateCommands);
    commands->start(250);

    // Escape stops a transfer; F6 and Shift+F6 move between the panes.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, stop);
    auto* next = new QShortcut(QKeySequence(Qt::Key_F6), this);
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), this);
    // With two panes both keys toggle. Focus in the search box counts as not the tree, so it moves
    // to the tree.
    auto toggle = [this] {
        if (m_tree->hasFocus())
            m_view->setFocus();
        else
            m_tree->setFocus();
    };
    connect(next, &QShortcut::activated, this, toggle);
    connect(previous, &QShortcut::activated, this, toggle);
}

// shutdown() runs here too, so a window destroyed without a close event still stops the workers
// and releases the trend section.
CMainFrame::~CMainFrame()
{
    shutdown();
}

// Builds the menu bar from tables of entries. Actions are returned in table order, so the lists
// kept at the end pick actions by position.
void CMainFrame::buildMenus()
{
    // The caption is the fallback text and the source of the object name and shortcut; a null
    // handler leaves the entry disabled.
    struct Entry {
        const char* caption;
        int textId; // 0 keeps the caption
        void (CMainFrame::*handler)();
    };
    auto addMenu = [this](int textId, const char* fallback, std::initializer_list<Entry> entries) {
        QMenu* menu = menuBar()->addMenu(m_core->text(textId, fallback));
        QList<QAction*> actions;
        for (const Entry& e : entries) {
            QAction* a = menu->addAction(e.textId ? m_core->text(e.textId, e.caption) : QString::fromLatin1(e.caption));
            // Example: "&Print...\tCtrl+P" becomes the object name "Print...", and "Ctrl+P"
            // becomes its shortcut.
            a->setObjectName(QString::fromLatin1(e.caption).remove('&').section('\t', 0, 0));
            // A caption's "\tCtrl+P" only shows the key; the shortcut is set apart.
            if (const QString key = QString::fromLatin1(e.caption).section('\t', 1); !key.isEmpty())
                a->setShortcut(QKeySequence(key));
            // The next command takes the place of the last one's message.
            connect(a, &QAction::triggered, m_statusBar, &QStatusBar::clearMessage);
            // Every action first clears the status message, then runs its handler.
            if (e.handler)
                connect(a, &QAction::triggered, this, e.handler);
            else
                a->setEnabled(false); // the command's window comes with later work
            actions.push_back(a);
        }
        return actions;
    };
    auto file = addMenu(1, "&File", {{"Setup", 2, &CMainFrame::commandSetup},
                                     {"&Print...\tCtrl+P", added::PrintCommand, &CMainFrame::commandPrint},
                                     {"Print Pre&view", added::PrintPreviewCommand, &CMainFrame::commandPrintPreview},
                                     {"P&rint Setup...", 3, &CMainFrame::commandPrintSetup},
                                     {"E&xit", 4, nullptr}});
    // Exit has no handler in the table; it is enabled here and tied to close(), so closeEvent asks
    // about saving.
    file[4]->setEnabled(true);
    connect(file[4], &QAction::triggered, this, &QWidget::close);
    // The edit commands are the loader's own; the text table has no texts for them.
    m_editActions = addMenu(added::Edit, "&Edit", {{"&Undo\tCtrl+Z", added::Undo, &CMainFrame::commandUndo},
                                         {"&Redo\tCtrl+Y", added::Redo, &CMainFrame::commandRedo},
                                         {"&Copy page\tCtrl+C", added::CopyPage, &CMainFrame::commandCopyPage},
                                         {"&Find parameter...\tCtrl+F", added::FindParameter, &CMainFrame::commandFind}});
    // The actions' parent is their menu. When it opens, the gates are checked first, then Undo and
    // Redo stay enabled only if the gate allows them and there is a step to take.
    if (auto* editMenu = qobject_cast<QMenu*>(m_editActions[0]->parent())) {
        connect(editMenu, &QMenu::aboutToShow, this, [this] {
            const vok::UndoHistory& u = m_core->undo;
            updateCommands();
            // The label names the step, for example the undo label in the UndoWhat text. With
            // nothing to undo, online, it shows the UndoOnline text in place of the plain one.
            m_editActions[0]->setEnabled(u.canUndo() && m_editActions[0]->isEnabled());
            m_editActions[0]->setText(u.canUndo() ? m_core->text(added::UndoWhat).arg(QString::fromStdString(u.undoLabel()))
                                                  : m_core->settings.online ? m_core->text(added::UndoOnline)
                                                                            : m_core->text(added::Undo));
            m_editActions[1]->setEnabled(u.canRedo() && m_editActions[1]->isEnabled());
            m_editActions[1]->setText(u.canRedo() ? m_core->text(added::RedoWhat).arg(QString::fromStdString(u.redoLabel()))
                                                  : m_core->text(added::Redo));
        });
    }
    auto view = addMenu(5, "&View", {{"ModuleStatus", 8, &CMainFrame::commandModuleStatus},
                                     {"PilcDisp", 19, &CMainFrame::commandPilcDisp},
                                     {"TrendDef", 9, &CMainFrame::commandTrendDef},
                                     {"Utility", 10, &CMainFrame::commandUtility},
                                     {"ParametersList", 11, &CMainFrame::commandParametersList},
                                     {"&Related parameters...\tF1", added::RelatedParameters, &CMainFrame::commandDetail}});
    // Beside the entries of the text table: the download of the changes and the comparison
    // with the line, which the table has no texts for.
    m_dataActions = addMenu(12, "&Data", {{"UpLoad (Module->PC)", 13, &CMainFrame::commandUpload},
                                          {"DownLoad (PC->Module)", 14, &CMainFrame::commandDownload},
                                          {"DownLoad changes (PC->Module)", added::DownloadChanges, &CMainFrame::commandDownloadChanges},
                                          {"Compare (PC<->Module)", added::Compare, &CMainFrame::commandCompare},
                                          {"Synchronise (PC->Module)", added::Synchronise, &CMainFrame::commandSync},
                                          {"Undo last download", added::UndoDownload, &CMainFrame::commandUndoDownload},
                                          {"Open (File->PC)", 15, &CMainFrame::commandOpen},
                                          {"Save (PC->File)", 16, &CMainFrame::commandSave}});
    m_setupAction = file[0];
    addMenu(17, "&Help", {{"&About VOK loader...", 18, &CMainFrame::commandAbout}});
    // TrendDef, Utility, Print and Print Preview are usable only in family 0. Undo, Redo, Utility
    // and ParametersList need the store gate; Copy page and Find are in no gated list and stay
    // usable during a transfer.
    m_familyZeroOnly = {view[2], view[3], file[1], file[2]};
    m_trendDef = view[2];
    m_storeActions = {m_editActions[0], m_editActions[1], view[3], view[4]};
    m_moduleStatus = view[0];
}

// Applies the gates to every command. The tree and view (the splitter) are disabled while the
// store may not be edited. Data commands follow the transfer gate, and store commands follow the
// edit gate. The family-zero-only commands stay off in other families even when their gate opens.
// The title is refreshed here too, so it follows changedSinceFile within 250 ms.
void CMainFrame::updateCommands()
{
    // The one place that decides what may be used now, from who uses the line.
    const vok::CommandGates g = vok::commandGates(*m_core->workers, *m_core->link);
    const bool familyZero = m_core->family == 0;
    // Enabled only when the gate opens and the family is 0 or the action is not in the
    // family-zero-only list.
    auto allowed = [&](QAction* a, bool gate) { a->setEnabled(gate && (familyZero || !m_familyZeroOnly.contains(a))); };
    m_splitter->setEnabled(g.editStore);
    for (QAction* a : m_dataActions)
        allowed(a, g.transfers);
    for (QAction* a : m_storeActions)
        allowed(a, g.editStore);
    allowed(m_moduleStatus, g.moduleStatus);
    m_setupAction->setEnabled(g.setup);
    updateTitle();
}

QString CMainFrame::titleText() const
{
    const bool any = std::any_of(m_core->store.stationPresent.begin(), m_core->store.stationPresent.end(),
                                 [](auto p) { return p != 0; });
    const QString name = m_core->fileName.empty() ? m_core->text(added::NoFile)
                                                  : QFileInfo(QString::fromStdString(m_core->fileName)).fileName();
    // The mark says that what the window holds is not in that file (yet).
    const bool unsaved = any && m_core->changedSinceFile;
    // Example: a changed store read from a file shows "*" plus the file's name, then " - VOK
    // loader". With no station present the mark never shows.
    return (unsaved ? QStringLiteral("*") : QString()) + name + QStringLiteral(" - VOK loader");
}

void CMainFrame::updateTitle()
{
    // Set only when it differs, as this runs every 250 ms.
    if (const QString t = titleText(); windowTitle() != t)
        setWindowTitle(t);
}

// Returns true when the command must not run now, and shows the gate's reason for 5 s.
// moduleStatus picks the module-status gate in place of the edit gate.
bool CMainFrame::refusedNow(bool moduleStatus)
{
    const vok::CommandGates g = vok::commandGates(*m_core->workers, *m_core->link);
    if (moduleStatus ? g.moduleStatus : g.editStore)
        return false;
    m_statusBar->showMessage(m_core->text(added::NotNow).arg(QString::fromStdString(g.why)), 5000);
    return true;
}

// Runs once after start-up. It disables TrendDef when the section did not open; in families other
// than 0 it also disables the family-zero-only commands, which updateCommands() keeps off.
void CMainFrame::greyForFamily()
{
    // Without the shared section there is nothing to log into.
    if (!m_core->trendSection.isOpen())
        m_trendDef->setEnabled(false);
    if (m_core->family == 0)
        return;
    for (QAction* a : m_familyZeroOnly)
        a->setEnabled(false);
}

QString CMainFrame::statusText() const
{
    return m_status->text();
}

// The status label: an "Online:" or "Offline:" prefix, then either the error with the time of the
// first failure or the current station.
void CMainFrame::updateStatus()
{
    QString text = m_core->settings.online ? QStringLiteral("Online:") : QStringLiteral("Offline:");
    // Text 121 stays until a request succeeds again; the time says how old it is.
    if (m_core->master->lastCommStatus() != 0) {
        // The time of the first failure is kept across ticks. Example: errors from 10:15:02
        // onwards keep showing that time until a request succeeds, which clears it.
        if (!m_failedSince.isValid())
            m_failedSince = QDateTime::currentDateTime();
        text += m_core->text(121, "Communication error")
            + m_core->text(added::FailedSince).arg(m_failedSince.toString(QStringLiteral("HH:mm:ss")));
    } else {
        m_failedSince = QDateTime();
        // Station 0 shows nothing after the prefix.
        if (m_core->master->currentStation() != 0)
            text += QStringLiteral("ST=%1").arg(m_core->master->currentStation());
    }
    m_status->setText(text);
    // Online has one tip; offline gives one tip after a reception start (startupMode 2) and
    // another after any other start.
    m_status->setToolTip(m_core->settings.online
                             ? m_core->text(added::OnlineTip)
                             : m_core->settings.startupMode == 2
                             ? m_core->text(added::OfflineTipSetup)
                             : m_core->text(added::OfflineTipRestart));
}

// Which kind of refresh is asked for is not used: the current page is always reloaded with mode 1,
// then both panes are repainted.
void CMainFrame::refreshViews(vok::Refresh)
{
    // The columns follow the channel lists, which a transfer or a file may have changed.
    if (m_currentPage >= 0)
        loadPage(m_currentPage, 1);
    m_view->update();
    m_tree->update();
}

// Returns false before a tree exists or when the tree gives no page for the node; the page shown
// and m_currentPage then stay as they were.
bool CMainFrame::loadPage(int node, int mode)
{
    if (!m_paramTree)
        return false;
    tree::Page page;
    if (!m_paramTree->loadPage(node, page))
        return false;
    m_currentPage = node;
    m_view->showPage(page, mode == 1);
    return true;
}

// Replaces any earlier tree, after a language change for example. It hands the new tree to the
// tree pane, the search box and the transfer's slot count, then shows the first favourite page.
void CMainFrame::buildTree()
{
    // m_currentPage refers to nodes of the old tree, so it is reset with it.
    m_paramTree = std::make_unique<tree::ParameterTree>(*m_core->tables, m_core->texts, m_core->family);
    m_currentPage = -1;
    m_paramTree->onMessage = [this](const std::string& m) {
        QMessageBox::information(this, windowTitle(), QString::fromStdString(m));
    };
    m_paramTree->onTextMessage = [this](int id) { QMessageBox::information(this, windowTitle(), m_core->text(id)); };
    // Hidden marks are read before the tree is built.
    m_paramTree->loadHiddenMarks();
    m_paramTree->build();
    // The transfer's progress total uses this count.
    m_core->transfer->nodeSlotsInUse = m_paramTree->slotsInUse();
    m_tree->setTree(m_paramTree.get());
    m_search->setTree(m_paramTree.get());
    const int first = m_paramTree->firstFavouritePage();
    m_tree->selectNode(first);
    loadPage(first, 0);
}

// A message box raised while a modal dialog is up, the detail screen for example, is parented to
// that dialog so it appears above it.
QWidget* CMainFrame::dialogParent()
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : this;
}

// Connects the editor to this window: communication windows, refreshes, undo steps around offline
// changes, refusals, confirmations and write errors.
void CMainFrame::wireEditor()
{
    edit::Editor& e = *m_core->editor;
    e.openCommunication = [this](int station, int channel, int row) { openCommunication(station, channel, row); };
    e.refreshTree = [this] { refreshViews(vok::Refresh::TreeAndViews); };
    // Every change marks the store as differing from its file, which the title's "*" shows.
    e.onChanged = [this] {
        m_core->changedSinceFile = true;
        // What is written online is on the module: the offline steps before it no longer
        // describe the store against the module.
        if (m_core->settings.online && (m_core->undo.canUndo() || m_core->undo.canRedo())) {
            // Steps are cleared only if there are any, so the message appears once per online
            // write that invalidates them.
            m_core->undo.clear();
            m_statusBar->showMessage(m_core->text(added::WrittenOnline), 5000);
        }
    };
    // Each offline change is one undo step covering its own station.
    e.beforeOfflineChange = [this](int stationIndex) { m_core->undo.begin({stationIndex}); };
    e.afterOfflineChange = [this](int, const std::string& what) { m_core->undo.commit(what); };
    e.onRefused = [this](int textId) { QMessageBox::information(dialogParent(), windowTitle(), m_core->text(textId)); };
    e.confirmConsequences = [this](int channel, const vok::ParameterDefinition& d,
                                   const std::vector<edit::Editor::Consequence>& list) {
        return confirmConsequences(channel, d, list);
    };
    // The error text is followed by the result's description in brackets.
    e.onWriteFailed = [this](int textId, int result) {
        QMessageBox::warning(dialogParent(), windowTitle(),
                             m_core->text(textId, "Communication error") + QStringLiteral(" (%1)").arg(QString::fromStdString(
                                 vok::commResultText(result))));
    };
}

// Asks whether an edit may go ahead when it changes other parameters; returns true only on OK. The
// text names the parameter, its station and channel, and the count.
bool CMainFrame::confirmConsequences(int channel, const vok::ParameterDefinition& d,
                                     const std::vector<edit::Editor::Consequence>& list)
{
    const bool online = m_core->settings.online != 0;
    const int n = static_cast<int>(list.size());
    // A separate text for online and offline, as online the changes go to the module at once.
    QString text = m_core->text(online ? added::ConsequencesOnline : added::ConsequencesOffline)
                       .arg(vok::decodeText(d.name), stationChannelText(m_core->texts, channel))
                       .arg(n);
    QString details;
    for (const edit::Editor::Consequence& c : list)
        details += QStringLiteral("%1: %2 -> %3\n")
                       .arg(vok::decodeText(c.name), vok::decodeText(c.before), vok::decodeText(c.after));
    // At most 12 changes are listed in the text; the full list is in the details. Example: 15
    // changes show 12 lines and then the AndMore text with 3.
    const int shown = 12;
    for (int i = 0; i < std::min<int>(shown, static_cast<int>(list.size())); ++i)
        text += QStringLiteral("\n  %1: %2 -> %3")
                    .arg(vok::decodeText(list[static_cast<std::size_t>(i)].name),
                         vok::decodeText(list[static_cast<std::size_t>(i)].before),
                         vok::decodeText(list[static_cast<std::size_t>(i)].after));
    if (static_cast<int>(list.size()) > shown)
        text += QStringLiteral("\n  ") + m_core->text(added::AndMore).arg(static_cast<int>(list.size()) - shown);
    text += QStringLiteral("\n\n") + m_core->text(added::GoAhead);
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel, dialogParent());
    box.setObjectName(QStringLiteral("consequences"));
    box.setDetailedText(details);
    // Cancel is the default, so Enter alone does not confirm.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

// Opens a window that follows a running command (row >= 0) or a station's read-back.
void CMainFrame::openCommunication(int station, int channel, int row)
{
    // A command is followed until the module ends it (text 123); a changed defining register
    // has the station read back at once (text 119).
    const QString preset = row >= 0 ? m_core->text(123, "Command running") : m_core->text(119, "Reading");
    // A child of the open detail screen: a modal dialog blocks every window but its own, and
    // Stop must work while the detail screen is open.
    QWidget* parent = m_detail ? static_cast<QWidget*>(m_detail) : this;
    // Shown without exec, so the window that opened it stays usable and the window's Stop works.
    auto* window = new CCommWindow(m_core->texts, *m_core->workers, *m_core->transfer, station, channel, row, preset, parent);
    // finishedStation counts from 1, while the comparison keys hold 0-based station indexes, hence
    // the - 1 below. Example: station 3 drops the entries keyed 2.
    connect(window, &CCommWindow::ended, this, [this](int finishedStation) {
        // The station was read again: what the last comparison said of it no longer holds.
        std::erase_if(m_core->comparison, [&](const auto& c) { return c.first.first == finishedStation - 1; });
        refreshViews(vok::Refresh::TreeAndViews);
        // Rows of an open detail screen are refreshed only when it shows the station that was
        // read.
        if (m_detail && m_detail->station() == finishedStation)
            m_detail->refreshRows();
    });
    window->show();
}

// Opens the cell's detail screen or its input dialog. typed carries characters typed into the cell
// for the input dialog.
void CMainFrame::openCell(int row, int column, bool detail, const QString& typed)
{
    CVokView* v = m_view;
    // Out-of-range cells, such as -1 with no current cell, are ignored.
    if (row < 0 || row >= v->rowCount() || column < 0 || column >= v->columnCount())
        return;
    const vok::ParameterDefinition d = v->definition(row);
    const int channel = v->channelOfColumn(column);
    if (detail) {
        CDetailDlg dialog(*m_core, channel, d, this);
        // Set during exec so openCommunication() makes its window a child of the detail screen.
        m_detail = &dialog;
        dialog.exec();
        m_detail = nullptr;
        // A Communication window still following a command outlives the detail screen: its
        // re-read must still run and refresh the store.
        for (CCommWindow* comm : dialog.findChildren<CCommWindow*>()) {
            // Moved to this window before the dialog is destroyed at the end of this block,
            // keeping their flags so they stay separate windows.
            comm->setParent(this, comm->windowFlags());
            comm->show();
        }
        // The page is reloaded only when the detail screen changed something.
        if (dialog.changed() && m_currentPage >= 0)
            loadPage(m_currentPage, 1);
        return;
    }
    // A failed read leaves current at 0.
    std::uint16_t current = 0;
    // Four channels per station: station channel / 4 + 1 and register slot channel % 4. Example:
    // channel 9 reads station 3, slot 1.
    m_core->store.getStoredValue(channel / 4 + 1, d.registers[static_cast<std::size_t>(channel % 4)], current);
    // Repainted only when the input dialog returns true.
    if (openInput(*m_core, channel, d, current, edit::Mode::View, this, typed))
        m_view->update();
}

// Opens the detail screen for the current cell; with an empty page a hint stays 10 s.
void CMainFrame::commandDetail()
{
    if (m_view->rowCount() == 0 || m_view->columnCount() == 0) {
        m_statusBar->showMessage(m_core->text(added::ChooseACell), 10000);
        return;
    }
    openCell(m_view->currentRow(), m_view->currentColumn(), true);
}

// Saves favourites and hidden marks, each reporting its own failure.
void CMainFrame::saveTreeFiles()
{
    if (!m_paramTree)
        return;
    // Each file on its own: favourites that cannot be written do not cost the hidden marks.
    std::string error;
    if (!m_paramTree->saveFavourites(&error))
        QMessageBox::warning(this, windowTitle(),
                             m_core->text(added::FavouritesNotSaved).arg(QString::fromStdString(error)));
    // Cleared so the second message does not repeat the first error.
    error.clear();
    if (!m_paramTree->saveHiddenMarks(&error))
        QMessageBox::warning(this, windowTitle(),
                             m_core->text(added::MarksNotSaved).arg(QString::fromStdString(error)));
}

// Returns true when the command may go on: No, or Yes followed by a save that returned 0 or more.
// Cancel and Escape return false.
bool CMainFrame::saveFirst()
{
    QMessageBox box(QMessageBox::Question, windowTitle(), m_core->text(118, "Save?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    // The table's own words for the buttons.
    box.button(QMessageBox::Yes)->setText(m_core->text(132, "&Yes"));
    // The texts are set after the buttons exist, which QMessageBox makes from the flags.
    box.button(QMessageBox::No)->setText(m_core->text(133, "&No"));
    box.button(QMessageBox::Cancel)->setText(m_core->text(98, "Cancel"));
    switch (box.exec()) {
    case QMessageBox::Yes:
        // A save that was cancelled or failed stops the command: the edits are still only here.
        return saveParameterFile() >= 0;
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

// Sets up and starts a worker transfer; its end comes back through transferEnded().
void CMainFrame::startTransfer(vok::TransferType type)
{
    // A restore is always verified: it must say whether the modules are back.
    m_core->transfer->verifyAfterDownload = m_verify || type == vok::TransferType::Restore;
    // The transfer uses the restore-point choice last made in the station dialog.
    m_core->transfer->restorePoints = m_restorePoints;
    // A restore records the point it writes back, not the open file.
    if (type != vok::TransferType::Restore)
        m_core->transfer->sourceFile = m_core->sourceFileForRecord();
    // The int the worker passes is not used.
    m_core->workers->onTransferFinished = [this, type](int) {
        // Queued onto this window's event loop, so transferEnded() and the refreshes run there,
        // whichever thread reports the end.
        QMetaObject::invokeMethod(this, [this, type] {
            transferEnded(type);
            refreshViews(vok::Refresh::TreeAndViews);
            updateCommands();
        }, Qt::QueuedConnection);
    };
    // Commands are checked again at once, without waiting for the 250 ms timer.
    m_core->workers->startTransferWorker(type);
    // While it runs nobody edits; Escape still reaches the frame.
    updateCommands();
}

// Runs the start-up the first time the window is shown; later shows do nothing more.
void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_startupDone)
        return;
    m_startupDone = true;
    // The start-up procedure runs once the window is up, as the tree's first update.
    QTimer::singleShot(0, this, [this] {
        // Start warnings come first, each in its own box.
        for (const std::string& w : m_core->startWarnings)
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(w));
        // A cancelled start closes the window without the save question, which quitWithoutAsking
        // skips.
        if (runStartup() != 0) {
            m_core->quitWithoutAsking = true;
            close();
            return;
        }
        greyForFamily();
        buildTree();
        m_ready = true;
        if (!m_startNote.isEmpty())
            m_statusBar->showMessage(m_startNote, 15000);
    });
}

// Returns -1 when the family or mode dialog is cancelled, 0 otherwise. Settings come from the
// reloaded profile first, then the family's definitions, then the chosen start.
int CMainFrame::runStartup()
{
    LoaderCore& c = *m_core;
    // Language changes are counted per run; closeEvent and the setup dialog use the count.
    c.settings.languageChanges = 0;
    c.profile.reload();
    // OnOff_flg, 0 when absent, sets both the remembered flag and the online state.
    c.settings.onOffFlag = c.profile.ini().intValue(vok::kProfileSection, "OnOff_flg", 0);
    c.settings.online = c.settings.onOffFlag;
    vok::loadCommSettings(c.profile, c.settings);
    m_restorePoints = c.settings.restorePoints != 0;

    CINIT_SelectDlg familyDialog(c.texts, this);
    if (familyDialog.exec() != QDialog::Accepted)
        return -1;
    // The definitions depend on the family just chosen, so they are loaded before any tree is
    // made.
    c.loadDefinitions(familyDialog.family());
    {
        // The module data reception starts before the tree is shown; its progress total
        // needs the tree's size already.
        tree::ParameterTree counter(*c.tables, c.texts, c.family);
        // The counting tree is discarded at the end of this block; buildTree() makes the tree that
        // is shown.
        counter.build();
        c.transfer->nodeSlotsInUse = counter.slotsInUse();
    }

    // Each callback returns false when its step was cancelled or failed.
    CINIT_ModeDlg modeDialog(c.texts, c.family, this);
    // Offline start with initial values: the stations come from the setup dialog, then each
    // parameter gets the defaults of its family's lists.
    modeDialog.onInitialValues = [this, &c, &modeDialog] {
        c.settings.online = 0;
        c.settings.startupMode = 0;
        CStSet setup(c.texts, c.store, &modeDialog);
        if (setup.exec() != QDialog::Accepted)
            return false;
        c.store.rebuildChannelLists();
        // Family 0 takes the Function and Event lists, family 1 Com, any other ProfCom.
        if (c.family == 0) {
            c.tables->applyDefaults(vok::ListType::Function, c.store);
            c.tables->applyDefaults(vok::ListType::Event, c.store);
        } else {
            c.tables->applyDefaults(c.family == 1 ? vok::ListType::Com : vok::ListType::ProfCom, c.store);
        }
        return true;
    };
    // Offline start from a file: any negative result from opening (a cancelled dialog, an empty or
    // unreadable file) counts as failure.
    modeDialog.onFromFile = [this, &c] {
        c.settings.online = 0;
        c.settings.startupMode = 1;
        if (openParameterFile() < 0)
            return false;
        c.store.rebuildChannelLists();
        return true;
    };
    // Reception start; specified asks which stations to read.
    modeDialog.onReception = [this, &c, &modeDialog](bool specified) {
        // Any family but 0 has only station 1.
        if (c.family != 0) {
            c.store.stationPresent.fill(0);
            c.store.stationPresent[0] = 1;
        } else if (specified) {
            // Starts with nothing ticked, as the selection passed is empty.
            CCStSetDlg2 select(c.texts, {}, &modeDialog);
            if (select.exec() != QDialog::Accepted)
                return false;
            c.store.stationPresent = select.selection();
            if (std::none_of(c.store.stationPresent.begin(), c.store.stationPresent.end(), [](auto p) { return p != 0; })) {
                // Nothing ticked would read nothing and say nothing.
                QMessageBox::information(&modeDialog, windowTitle(), m_core->text(added::NoStationChosen));
                return false;
            }
        } else {
            c.store.stationPresent.fill(1);
        }
        // Station presence is settled before the transfer starts, and the OnlineStart transfer
        // then runs on a worker.
        modeDialog.showStatus(c.text(119, "The module connection is being checked."));
        c.store.selectPresentStations();
        startTransfer(vok::TransferType::OnlineStart);
        // Online stays 0 here; startupMode 2 is what makes the online choice available in the
        // setup dialog.
        c.settings.online = 0;
        c.settings.startupMode = 2;
        return true;
    };
    if (modeDialog.exec() != QDialog::Accepted)
        return -1;
    return 0;
}

// Returns -1 when the file dialog is cancelled, else what opening the chosen file returns.
long long CMainFrame::openParameterFile()
{
    const QString filter = QString::fromStdString(vok::parameterFileFilter(m_core->family));
    const QString path = QFileDialog::getOpenFileName(this, QString(), QDir::currentPath(), filter);
    if (path.isEmpty())
        return -1;
    return openParameterFile(path);
}

// Returns -2 for an empty file, a negative value for a failed load, else the loader's count. Only
// a successful load changes the file name, clears undo and the comparison, and marks the store
// unchanged.
long long CMainFrame::openParameterFile(const QString& path)
{
    // An empty file is no parameter file: the store stays as it was.
    QFileInfo info(path);
    // Only an existing empty file is caught here; a missing path goes to the loader, which reports
    // it.
    if (info.isFile() && info.size() == 0) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(vok::parameterFileSizeProblem(path.toStdString(), 0)));
        return -2;
    }
    std::string error;
    long long size = 0;
    // size receives the file's real length, which the size check below uses.
    const long long n = vok::loadParameterFile(m_core->store, path.toStdString(), &error, &size);
    if (n < 0) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
        return n;
    }
    m_core->fileName = path.toStdString();
    m_core->changedSinceFile = false;
    m_core->undo.clear();
    m_core->comparison.clear();
    // A file of another size is said once here, and asked about again before a download.
    m_core->fileProblem = vok::parameterFileSizeProblem(path.toStdString(), size);
    // The problem is kept after the warning; downloadAllowed() asks about it, and a read from the
    // line clears it.
    if (!m_core->fileProblem.empty())
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(m_core->fileProblem + "."));
    return n;
}

// Saves the store under a chosen name. It returns -1 when cancelled and a negative value when the
// save fails. On success it returns the count written, and callers treat 0 or more as saved.
long long CMainFrame::saveParameterFile()
{
    const auto incomplete = m_core->store.incompleteStations();
    if (!incomplete.empty()) {
        // Station numbers shown from 1. Example: indexes 0 and 4 give "1, 5".
        QString stations;
        for (int i : incomplete)
            stations += (stations.isEmpty() ? "" : ", ") + QString::number(i + 1);
        const QString text = m_core->text(added::IncompleteSave).arg(stations);
        if (QMessageBox::question(this, windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
            return -1;
    }
    const QString filter = QString::fromStdString(vok::parameterFileFilter(m_core->family));
    QFileDialog dialog(this, QString(), QDir::currentPath(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets the family's own.
    dialog.setDefaultSuffix(QString::fromLatin1(vok::parameterFileExtension(m_core->family)));
    // No selected file counts as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return -1;
    std::string error;
    const long long n = vok::saveParameterFile(m_core->store, dialog.selectedFiles().first().toStdString(), &error);
    // A failed save must not look like a saved file; the old file is still there.
    if (n < 0) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
    } else {
        m_core->fileName = dialog.selectedFiles().first().toStdString();
        m_core->changedSinceFile = false;
        updateTitle();
        m_statusBar->showMessage(m_core->text(added::SavedTo).arg(dialog.selectedFiles().first()), 10000);
    }
    return n;
}

// Opens the setup dialog when the setup gate allows it. A language change made after start-up
// rebuilds the definitions and the tree; before that, start-up loads them itself.
void CMainFrame::commandSetup()
{
    // Refused with the gate's reason, like refusedNow().
    if (const vok::CommandGates g = vok::commandGates(*m_core->workers, *m_core->link); !g.setup) {
        m_statusBar->showMessage(m_core->text(added::NotNow).arg(QString::fromStdString(g.why)), 5000);
        return;
    }
    CComSetDlg dialog(*m_core, this);
    // The files of the folder being left: at the first change, and after any change made to
    // a tree that an earlier change rebuilt.
    dialog.onLanguageChange = [this](bool first) {
        if (first || (m_paramTree && m_paramTree->modified()))
            saveTreeFiles();
    };
    // The favourites and hidden marks of the old folder are saved from the dialog's callback,
    // before the folder changes.
    dialog.exec();
    if (dialog.languageChanged() && m_ready) {
        // Names, choices and pages come from the new folder at once, as at start-up.
        m_core->loadDefinitions(m_core->family);
        buildTree();
    }
}

// Made on first use and kept, so the choices from print setup apply to the next print.
QPrinter& CMainFrame::printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

// Prints the current page after the print dialog; with no page it does nothing.
void CMainFrame::commandPrint()
{
    if (m_currentPage < 0)
        return;
    QPrintDialog dialog(&printer(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A result of 0 is reported as nothing printed.
    if (printTable(printer(), m_view->printable()) == 0)
        QMessageBox::warning(this, windowTitle(), m_core->text(added::NothingPrinted));
}

void CMainFrame::commandPrintPreview()
{
    if (m_currentPage < 0)
        return;
    QPrintPreviewDialog dialog(&printer(), this);
    const PrintTable table = m_view->printable();
    // The table is captured by reference, and it lives until exec() returns.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [&table](QPrinter* p) { printTable(*p, table); });
    dialog.exec();
}

void CMainFrame::commandPrintSetup()
{
    // The printer's name is kept only for native output; file output stores an empty name.
    QPrintDialog dialog(&printer(), this);
    dialog.setWindowTitle(m_core->text(added::PrintSetup));
    if (dialog.exec() == QDialog::Accepted)
        m_core->printerName = printer().outputFormat() == QPrinter::NativeFormat ? printer().printerName().toStdString() : std::string();
}

void CMainFrame::commandParametersList()
{
    if (refusedNow(false))
        return;
    CParaListDlg dialog(*m_core, printer(), this);
    dialog.exec();
}

// Opened without exec, so it stays open beside the main window.
void CMainFrame::commandTrendDef()
{
    // One dialog: a second command brings it to the front.
    if (m_trendDialog) {
        m_trendDialog->show();
        m_trendDialog->raise();
        m_trendDialog->activateWindow();
        return;
    }
    m_trendDialog = new CTrendDefDlg(*m_core, this);
    m_trendDialog->show();
}

void CMainFrame::commandUndo()
{
    if (refusedNow(false))
        return;
    // The label is read before undo() changes the history.
    const std::string what = m_core->undo.undoLabel();
    if (!m_core->undo.undo()) {
        m_statusBar->showMessage(m_core->settings.online ? m_core->text(added::NothingToUndoOnline)
                                                         : m_core->text(added::NothingToUndo),
                                 3000);
        return;
    }
    m_core->changedSinceFile = true;
    refreshViews(vok::Refresh::Views);
    m_statusBar->showMessage(m_core->text(added::Undone).arg(QString::fromStdString(what)), 10000);
}

// Takes the next step again, like commandUndo(), with the label read before the step.
void CMainFrame::commandRedo()
{
    if (refusedNow(false))
        return;
    const std::string what = m_core->undo.redoLabel();
    if (!m_core->undo.redo()) {
        m_statusBar->showMessage(m_core->text(added::NothingToRedo), 3000);
        return;
    }
    m_core->changedSinceFile = true;
    refreshViews(vok::Refresh::Views);
    m_statusBar->showMessage(m_core->text(added::Redone).arg(QString::fromStdString(what)), 10000);
}

// Puts the current page's text on the clipboard; with no page it does nothing.
void CMainFrame::commandCopyPage()
{
    if (m_currentPage < 0)
        return;
    QApplication::clipboard()->setText(m_view->pageAsText());
    m_statusBar->showMessage(m_core->text(added::PageCopied), 10000);
}

void CMainFrame::commandFind()
{
    m_search->activate();
}

// Shows a search hit. A hidden item is selected in the tree (its page still loads) and is named in
// the status bar; a visible one gets its row selected in the view.
void CMainFrame::goTo(const tree::SearchHit& hit)
{
    m_tree->selectNode(hit.hidden ? hit.item : hit.page);
    loadPage(hit.page, 0);
    if (hit.hidden) {
        m_statusBar->showMessage(m_core->text(added::HiddenOnPage).arg(hit.name), 8000);
        m_tree->setFocus();
        return;
    }
    // The first column of the hit's row.
    m_view->selectCell(hit.row, 0);
    m_view->setFocus();
}

void CMainFrame::commandModuleStatus()
{
    if (refusedNow(true))
        return;
    CLdbmpDlg dialog(*m_core, this);
    dialog.exec();
}

void CMainFrame::commandUtility()
{
    if (refusedNow(false))
        return;
    CUtyTab dialog(*m_core, this);
    // The dialog gives station numbers from 1; the undo history takes indexes from 0. Example:
    // stations 2 and 5 become 1 and 4.
    dialog.beforeCopy = [this](const std::vector<int>& stations) {
        std::vector<int> indexes;
        for (int s : stations)
            indexes.push_back(s - 1);
        m_core->undo.begin(indexes);
    };
    // One undo step for the whole copy, and the store is marked as changed.
    dialog.afterCopy = [this](const std::string& what) {
        m_core->undo.commit(what);
        m_core->changedSinceFile = true;
        refreshViews(vok::Refresh::Views);
    };
    dialog.exec();
}

// Family 0 has a setting dialog; other families get the display dialog.
void CMainFrame::commandPilcDisp()
{
    if (m_core->family == 0) {
        CPilcSetDlg dialog(m_core->texts, m_core->store, this);
        dialog.exec();
    } else {
        CPilcDspDlg dialog(m_core->texts, m_core->store, this);
        dialog.exec();
    }
}

// Sets stationSelected for a transfer and returns false when it should not start. In family 0 a
// station dialog offers the stations present, with verify and restore-point choices for downloads;
// other families confirm with a question.
bool CMainFrame::chooseStations(int confirmTextId, bool download)
{
    LoaderCore& c = *m_core;
    if (c.family == 0) {
        CCStSetDlg2 select(c.texts, c.store.stationPresent, this);
        select.showCodes(c.store);
        if (download) {
            // Starts from the last choices.
            select.offerVerify(m_verify);
            select.offerRestorePoint(m_restorePoints);
        }
        if (select.exec() != QDialog::Accepted)
            return false;
        // The choices are taken only after OK; a cancel leaves the earlier ones.
        c.store.stationSelected = select.selection();
        if (std::none_of(c.store.stationSelected.begin(), c.store.stationSelected.end(), [](auto s) { return s != 0; })) {
            // Said rather than starting a transfer that does nothing.
            QMessageBox::information(this, windowTitle(), m_core->text(added::NoStationChosen));
            return false;
        }
        if (download) {
            m_verify = select.verify();
            m_restorePoints = select.restorePoint();
        }
        return true;
    }
    // A communication module is the one station 1.
    c.store.stationSelected.fill(0);
    // Station 1 is the only one selected.
    c.store.stationSelected[0] = 1;
    // A confirmTextId of 0 asks the compare question.
    const QString question = confirmTextId ? c.text(confirmTextId)
                                           : m_core->text(added::CompareQuestion);
    QMessageBox box(QMessageBox::Question, windowTitle(), question, QMessageBox::Ok | QMessageBox::Cancel, this);
    QCheckBox* verify = nullptr;
    if (download) {
        // Parented to the box, so it goes with it.
        verify = new QCheckBox(m_core->text(added::VerifyAfterDownload), &box);
        verify->setChecked(m_verify);
        box.setCheckBox(verify);
    }
    if (box.exec() != QMessageBox::Ok)
        return false;
    if (verify)
        m_verify = verify->isChecked();
    return true;
}

// Upload: stations are chosen first, then the save question, then the worker starts.
void CMainFrame::commandUpload()
{
    if (!chooseStations(126, false))
        return;
    // Asked here, before the worker starts: a worker never waits for an answer.
    if (!saveFirst())
        return;
    startTransfer(vok::TransferType::Upload);
}

// True when no file problem was recorded, or when the user answers OK to it.
bool CMainFrame::downloadAllowed()
{
    // A store filled from a file of another size is downloaded only when the person says so.
    return m_core->fileProblem.empty()
        || QMessageBox::question(this, windowTitle(),
                                 QString::fromStdString(m_core->fileProblem) + m_core->text(added::DownloadAnyway),
                                 QMessageBox::Ok | QMessageBox::Cancel)
        == QMessageBox::Ok;
}

// Both checks run in this order, so cancelling the size question never opens the station dialog.
void CMainFrame::commandDownload()
{
    if (downloadAllowed() && chooseStations(127, true))
        startTransfer(vok::TransferType::Download);
}

void CMainFrame::commandDownloadChanges()
{
    if (downloadAllowed() && chooseStations(127, true))
        startTransfer(vok::TransferType::DownloadChanges);
}

void CMainFrame::commandSync()
{
    if (downloadAllowed() && chooseStations(127, true))
        startTransfer(vok::TransferType::Sync);
}

// Writes the first listed restore point back to the modules. The open store is set aside during
// the restore and comes back in endRestore().
void CMainFrame::commandUndoDownload()
{
    if (refusedNow(false))
        return;
    // Only front() is used below.
    const auto points = vok::listRestorePoints(m_core->settings.workingDir, m_core->family);
    if (points.empty()) {
        QMessageBox::information(this, windowTitle(),
                                 m_core->text(added::NoRestorePoint)
                                     .arg(QString::fromStdString(vok::restoreFolder(m_core->settings.workingDir))));
        return;
    }
    const vok::RestorePoint& point = points.front();
    QString stations;
    for (int st : point.stations)
        stations += (stations.isEmpty() ? "" : ", ") + QString::number(st);
    if (QMessageBox::question(this, windowTitle(),
                              m_core->text(added::UndoQuestion)
                                  .arg(QString::fromStdString(point.name), stations)
                                  .arg(point.registers),
                              QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    // Both images load into fresh stores, so a failure leaves the open store untouched.
    auto image = std::make_unique<vok::DataStore>();
    auto written = std::make_unique<vok::DataStore>();
    std::string error;
    if (!vok::loadRestorePoint(*image, point.path, &error) || !vok::loadRestorePoint(*written, point.writtenPath, &error)) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
        return;
    }
    // The open file's image is set aside while the point runs, and comes back after it.
    m_setAside = std::make_unique<vok::DataStore>();
    // A copy of the current store, put back by endRestore().
    m_setAside->copyFrom(m_core->store);
    m_core->store.copyFrom(*image);
    m_restoreWritten = std::move(written);
    // The transfer keeps a raw pointer; m_restoreWritten owns the store until endRestore() clears
    // the pointer and frees it.
    m_core->transfer->restoreWritten = m_restoreWritten.get();
    m_core->transfer->restoreForce = false;
    m_core->transfer->sourceFile = point.path;
    m_restoring = point.name;
    startTransfer(vok::TransferType::Restore);
}

// Ends a restore: the transfer's pointer to the written image is cleared before that image is
// freed, and the set-aside store is copied back.
void CMainFrame::endRestore()
{
    m_core->transfer->restoreWritten = nullptr;
    m_core->transfer->restoreForce = false;
    if (m_setAside)
        m_core->store.copyFrom(*m_setAside);
    // Dropped, so a later call finds nothing to copy back.
    m_setAside.reset();
    m_restoreWritten.reset();
}

// Compare takes no save question and no confirmation text.
void CMainFrame::commandCompare()
{
    if (chooseStations(0, false))
        startTransfer(vok::TransferType::Compare);
}

// Handles a transfer's end on the window's thread: restore follow-up, messages, undo history, the
// comparison map and verification results.
void CMainFrame::transferEnded(vok::TransferType type)
{
    const vok::TransferContext& ctx = *m_core->transfer;
    // Every type that writes to the modules, a restore included.
    const bool download = type == vok::TransferType::Download || type == vok::TransferType::DownloadChanges
        || type == vok::TransferType::Sync || type == vok::TransferType::Restore;
    if (type == vok::TransferType::Restore) {
        // The modules changed since the download: said, and written only when the user says so.
        vok::TransferContext& c = *m_core->transfer;
        // Asked only on an unforced pass with a live line. OK runs the restore again with force
        // and returns before endRestore(), so the set-aside store waits for the second pass.
        if (!c.changedSince.empty() && !c.restoreForce && !c.lineDead) {
            QString list;
            // At most 12 changes are listed.
            for (std::size_t n = 0; n < c.changedSince.size() && n < 12; ++n) {
                const vok::Difference& d = c.changedSince[n];
                // 4 * (station - 1) is the station's first channel. Example: station 3 gives
                // channel 8.
                list += QStringLiteral("%1 %2: %3 -> %4\n")
                            .arg(stationChannelText(m_core->texts, 4 * (d.station - 1)))
                            .arg(d.reg)
                            .arg(d.pc)
                            .arg(d.module);
            }
            if (QMessageBox::question(this, windowTitle(), m_core->text(added::ChangedSinceQuestion).arg(list),
                                      QMessageBox::Ok | QMessageBox::Cancel)
                == QMessageBox::Ok) {
                c.restoreForce = true;
                m_core->workers->startTransferWorker(vok::TransferType::Restore);
                updateCommands();
                return;
            }
        }
        // Reached on Cancel, a forced pass, a dead line or no changes.
        endRestore();
        refreshViews(vok::Refresh::TreeAndViews);
    }
    // A restore that recorded a point reports what it undid. A restore that wrote nothing says the
    // download was not undone. Any other transfer that kept a restore point names it.
    if (type == vok::TransferType::Restore && !m_core->transfer->restorePoint.empty())
        m_statusBar->showMessage(m_core->text(added::DownloadUndone)
                                     .arg(QString::fromStdString(m_restoring), QString::fromStdString(m_core->transfer->restorePoint)),
                                 15000);
    else if (type == vok::TransferType::Restore && m_core->transfer->written == 0)
        m_statusBar->showMessage(m_core->text(added::DownloadNotUndone), 15000);
    else if (!m_core->transfer->restorePoint.empty())
        m_statusBar->showMessage(m_core->text(added::RestorePointKept).arg(QString::fromStdString(m_core->transfer->restorePoint)),
                                 10000);
    // The store was read from or written to the line: earlier steps no longer apply.
    if (type != vok::TransferType::Compare)
        m_core->undo.clear();
    if (type == vok::TransferType::Compare) {
        // Rebuilt from this comparison only. Keys are 0-based station and register, and values are
        // the PC's and the module's value.
        m_core->comparison.clear();
        for (const vok::Difference& d : ctx.differences)
            m_core->comparison[{d.station - 1, d.reg}] = {d.pc, d.module};
        refreshViews(vok::Refresh::Views);
        // With a dead line the marks are refreshed, but no dialog or message follows.
        if (ctx.lineDead)
            return;
        if (ctx.differences.empty()) {
            QMessageBox::information(this, windowTitle(),
                                     m_core->text(added::NoDifferences).arg(ctx.confirmed));
        } else {
            CDifferenceDlg dialog(*m_core, m_core->text(added::Compare), ctx.differences, this);
            dialog.exec();
        }
        return;
    }
    // What a download wrote is on the module now: its comparison no longer holds.
    if (download) {
        // Drops the comparison entries for registers this download wrote.
        for (auto it = m_core->comparison.begin(); it != m_core->comparison.end();) {
            const auto& written = ctx.writtenRegisters[static_cast<std::size_t>(it->first.first)];
            // A register below kFirstHolding wraps to a huge index, fails the size check and is
            // kept.
            const auto r = static_cast<std::size_t>(it->first.second - vok::kFirstHolding);
            // Example: kFirstHolding + 5, written on that station, is erased.
            if (r < written.size() && written[r])
                it = m_core->comparison.erase(it);
            else
                ++it;
        }
        refreshViews(vok::Refresh::Views);
    }
    // Values read from the line replace what an odd file had left and what was compared.
    if (!download) {
        // Upload, online start and other reads replace the values, so the old file problem and
        // comparison are cleared and the store no longer matches its file.
        m_core->fileProblem.clear();
        m_core->comparison.clear();
        m_core->changedSinceFile = true;
        return;
    }
    // A download that did not write or confirm everything has said so in its notice; it is
    // never called verified.
    if (!ctx.verified || ctx.lineDead)
        return;
    // With no differences, a download that left registers unconfirmed warns with their count; one
    // that only left registers unwritten returns without a further message.
    if (ctx.differences.empty() && (ctx.notWritten || ctx.notConfirmed)) {
        if (ctx.notConfirmed)
            QMessageBox::warning(this, windowTitle(),
                                 m_core->text(added::DownloadNotVerified)
                                     .arg(ctx.notConfirmed));
        return;
    }
    if (ctx.differences.empty()) {
        // One register takes the singular text. Example: 1 written and 3 confirmed read as
        // RegisterOne with 1 and Registers with 3.
        auto registers = [this](int n) { return m_core->text(n == 1 ? added::RegisterOne : added::Registers).arg(n); };
        QMessageBox::information(this, windowTitle(),
                                 m_core->text(added::DownloadVerified)
                                     .arg(registers(ctx.written), registers(ctx.confirmed)));
    } else {
        // Differences found while verifying are listed in the difference dialog.
        CDifferenceDlg dialog(*m_core, m_core->text(added::VerifyAfterDownload), ctx.differences, this);
        dialog.exec();
    }
}

// Opens a parameter file after the save question.
void CMainFrame::commandOpen()
{
    if (refusedNow(false))
        return;
    if (!saveFirst())
        return;
    // The channel lists are rebuilt only when the file loaded.
    if (openParameterFile() >= 0)
        m_core->store.rebuildChannelLists();
    // The first favourite page is shown again whether or not a file was opened.
    if (m_paramTree) {
        const int first = m_paramTree->firstFavouritePage();
        m_tree->selectNode(first);
        loadPage(first, 0);
    }
}

// Saves under a new name when the edit gate allows it.
void CMainFrame::commandSave()
{
    if (refusedNow(false))
        return;
    saveParameterFile();
}

// Shows the program's name and version.
void CMainFrame::commandAbout()
{
    QMessageBox box(this);
    // The menu's text without its accelerator mark and dots.
    box.setWindowTitle(vok::plainCaption(m_core->text(18)));
    box.setText(QStringLiteral("VOK loader Version 1.3.6"));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// Asks about saving, saves the tree files, then shuts down. A second close after shutdown is
// accepted at once.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    // Skipped after a failed start-up, which set quitWithoutAsking.
    if (!m_core->quitWithoutAsking) {
        // Yes ends only once the file is saved: a cancelled or failed save asks again, as
        // ending then would lose the edits.
        for (;;) {
            // Asked again after each cancelled or failed save.
            CSyuuryouDlg dialog(m_core->texts, this);
            dialog.exec();
            if (dialog.answer() == CSyuuryouDlg::Cancel) {
                event->ignore();
                return;
            }
            // No leaves the loop; Yes leaves it only when the save returns 0 or more.
            if (dialog.answer() == CSyuuryouDlg::No || saveParameterFile() >= 0)
                break;
        }
        // After a language change both were saved at the change, for the old language; the
        // rebuilt tree's own files are saved only when something was changed in it.
        if (m_core->settings.languageChanges == 0 || (m_paramTree && m_paramTree->modified()))
            saveTreeFiles();
    }
    // Set before shutdown(), so a close event coming after it returns at the top.
    m_closing = true;
    shutdown();
    event->accept();
}

// Stops everything the window started; it does nothing when there is no core.
void CMainFrame::shutdown()
{
    if (!m_core)
        return;
    // The reporter is told first, before the windows and workers below are stopped.
    m_reporter->setClosing();
    if (m_trendDialog)
        m_trendDialog->close();
    if (m_core->trendLogger)
        m_core->trendLogger->stop();
    // Trend is asked to close by its window title, and through the socket it listens on
    // (where there is no X11 to find the window by).
    desktop::closeWindows(QString::fromLatin1(vok::kTrendTitle), true);
    // The connection waits at most 300 ms; with no listener nothing is sent.
    QLocalSocket trend;
    trend.connectToServer(QString::fromStdString(vok::perUserName(vok::kTrendTitle)));
    if (trend.waitForConnected(300)) {
        trend.write("close\n");
        trend.flush();
        trend.waitForBytesWritten(300);
    }
    // The workers stop before the section is released.
    m_core->workers->stopAllWorkers();
    m_core->trendSection.release(true);
}
