/*
 * Shows every parameter of one related group for a station and channel, and lets each one be
 * edited. The constructor loads the group's definitions into m_rows, and refreshRows fills the
 * parallel m_values and m_states from the store. paintGrid draws from m_first onward, and
 * m_selected is an offset within the shown rows, so the row acted on is always m_first plus
 * m_selected. The scroll bar holds the first shown row: scrollBy sets its value, and its
 * valueChanged handler copies that value to m_first. For a document, openManual records the
 * existing windows, a timer collects the viewer's new ones, and done closes them.
 */
#include "detaildlg.h"

#include "desktopwindows.h"
#include "editing.h"
#include "fileutil.h"
#include "inputdlg.h"
#include "loadercore.h"
#include "paintarea.h"
#include "textcodec.h"
#include "uitext.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QColor kGrid(128, 128, 128);
const QColor kMagenta(255, 0, 255);
const QColor kRed(255, 0, 0);

// The category of a station's parameters, which names the lists of its related groups.
vok::ListType listTypeOf(const vok::DataStore& store, int stationIndex, int family)
{
    if (family == 1)
        return vok::ListType::Com;
    if (family == 2)
        return vok::ListType::ProfCom;
    switch (store.modelClass(stationIndex)) {
    case vok::kClassE: return vok::ListType::Event;
    case vok::kClassV: return vok::ListType::Analog;
    case vok::kClassN: return vok::ListType::AnalogAi;
    case vok::kClassT: return vok::ListType::AnalogAo;
    default: return stationIndex < vok::kControlStations ? vok::ListType::Function : vok::ListType::Event;
    }
}

} // namespace

CDetailDlg::Picture CDetailDlg::pictureKindOf(const std::string& name)
{
    if (name.empty())
        return Picture::None;
    // find takes the first match anywhere in the name, and bitmap is tested before jpeg. So
    // "pump.bmp" (match at 4) is a bitmap, ".bmp" alone (match at 0) is a document, and
    // "a.bmp.pdf" still counts as a bitmap.
    auto after = [&](const char* ext) {
        const std::size_t at = name.find(ext);
        return at != std::string::npos && at > 0;
    };
    if (after(".bmp") || after(".BMP"))
        return Picture::Bitmap;
    if (after(".jpg") || after(".JPG"))
        return Picture::Jpeg;
    return Picture::Document;
}

