/*
 * Shows and edits the trend groups kept in core.trendDefs and starts or stops the trend logger for
 * the selected group. The constructor reads DataTrendDefine.csv and fills the group list.
 * showGroup copies the selected group into the cycle box and the eight pen rows. storeGroup copies
 * those rows back into the group, and it runs before each switch of group, at Start and in done,
 * so that edits are not lost. Two one-second timers run while the dialog is open: pollState writes
 * the logger's status into the state label, and pollViewer enables "Show trend" again once the
 * viewer has ended. done writes the file back and stops the logger.
 */
#include "trenddefdlg.h"

#include "addedtexts.h"

#include "fileutil.h"
#include "format.h"
#include "launcher.h"
#include "loadercore.h"
#include "textcodec.h"
#include "trendlog.h"
#include "uitext.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Copies every byte of the string, non-UTF-8 bytes included, so the item boxes can hold raw names
// as item data and findData can compare them byte for byte.
QByteArray bytesOf(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Turns an item's raw data back into a std::string of the same bytes for storeGroup.
std::string stringOf(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

} // namespace

CTrendDefDlg::CTrendDefDlg(LoaderCore& core, QWidget* parent) : QDialog(parent), m_core(core)
{
    setObjectName("DataTrendDefine");
    setWindowTitle(core.text(65, "Data trend definition"));
    setModal(false);
    // The dialog is not modal and deletes itself once closed, so nothing may keep its pointer
    // after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(core.text(66, "Cycle"), this));
    m_cycle = new QComboBox(this);
    m_cycle->setObjectName("cycle");
    // Item i holds cycle i+1, so the current index is always the cycle minus one; showGroup and
    // storeGroup both rely on this.
    for (int s = 1; s <= 60; ++s)
        m_cycle->addItem(QString::number(s));
    top->addWidget(m_cycle);
    top->addWidget(new QLabel(core.text(67, "s"), this));
    top->addSpacing(20);
    top->addWidget(new QLabel(core.text(68, "Group"), this));
    m_group = new QComboBox(this);
    m_group->setObjectName("group");
    m_group->setMinimumWidth(240);
    top->addWidget(m_group, 1);
    layout->addLayout(top);

    auto* grid = new QGridLayout;
    // Each heading's text id is paired with its fallback by position.
    const int headings[] = {69, 70, 78, 71, 72, 73};
    const char* fallbacks[] = {"Pen", "Station", "Channel", "Item", "Min", "Max"};
    for (int c = 0; c < 6; ++c)
        grid->addWidget(new QLabel(core.text(headings[c], fallbacks[c]), this), 0, c);
    // Stations from the station setup, at most up to 16; items from texts 230-234.
    QStringList stations;
    // Only stations marked present in the store are listed, numbered from 1.
    for (int s = 0; s < vok::kControlStations; ++s) {
        if (core.store.stationPresent[static_cast<std::size_t>(s)])
            stations << QString::number(s + 1);
    }
    for (int p = 0; p < 8; ++p) {
        grid->addWidget(new QLabel(QString::number(p + 1), this), p + 1, 0);
        auto* station = new QComboBox(this);
        // The box is editable, so a station that is not listed can be typed; startLogging checks
        // the typed text before logging starts.
        station->setEditable(true);
        station->addItems(stations);
        station->setObjectName(QStringLiteral("station%1").arg(p + 1));
        auto* channel = new QComboBox(this);
        channel->setEditable(true);
        channel->addItems({"1", "2", "3", "4"});
        channel->setObjectName(QStringLiteral("channel%1").arg(p + 1));
        auto* item = new QComboBox(this);
        item->setObjectName(QStringLiteral("item%1").arg(p + 1));
        // The shown text is decoded, but the item data keeps the slot's raw bytes, and storeGroup
        // stores those bytes.
        for (int id = 230; id <= 234; ++id)
            item->addItem(uiText(core.texts, id), bytesOf(core.texts.slot(id)));
        auto* min = new QLineEdit(this);
        auto* max = new QLineEdit(this);
        min->setObjectName(QStringLiteral("min%1").arg(p + 1));
        max->setObjectName(QStringLiteral("max%1").arg(p + 1));
        grid->addWidget(station, p + 1, 1);
        grid->addWidget(channel, p + 1, 2);
        grid->addWidget(item, p + 1, 3);
        grid->addWidget(min, p + 1, 4);
        grid->addWidget(max, p + 1, 5);
        m_station[static_cast<std::size_t>(p)] = station;
        m_channel[static_cast<std::size_t>(p)] = channel;
        m_item[static_cast<std::size_t>(p)] = item;
        m_min[static_cast<std::size_t>(p)] = min;
        m_max[static_cast<std::size_t>(p)] = max;
    }
    layout->addLayout(grid);
    m_lineState = new QLabel(this);
    m_lineState->setObjectName(QStringLiteral("lineState"));
    m_lineState->setWordWrap(true);
    layout->addWidget(m_lineState);

    auto* buttons = new QHBoxLayout;
    // autoDefault is off on every button, so none becomes the default button and Return in a field
    // presses none of them.
    auto button = [&](const char* name, int id, const char* fallback) {
        auto* b = new QPushButton(core.text(id, fallback), this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    m_start = button("start", 74, "Start");
    m_stop = button("stop", 75, "Stop");
    m_trend = button("trendDisp", 76, "Show trend");
    m_csv = button("csvDisp", 77, "Show CSV");
    buttons->addStretch(1);
    // It keeps the groups and ends logging rather than dropping anything: labelled so.
    auto* cancel = button("cancel", added::CloseKeepsGroups, "");
    layout->addLayout(buttons);
    connect(m_start, &QPushButton::clicked, this, &CTrendDefDlg::startLogging);
    connect(m_stop, &QPushButton::clicked, this, &CTrendDefDlg::stopLogging);
    connect(m_trend, &QPushButton::clicked, this, &CTrendDefDlg::showTrend);
    connect(m_csv, &QPushButton::clicked, this, &CTrendDefDlg::showCsv);
    // reject ends in the overridden done, so Close also stores the group, writes the file and
    // stops the logger.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The groups live for the whole run; the file is read at each opening.
    vok::TrendDefinitions& defs = m_core.trendDefs;
    // Slot 230 is passed as the "none" item name. Items are looked up in AddContList.csv only when
    // the definitions file was read successfully.
    if (defs.readFile(vok::definitionPath(m_core.settings, "DataTrendDefine.csv"), m_core.texts.slot(230)))
        defs.lookUpItemsInFile(vok::definitionPath(m_core.settings, "AddContList.csv"));
    for (const vok::TrendGroup& g : defs.groups)
        m_group->addItem(vok::decodeText(g.name));
    // m_selected starts at 0, and showGroup indexes groups with it unchecked, so at least one
    // group must exist at this point.
    m_group->setCurrentIndex(0);
    // activated fires only when the user picks a group, so the setCurrentIndex call inside
    // showGroup does not enter chooseGroup again.
    connect(m_group, &QComboBox::activated, this, &CTrendDefDlg::chooseGroup);
    showGroup();
    // A logger still running from an earlier opening keeps Start and the group list disabled.
    setLogging(m_core.trendLogger && m_core.trendLogger->running());

    m_viewerPoll = new QTimer(this);
    connect(m_viewerPoll, &QTimer::timeout, this, &CTrendDefDlg::pollViewer);
    // A Trend that runs already (started from an earlier dialog, or by hand) is not offered twice.
    if (m_core.trendWatch.running())
        viewerStarted();

    // What the file holds that no pen can log is said here, group and pen named.
    QStringList problems;
    for (const std::string& p : defs.problems)
        problems << vok::decodeText(p);
    // The file's problems are gathered once per opening, and each pollState tick appends them
    // again.
    m_fileProblems = problems.join(QLatin1Char('\n'));
    m_statePoll = new QTimer(this);
    connect(m_statePoll, &QTimer::timeout, this, &CTrendDefDlg::pollState);
    m_statePoll->start(1000);
    // The first call fills the label at once instead of after the first second.
    pollState();
}

// A lost line is reported instead of the counts. An ended run re-enables the controls when the
// logger has stopped while Start was still disabled. The warning box for an end opens only once
// per start, because m_endSaid is reset only by startLogging. open() does not block, so the timer
// keeps ticking while the box is shown.
void CTrendDefDlg::pollState()
{
    QStringList lines;
    if (m_core.trendLogger) {
        const vok::TrendLogger::Status st = m_core.trendLogger->status();
        if (st.running && st.lost)
            lines << m_core.text(added::LineLostSince)
                         .arg(QString::fromStdString(vok::TrendLogger::timeText(st.lostSince)),
                              QString::fromStdString(st.lostWhy));
        else if (st.running)
            lines << m_core.text(added::LoggingCounts).arg(st.cycles).arg(st.samplesRead).arg(st.samplesFailed);
        if (st.sectionBroken)
            lines << m_core.text(added::SectionCutLogOnly);
        if (!st.sectionRefused.empty())
            lines << m_core.text(added::OnlyLogFile).arg(QString::fromStdString(st.sectionRefused));
        if (!st.ended.empty()) {
            lines << m_core.text(added::LoggingEnded).arg(QString::fromStdString(st.ended));
            if (!st.running && m_start && !m_start->isEnabled())
                setLogging(false);
            if (!m_endSaid) {
                m_endSaid = true;
                auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                            m_core.text(added::LoggingEnded).arg(QString::fromStdString(st.ended)),
                                            QMessageBox::Ok, this);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->open();
            }
        }
    }
    if (!m_fileProblems.isEmpty())
        lines << m_fileProblems;
    m_lineState->setText(lines.join(QLatin1Char('\n')));
}

CTrendDefDlg::~CTrendDefDlg() = default;

// Finds the button by the object name given in the constructor ("start", "stop", "trendDisp",
// "csvDisp" or "cancel"); any other name returns null.
QPushButton* CTrendDefDlg::button(const char* name) const
{
    return findChild<QPushButton*>(QString::fromLatin1(name));
}

// A cycle of 0 is shown as 1, and other cycles are clamped to 1-60: 0 gives index 0, and 90 gives
// index 59. Stations and channels are shown numbered from 1.
void CTrendDefDlg::showGroup()
{
    const vok::TrendGroup& g = m_core.trendDefs.groups[static_cast<std::size_t>(m_selected)];
    m_cycle->setCurrentIndex(std::clamp(g.cycle == 0 ? 1 : g.cycle, 1, 60) - 1);
    m_group->setCurrentIndex(m_selected);
    const vok::ValueFormatter formatter(m_core.store, m_core.tables->specials());
    for (int p = 0; p < 8; ++p) {
        const vok::TrendPenDef& pen = g.pens[static_cast<std::size_t>(p)];
        m_station[static_cast<std::size_t>(p)]->setCurrentText(QString::number(pen.stationIndex + 1));
        m_channel[static_cast<std::size_t>(p)]->setCurrentText(QString::number(pen.channelIndex + 1));
        QComboBox* item = m_item[static_cast<std::size_t>(p)];
        int at = item->findData(bytesOf(pen.itemName));
        if (at < 0 && !pen.itemName.empty()) {
            // A name of the file that the item list does not hold is shown as it is.
            item->addItem(vok::decodeText(pen.itemName), bytesOf(pen.itemName));
            at = item->count() - 1;
        }
        // An empty item name finds nothing in the list and falls back to index 0, the first of the
        // texts 230-234.
        item->setCurrentIndex(std::max(at, 0));
        const vok::ParameterDefinition& d = m_core.trendDefs.penDefinition[static_cast<std::size_t>(m_selected)][static_cast<std::size_t>(p)];
        // The global channel is 4*station + channel; station index 2, channel index 1 gives
        // channel 9. A pen without a definition key shows two decimals.
        const int decimals = d.key.empty() ? 2
                                           : vok::TrendDefinitions::displayDecimals(d, formatter, 4 * pen.stationIndex + pen.channelIndex);
        m_min[static_cast<std::size_t>(p)]->setText(QString::fromStdString(vok::formatReal(pen.scaleMin, decimals)));
        m_max[static_cast<std::size_t>(p)]->setText(QString::fromStdString(vok::formatReal(pen.scaleMax, decimals)));
    }
}

void CTrendDefDlg::storeGroup()
{
    vok::TrendGroup& g = m_core.trendDefs.groups[static_cast<std::size_t>(m_selected)];
    // For the cycle box, index -1 means no selection, so this gives a cycle of 0 + 1 = 1.
    g.cycle = m_cycle->currentIndex() + 1; // 1 when nothing is selected
    const std::string none = m_core.texts.slot(230);
    for (int p = 0; p < 8; ++p) {
        vok::TrendPenDef& pen = g.pens[static_cast<std::size_t>(p)];
        // Text that is not a number reads as 0, so it becomes station index 0. For the channel,
        // "7" reads as 6 and is clamped to 3.
        pen.stationIndex = std::max(0, m_station[static_cast<std::size_t>(p)]->currentText().toInt() - 1);
        pen.channelIndex = std::clamp(m_channel[static_cast<std::size_t>(p)]->currentText().toInt() - 1, 0, 3);
        pen.itemName = stringOf(m_item[static_cast<std::size_t>(p)]->currentData().toByteArray()).substr(0, vok::kTrendNameLength);
        // A pen counts as unused when its name contains the "none" text of slot 230, and only when
        // that text is not empty.
        pen.unused = !none.empty() && pen.itemName.find(none) != std::string::npos;
        pen.scaleMin = vok::cutToHundredths(vok::readNumber(m_min[static_cast<std::size_t>(p)]->text().toStdString()));
        pen.scaleMax = vok::cutToHundredths(vok::readNumber(m_max[static_cast<std::size_t>(p)]->text().toStdString()));
    }
    // What the file said of these pens no longer holds: they are checked again at Start.
    m_core.trendDefs.penBroken[static_cast<std::size_t>(m_selected)] = {};
    // The name is never taken from the dialog.
}

void CTrendDefDlg::chooseGroup(int index)
{
    // Indexes outside the group range are ignored, and the shown group stays as it is.
    if (index < 0 || index >= vok::kTrendGroups)
        return;
    // The rows still show the old group, so they are stored into it before m_selected moves.
    storeGroup();
    m_selected = index;
    showGroup();
}

// Stop is never disabled. The group list is locked while logging, so the running group cannot be
// switched away.
void CTrendDefDlg::setLogging(bool on)
{
    m_start->setEnabled(!on);
    m_group->setEnabled(!on);
    m_csv->setEnabled(!on);
}

void CTrendDefDlg::startLogging()
{
    // A pen on a station that the store does not hold would log nothing but empty cells.
    storeGroup();
    const vok::TrendGroup& g = m_core.trendDefs.groups[static_cast<std::size_t>(m_selected)];
    for (int p = 0; p < 8; ++p) {
        const vok::TrendPenDef& pen = g.pens[static_cast<std::size_t>(p)];
        if (pen.unused)
            continue;
        bool number = false;
        // The station text is checked strictly here with toInt's ok flag, not through storeGroup's
        // clamped index. An empty text fails, and so does "0". The first bad pen stops the start,
        // and logging does not begin.
        const int station = m_station[static_cast<std::size_t>(p)]->currentText().trimmed().toInt(&number);
        if (!number || station < 1 || station > vok::kControlStations
            || !m_core.store.stationPresent[static_cast<std::size_t>(station - 1)]) {
            QMessageBox::information(this, windowTitle(),
                                     m_core.text(added::PenStationUndefined)
                                         .arg(p + 1)
                                         .arg(m_station[static_cast<std::size_t>(p)]->currentText()));
            return;
        }
    }
    setLogging(true);
    // Another program that logs into the section keeps it (the logger then says so).
    vok::TrendSection& section = m_core.trendSection;
    // The section is cleared only when this program wins the writer claim, and the claim is
    // released right after.
    if (section.isOpen() && section.claimWriter()) {
        section.clear();
        // The clear writes viewerOpen = 0; a Trend that runs is still open.
        if (m_core.trendWatch.running())
            section.buffer()->viewerOpen = 1;
        section.releaseWriter();
    }
    storeGroup();
    vok::TrendDefinitions& defs = m_core.trendDefs;
    // The lookup runs again with the names just stored, before the group's penDefinition is copied
    // into the setup.
    defs.lookUpItemsInFile(vok::definitionPath(m_core.settings, "AddContList.csv"));
    vok::TrendLogger::Setup setup;
    setup.group = defs.usableGroup(m_selected);
    setup.definitions = defs.penDefinition[static_cast<std::size_t>(m_selected)];
    setup.csvPath = vok::dataPath(m_core.settings, "DataTrend.csv");
    setup.headers = {m_core.texts.text(107), m_core.texts.text(108), m_core.texts.text(109)};
    setup.rotate = true;
    // The megabytes are widened to 64 bits before the shift by 20, which turns them into bytes: 10
    // gives 10485760.
    setup.rotateBytes = static_cast<std::uint64_t>(m_core.settings.rotateMB) << 20;
    // Reset so that the end of this run gets its own warning box.
    m_endSaid = false;
    m_core.logger().start(std::move(setup));
}

void CTrendDefDlg::stopLogging()
{
    // The controls are enabled again even when no logger exists.
    setLogging(false);
    if (m_core.trendLogger)
        m_core.trendLogger->stop();
}

void CTrendDefDlg::showTrend()
{
    QString error;
    if (!m_core.trendWatch.start(&error)) {
        // The reason that trendWatch reports is shown under the fixed text.
        QMessageBox::information(this, windowTitle(), m_core.text(102, "The program could not be started.") + "\n" + error);
        return;
    }
    viewerStarted();
}

// Flags the viewer as open in the section when the section is open, disables "Show trend", and
// checks once a second whether the viewer is still running.
void CTrendDefDlg::viewerStarted()
{
    if (m_core.trendSection.isOpen())
        m_core.trendSection.buffer()->viewerOpen = 1;
    m_trend->setEnabled(false);
    m_viewerPoll->start(1000);
}

void CTrendDefDlg::pollViewer()
{
    // Trend's socket or process, not viewerOpen: a Trend that crashed never writes 0.
    if (!m_core.trendWatch.running()) {
        m_trend->setEnabled(true);
        m_viewerPoll->stop();
    }
}

void CTrendDefDlg::showCsv()
{
    QString error;
    // The data directory (dataPath with an empty name) and the file name are passed separately.
    if (!launcher::openInSpreadsheet(m_core.profile, QString::fromStdString(vok::dataPath(m_core.settings, "")),
                                     QStringLiteral("DataTrend.csv"), &error))
        QMessageBox::information(this, windowTitle(), m_core.text(102, "The program could not be started.") + "\n" + error);
}

void CTrendDefDlg::done(int result)
{
    // The shown rows are stored before the write, so the file gets the last edits.
    storeGroup();
    std::string error;
    const vok::ValueFormatter formatter(m_core.store, m_core.tables->specials());
    if (!m_core.trendDefs.writeFile(vok::definitionPath(m_core.settings, "DataTrendDefine.csv"), formatter, &error))
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
    // Both timers stop before the base class closes the dialog, so no tick arrives during the
    // self-deletion that WA_DeleteOnClose brings.
    m_viewerPoll->stop();
    m_statePoll->stop();
    // Logging runs only while the dialog is open.
    if (m_core.trendLogger)
        m_core.trendLogger->stop();
    QDialog::done(result);
}