CDetailDlg::CDetailDlg(LoaderCore& core, int channel, const vok::ParameterDefinition& selected, QWidget* parent)
    : QDialog(parent), m_core(core), m_channel(channel), m_selectedDef(selected)
{
    setObjectName("Related parameter");
    setWindowTitle(core.text(55, "Related parameters") + QStringLiteral(" - ") + stationChannelText(core.texts, channel));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_grid = new PaintArea(this);
    m_grid->setObjectName("grid");
    m_grid->setMinimumWidth(560);
    // The height leaves room for the header band and the shown rows: 18 + 22 × 10 + 2 = 240
    // pixels.
    m_grid->setFixedHeight(kFirstLine + kRowHeight * kShownRows + 2);
    m_grid->setFocusPolicy(Qt::NoFocus);
    m_grid->paint = [this](QPainter& p) { paintGrid(p); };
    m_grid->doubleClick = [this](QMouseEvent* e) { editAt(static_cast<int>(e->position().y())); };
    top->addWidget(m_grid, 1);
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setObjectName("scroll");
    m_scroll->setSingleStep(1);
    m_scroll->setPageStep(kShownRows);
    // With ten rows or fewer the bar is disabled and m_first stays 0.
    connect(m_scroll, &QScrollBar::valueChanged, this, [this](int v) {
        if (rowCount() > kShownRows) {
            m_first = v;
            m_grid->update();
        }
    });
    top->addWidget(m_scroll);
    layout->addLayout(top);
    m_pictureArea = new PaintArea(this);
    m_pictureArea->setObjectName("picture");
    m_pictureArea->setMinimumSize(560, 240);
    m_pictureArea->paint = [this](QPainter& p) { paintPicture(p); };
    layout->addWidget(m_pictureArea, 1);
    auto* buttons = new QHBoxLayout;
    m_manual = new QPushButton(QStringLiteral("Manual"), this);
    m_manual->setObjectName("manual");
    m_manual->setAutoDefault(false);
    connect(m_manual, &QPushButton::clicked, this, &CDetailDlg::openManual);
    // The timer fires twice a second and stops after 30 ticks, so new viewer windows are gathered
    // for about fifteen seconds.
    m_manualWatch = new QTimer(this);
    m_manualWatch->setInterval(500);
    connect(m_manualWatch, &QTimer::timeout, this, [this] {
        takeDocumentWindows();
        if (++m_manualLooks >= 30)
            m_manualWatch->stop();
    });
    buttons->addWidget(m_manual);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(uiText(core.texts, 98, "Cancel"), this);
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The related group: rows of the selected parameter's group whose key the main list has.
    const auto group = core.tables->loadGroup(listTypeOf(core.store, channel / 4, core.family), selected.group);
    m_rows = group.definitions;
    m_values.assign(m_rows.size(), 0);
    // Every row starts in state 2 with value 0 until refreshRows has read the store.
    m_states.assign(m_rows.size(), 2);
    refreshRows();
    // With 25 rows the bar runs from 0 to 15, so at the bottom the 16th to 25th rows are shown.
    m_scroll->setRange(0, std::max(0, rowCount() - kShownRows));
    m_scroll->setEnabled(rowCount() > kShownRows);

    m_picture = pictureKindOf(selected.extraText);
    if (m_picture == Picture::Bitmap || m_picture == Picture::Jpeg) {
        // An unreadable picture leaves the area empty, without a word.
        m_image.load(QString::fromStdString(vok::joinPath(vok::joinPath(core.tables->folder(), "BMP"), selected.extraText)));
        m_manual->hide();
        m_manual->setEnabled(false);
    } else {
        m_pictureArea->hide();
        m_manual->setVisible(m_picture == Picture::Document);
    }
    // Without a picture the screen ends under the grid.
    resize(720, m_pictureArea->isHidden() ? sizeHint().height() : 560);
}

CDetailDlg::~CDetailDlg() = default;

void CDetailDlg::refreshRows()
{
    // Channels count four to a station, starting from 0: channel 9 is station 3, whose presence
    // flag is at index 2.
    const int station = m_channel / 4 + 1;
    const bool present = m_core.store.stationPresent[static_cast<std::size_t>(station - 1)] != 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const int reg = edit::registerOf(m_rows[i], m_channel);
        if (reg == 0 || !present) {
            m_states[i] = 2;
            continue;
        }
        std::uint16_t v = 0;
        // A true result counts as a failed read: m_values keeps its earlier value (0 the first
        // time), and the cell shows "-".
        if (m_core.store.getStoredValue(station, reg, v)) {
            m_states[i] = 1; // the previous value stays
            continue;
        }
        m_values[i] = v;
        m_states[i] = 0;
    }
    m_grid->update();
}

bool CDetailDlg::scrollEnabled() const
{
    return m_scroll->isEnabled();
}

std::array<int, 4> CDetailDlg::columnWidths() const
{
    // 11 pixels are kept for the lines, and the rest is split in the ratio 80:200:300:80 of 660.
    // At the minimum width of 560, the scale is 549/660 ≈ 0.83, which gives 66, 166, 249 and 66
    // after the int casts round down.
    const double scale = std::max(1, m_grid->width() - 11) / 660.0;
    return {static_cast<int>(80 * scale), static_cast<int>(200 * scale), static_cast<int>(300 * scale),
            static_cast<int>(80 * scale)};
}

QString CDetailDlg::cellText(int row, int column) const
{
    // A row outside the list gives an empty cell.
    if (row < 0 || row >= rowCount())
        return {};
    const vok::ParameterDefinition& d = m_rows[static_cast<std::size_t>(row)];
    switch (column) {
    case 0: return vok::decodeText(d.key);
    case 1: return vok::decodeText(d.name);
    case 2: return vok::decodeText(d.comment);
    default: break;
    }
    // A failed transfer shows "-" as in the grid, a row without a register nothing.
    const int state = m_states[static_cast<std::size_t>(row)];
    if (state == 2)
        return {};
    if (state == 1)
        return QStringLiteral("-");
    return vok::decodeText(m_core.editor->formatter().formatValue(m_channel, m_values[static_cast<std::size_t>(row)], d));
}

void CDetailDlg::paintGrid(QPainter& p)
{
    p.fillRect(m_grid->rect(), Qt::white);
    QFont font = p.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    const auto widths = columnWidths();
    // When fewer than ten rows remain after m_first, only those are drawn.
    const int shown = std::min(rowCount() - m_first, kShownRows);
    const int station = m_channel / 4 + 1;
    for (int i = 0; i < shown; ++i) {
        const int row = m_first + i;
        const int y = kFirstLine + kRowHeight * i;
        int x = 1;
        for (int c = 0; c < 4; ++c) {
            const QRect cell(x, y, widths[static_cast<std::size_t>(c)], kRowHeight);
            const int reg = edit::registerOf(m_rows[static_cast<std::size_t>(row)], m_channel);
            // Only the value cell turns red, and only for a register of 40000 or above that the
            // store marks as edited for this station.
            const bool edited = c == 3 && reg >= 40000 && m_core.store.isEdited(station - 1, reg);
            p.setPen(edited ? kRed : QColor(Qt::black));
            const int align = (c == 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine;
            // A space pads every cell's left edge and the value's right edge, and the text is then
            // elided to fit the cell.
            const QString text = QStringLiteral(" ") + cellText(row, c) + (c == 3 ? QStringLiteral(" ") : QString());
            p.drawText(cell, align, p.fontMetrics().elidedText(text, Qt::ElideRight, cell.width()));
            x += widths[static_cast<std::size_t>(c)];
        }
    }
    p.setPen(kGrid);
    const int right = 1 + widths[0] + widths[1] + widths[2] + widths[3];
    // Lines are drawn only around the shown rows, so an empty group leaves a single top line.
    const int bottom = kFirstLine + kRowHeight * std::max(shown, 0);
    for (int i = 0; i <= std::max(shown, 0); ++i)
        p.drawLine(1, kFirstLine + kRowHeight * i, right, kFirstLine + kRowHeight * i);
    int x = 1;
    p.drawLine(x, kFirstLine, x, bottom);
    for (int w : widths) {
        x += w;
        p.drawLine(x, kFirstLine, x, bottom);
    }
    // The magenta frame marks the selected row's value cell, drawn inside the grid lines.
    if (m_selected >= 0 && m_selected < shown) {
        const int left = 1 + widths[0] + widths[1] + widths[2];
        p.setPen(kMagenta);
        p.drawRect(QRect(left + 1, kFirstLine + kRowHeight * m_selected + 1, widths[3] - 3, kRowHeight - 3));
    }
}

void CDetailDlg::paintPicture(QPainter& p)
{
    if (m_image.isNull())
        return;
    // At its own size, each axis reduced to the area where the picture is larger.
    const int w = std::min(m_image.width(), m_pictureArea->width());
    const int h = std::min(m_image.height(), m_pictureArea->height());
    p.drawImage(QRect(0, 0, w, h), m_image);
}

void CDetailDlg::scrollBy(int rows)
{
    const int top = std::max(0, rowCount() - kShownRows);
    // Setting the value fires valueChanged, which moves m_first and repaints the grid.
    const int v = std::clamp(m_scroll->value() + rows, 0, top);
    if (rowCount() > kShownRows)
        m_scroll->setValue(v);
}

void CDetailDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        editRow(m_first + m_selected);
        return;
    case Qt::Key_Up:
        // Up moves the selection to the top shown row, and after that it scrolls the list while
        // the selection stays in place.
        if (m_selected > 0)
            --m_selected;
        else
            scrollBy(-1);
        m_grid->update();
        return;
    case Qt::Key_Down:
        // Down stops the selection at the tenth shown row, or at the last row of a short group,
        // and after that it scrolls.
        if (m_selected + 1 < kShownRows && m_selected + 1 < rowCount())
            ++m_selected;
        else
            scrollBy(1);
        m_grid->update();
        return;
    // The page keys move the list by a single row only.
    case Qt::Key_PageUp:
        scrollBy(-1);
        return;
    case Qt::Key_PageDown:
        scrollBy(1);
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CDetailDlg::editAt(int y)
{
    // The header band above the first line holds no row.
    if (y < kFirstLine)
        return;
    // A click at y = 60 gives (60 − 18) / 22 = 1, which is the second shown row.
    const int shownRow = (y - kFirstLine) / kRowHeight;
    const int shown = std::min(rowCount() - m_first, kShownRows);
    if (shownRow >= shown)
        return;
    m_selected = shownRow;
    m_grid->update();
    editRow(m_first + shownRow);
}

void CDetailDlg::editRow(int row)
{
    // Rows in state 2 cannot be edited. A failed read (state 1) still opens the input, starting
    // from the earlier value.
    if (row < 0 || row >= rowCount() || m_states[static_cast<std::size_t>(row)] == 2)
        return;
    const vok::ParameterDefinition& d = m_rows[static_cast<std::size_t>(row)];
    // When the input ends with OK, the rows are read again, and the main tree is refreshed too if
    // it has a refresh hook.
    if (openInput(m_core, m_channel, d, m_values[static_cast<std::size_t>(row)], edit::Mode::Detail, this)) {
        m_changed = true;
        refreshRows();
        if (m_core.editor->refreshTree)
            m_core.editor->refreshTree();
    }
}

void CDetailDlg::openManual()
{
    // The manual lives in the BMP folder under the tables folder, like the pictures. Its path is
    // made absolute against the current directory.
    const QString path = QFileInfo(QDir::current().filePath(QString::fromStdString(
        vok::joinPath(vok::joinPath(m_core.tables->folder(), "BMP"), m_selectedDef.extraText)))).absoluteFilePath();
    // The window list is recorded before the viewer starts, so windowsOpenedFor can tell the
    // viewer's new windows apart from those already there.
    m_windowsBefore.clear();
    for (const auto& w : desktop::topLevelWindows())
        m_windowsBefore.push_back(w.id);
    const bool exists = QFileInfo::exists(path);
    if (!exists || !QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        QMessageBox::information(this, windowTitle(),
                                 m_core.text(added::ManualCannotOpen)
                                     .arg(path, m_core.text(exists ? added::NoProgramOpensIt : added::NoSuchFile)));
        return;
    }
    // The viewer takes a moment to show its window; look for it for a while.
    m_manualLooks = 0;
    m_manualWatch->start();
}

void CDetailDlg::takeDocumentWindows()
{
    // Only the file name, without its folders, is matched against window titles.
    const QString name = QFileInfo(QString::fromStdString(m_selectedDef.extraText)).fileName();
    for (unsigned long id : desktop::windowsOpenedFor(name, m_windowsBefore, desktop::topLevelWindows(),
                                                      static_cast<long>(QCoreApplication::applicationPid()))) {
        // A window found again on a later tick is kept only once.
        if (std::find(m_documentWindows.begin(), m_documentWindows.end(), id) == m_documentWindows.end())
            m_documentWindows.push_back(id);
    }
}

void CDetailDlg::done(int result)
{
    // The manual's viewer closes with the screen: only the windows it opened for this group,
    // never ours nor another program's that merely names the file.
    m_manualWatch->stop();
    // A final look also catches a viewer that appeared after the timer stopped. It is skipped when
    // no manual was opened.
    if (m_picture == Picture::Document && !m_windowsBefore.empty())
        takeDocumentWindows();
    // Both accept and reject pass through done, so the viewer closes either way.
    desktop::closeWindowsById(m_documentWindows);
    m_documentWindows.clear();
    QDialog::done(result);
}

QImage CDetailDlg::gridImage()
{
    return m_grid->grab().toImage();
}
