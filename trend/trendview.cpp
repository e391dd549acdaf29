/*
 * Shows live trend data. Once initialiseLive opens the shared section, a one-second timer calls
 * redraw. Redraw copies the section into a snapshot, converts it into TrendData, computes a Frame
 * of pen paths, grid lines and labels for the plot size, refills the pen table and repaints.
 * PlotPanel is a child with no data of its own: it paints from the view's m_frame and asks the
 * view for tooltip text, so a frame must be computed before a paint shows anything. The same
 * painting can go into an image for saving. Once the section is found cut short, redraw keeps
 * using the last converted data.
 */
#include "trendview.h"

#include "addedtexts.h"

#include "textcodec.h"
#include "trendreport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPolygon>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <memory>

namespace {

// Colour of the dotted grid lines drawn over the plot.
const QColor kGrid(128, 128, 128);

// Font of both label strips. Redraw measures a character of it for computeFrame, so the labels
// painted and the widths the frame was laid out with agree.
QFont labelFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    f.setWeight(QFont::Normal);
    return f;
}

} // namespace

// The value-label strip, the plot and the time-label strip, painted from the view's frame.
class PlotPanel : public QWidget {
public:
    explicit PlotPanel(CTrendView& view) : QWidget(&view), m_view(view)
    {
        // Two extra pixels each way hold the one-pixel border around the plot. A 1160 x 604 plot
        // gives a panel of 80 + 1160 + 2 = 1242 by 604 + 2 + 40 = 646.
        setFixedSize(CTrendView::kValueStrip + view.m_w + 2, view.m_h + 2 + CTrendView::kTimeStrip);
        // Mouse moves without a pressed button then reach event() as well.
        setMouseTracking(true);
    }
    // The plot's top-left corner inside the panel (inside its border).
    QPoint origin() const { return {CTrendView::kValueStrip + 1, 1}; }

    void paintFrame(QPainter& p)
    {
        const trendplot::Frame& f = m_view.m_frame;
        const int W = m_view.m_w, H = m_view.m_h;
        // The whole panel is cleared first, since paintFrame also draws into images reused by
        // paintPanel.
        p.fillRect(rect(), palette().window());
        p.setFont(labelFont());
        const QPoint o = origin();
        // The plot: white, its border, the pens; then the labels, the grid and the pens again.
        p.fillRect(QRect(o, QSize(W, H + 1)), Qt::white);
        p.setPen(Qt::black);
        p.drawRect(QRect(o - QPoint(1, 1), QSize(W + 1, H + 2)));
        drawPens(p);
        // The time-label strip under the plot, from its left edge.
        p.setPen(Qt::black);
        const QPoint t = o + QPoint(0, H + 2);
        for (const trendplot::TextAt& l : f.timeLabels)
            p.drawText(QRect(t + QPoint(l.x, l.y), QSize(400, 16)), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(l.text));
        // The value-label strip, in the scale pen's colour.
        p.fillRect(QRect(0, 0, CTrendView::kValueStrip - 4, H + 9), palette().button());
        p.setPen(CTrendView::penColour(f.valueLabelPen));
        for (const trendplot::TextAt& l : f.valueLabels)
            p.drawText(QRect(l.x, l.y, CTrendView::kValueStrip - 4 - l.x, 16), Qt::AlignLeft | Qt::AlignTop,
                       QString::fromUtf8(l.text.c_str()));
        QPen dotted(kGrid, 1, Qt::DotLine);
        p.setPen(dotted);
        for (int y : f.gridY)
            p.drawLine(o + QPoint(0, y), o + QPoint(W, y));
        for (int x : f.gridX)
            p.drawLine(o + QPoint(x, 0), o + QPoint(x, H));
        drawPens(p);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintFrame(p);
        // The very first paint is followed by a second one.
        if (m_repaint < 0) {
            ++m_repaint;
            // A zero-delay single shot runs after the current event has returned, so the update is
            // queued instead of being asked for inside paintEvent.
            QTimer::singleShot(0, this, [this] { update(); });
        }
    }
    bool event(QEvent* e) override
    {
        // Tooltip handling comes first. The plot's left offset goes with a callback that turns an
        // x into the view's probe text, and any event probeTip does not take goes on to QWidget.
        return trendreview::probeTip(this, e, origin().x(), [this](int x) { return m_view.probeText(x); }) || QWidget::event(e);
    }

private:
    void drawPens(QPainter& p)
    {
        const QPoint o = origin();
        // Clipping to the plot keeps pen lines that run past its edges out of the label strips. It
        // is turned off at the end so that the labels painted after the first call are not
        // clipped.
        p.setClipRect(QRect(o, QSize(m_view.m_w, m_view.m_h + 1)));
        for (int pen = 0; pen < trendplot::kPens; ++pen) {
            const auto& ops = m_view.m_frame.paths[static_cast<std::size_t>(pen)];
            if (ops.empty())
                continue;
            p.setPen(QPen(CTrendView::penColour(pen), 1));
            // Each run of lines after a move is one polyline: far fewer calls than a line each.
            QPolygon run;
            for (const trendplot::Op& op : ops) {
                const QPoint to = o + QPoint(op.x, op.y);
                // A Move ends the current polyline and starts a new one at its point, and a run
                // left with a single point is not drawn. For Move(0,10), Line(1,12), Move(5,3),
                // Line(6,4), two two-point polylines are drawn and nothing joins (1,12) to (5,3).
                if (op.kind == trendplot::Op::Move) {
                    if (run.size() > 1)
                        p.drawPolyline(run);
                    run.clear();
                }
                run << to;
            }
            if (run.size() > 1)
                p.drawPolyline(run);
        }
        p.setClipping(false);
    }

    CTrendView& m_view;
    int m_repaint = -1;
};

QColor CTrendView::penColour(int pen)
{
    return trendreview::penColour(pen);
}

CTrendView::CTrendView(const vok::TrendTextTable& texts, int plotWidth, int plotHeight, QWidget* parent)
    : QWidget(parent), m_texts(texts)
{
    setObjectName("TrendView");
    // The plot's size is taken once, when the view is made.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1280, 1024);
    // One pixel a sample: a plot wider than the ring would show its oldest slots twice.
    m_w = plotWidth > 0 ? plotWidth : std::clamp(screen.width() - kValueStrip - 40, 300, vok::TREND_SLOTS);
    // A 1024-high screen gives 1024 - 420 = 604 rows; the height is never below 150.
    m_h = plotHeight > 0 ? plotHeight : std::max(150, screen.height() - 420);
    auto* layout = new QVBoxLayout(this);
    auto* groupLine = new QHBoxLayout;
    groupLine->addWidget(new QLabel(text(68), this));
    m_group = new QLabel(this);
    m_group->setObjectName("groupName");
    groupLine->addWidget(m_group, 1);
    layout->addLayout(groupLine);

    // The pen table: pens 1-4 on the left, 5-8 on the right.
    auto* table = new QHBoxLayout;
    auto* scales = new QButtonGroup(this);
    for (int block = 0; block < 2; ++block) {
        auto* grid = new QGridLayout;
        // The six column headings come from the text table and are added once per block, so each
        // block has its own header row.
        const int headings[] = {135, 136, 137, 138, 139, 140};
        for (int c = 0; c < 6; ++c)
            grid->addWidget(new QLabel(text(headings[c]), this), 0, c);
        for (int r = 0; r < 4; ++r) {
            // Block 0 takes pens 0-3 and block 1 pens 4-7, each pen in grid row r + 1 below the
            // headings.
            const int pen = 4 * block + r;
            Row& row = m_rows[static_cast<std::size_t>(pen)];
            row.number = new QLabel(QString::number(pen + 1), this);
            QPalette pal = row.number->palette();
            pal.setColor(QPalette::WindowText, penColour(pen));
            row.number->setPalette(pal);
            QFont bold = row.number->font();
            bold.setBold(true);
            row.number->setFont(bold);
            row.scale = new QRadioButton(this);
            row.scale->setObjectName(QStringLiteral("scale%1").arg(pen + 1));
            // The button's id is the pen index, which idClicked passes straight to selectScalePen.
            scales->addButton(row.scale, pen);
            row.loop = new QLabel(this);
            row.item = new QLabel(this);
            row.value = new QLabel(this);
            row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row.value->setMinimumWidth(80);
            row.unit = new QLabel(this);
            QWidget* cells[] = {row.number, row.scale, row.loop, row.item, row.value, row.unit};
            for (int c = 0; c < 6; ++c)
                grid->addWidget(cells[c], r + 1, c);
        }
        // The item column takes each block's spare width.
        grid->setColumnStretch(3, 1);
        table->addLayout(grid, 1);
    }
    layout->addLayout(table);
    connect(scales, &QButtonGroup::idClicked, this, &CTrendView::selectScalePen);

    m_panel = new PlotPanel(*this);
    layout->addWidget(m_panel, 0, Qt::AlignLeft);
    layout->addStretch(1);

    m_timer = new QTimer(this);
    // Only initialiseLive starts the timer; until then redraw runs only when called directly.
    connect(m_timer, &QTimer::timeout, this, &CTrendView::redraw);
}

CTrendView::~CTrendView()
{
    // Releases the section if it is still open when the view is destroyed.
    release();
}

QString CTrendView::text(int id) const
{
    return vok::decodeText(m_texts.text(id));
}

bool CTrendView::initialiseLive(const std::string& sectionName)
{
    std::string error;
    if (!m_section.open(&error, sectionName)) {
        // The reason names the section and why: another user's, or not ours to trust.
        QMessageBox::warning(this, QApplication::applicationName(),
                             QStringLiteral("It failed in the opening for Datalogging.\n%1.").arg(QString::fromStdString(error)));
        return false;
    }
    // Pen 1 starts as the scale pen. setChecked does not emit idClicked, so m_scalePen is set here
    // as well.
    m_rows[0].scale->setChecked(true);
    m_scalePen = 0;
    m_live = true;
    m_initialised = true;
    // One draw right away, so the first picture does not wait a second for the timer.
    redraw();
    m_timer->start(1000);
    return true;
}

bool CTrendView::release()
{
    // The timer stops first so no tick reads the section during or after its release. When the
    // section is not open the call returns true at once, which lets it be called again from the
    // destructor.
    m_timer->stop();
    if (!m_section.isOpen())
        return true;
    // Closing tells the loader that Trend is gone: its viewer button comes back.
    const bool ok = m_section.release(false);
    if (!ok)
        QMessageBox::warning(this, QApplication::applicationName(), QString::fromUtf8("アンマップできません。"));
    return ok;
}

void CTrendView::redraw()
{
    // Before a successful initialiseLive there is nothing to draw.
    if (!m_initialised)
        return;
    if (m_live) {
        // A copy of the section, read afresh and taken apart safely.
        const auto snapshot = std::make_unique<vok::TrendBuffer>();
        // The newest slot first (acquire): every slot up to it is whole in the copy after it.
        const std::int32_t newest = vok::loadNewestSlot(*m_section.buffer());
        std::memcpy(snapshot.get(), m_section.buffer(), sizeof(vok::TrendBuffer));
        // The copy's newestSlot is overwritten with the value loaded before copying, since memcpy
        // may have caught a later value whose slots are not whole in the copy.
        snapshot->newestSlot = newest;
        // The cut-short check comes after copying, and a copy taken from such a section is thrown
        // away. m_data keeps the last good conversion, and later redraws, such as from
        // selectScalePen, recompute the frame from it.
        if (m_section.broken()) {
            // Cut short by another process: what is drawn stays, nothing new can come.
            m_timer->stop();
            m_live = false;
            m_initialised = true;
            auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(),
                                        trendreview::added(m_texts, added::SectionCutShort)
                                            .arg(QString::fromStdString(m_section.name())),
                                        QMessageBox::Ok, this);
            // The box is modeless and deletes itself when closed, so redraw returns at once.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return;
        }
        m_data = trendplot::fromSection(*snapshot);
    }
    // Width of 'a' in the label font; 12 is used when the metrics give 0.
    const int cw = QFontMetrics(labelFont()).horizontalAdvance(QLatin1Char('a'));
    m_frame = trendplot::computeFrame(m_data, m_w, m_h, m_scalePen, cw > 0 ? cw : 12);
    fillTable();
    m_panel->update();
}

void CTrendView::fillTable()
{
    m_group->setText(vok::decodeText(m_frame.groupName));
    for (int p = 0; p < trendplot::kPens; ++p) {
        const auto& r = m_frame.rows[static_cast<std::size_t>(p)];
        Row& row = m_rows[static_cast<std::size_t>(p)];
        row.loop->setText(QString::fromStdString(r.loop));
        row.item->setText(vok::decodeText(r.item));
        row.unit->setText(vok::decodeText(r.unit));
        // A pen without a newest value keeps what its field showed.
        if (const auto& v = m_frame.values[static_cast<std::size_t>(p)])
            row.value->setText(QString::fromStdString(*v));
    }
}

void CTrendView::selectScalePen(int pen)
{
    // Out-of-range pens are clamped: -1 picks index 0 and 9 picks index 7. Checking the button
    // keeps the radio group in step when this is called from code.
    m_scalePen = std::clamp(pen, 0, 7);
    m_rows[static_cast<std::size_t>(m_scalePen)].scale->setChecked(true);
    redraw();
}

QImage CTrendView::panelImage()
{
    // Painted off screen through the same paintFrame as the screen, so the image matches what is
    // shown.
    QImage image(m_panel->size(), QImage::Format_RGB32);
    paintPanel(image);
    return image;
}

void CTrendView::paintPanel(QImage& image)
{
    // An image of the right size is painted over as it is; any other size is replaced with a new
    // image.
    if (image.size() != m_panel->size())
        image = QImage(m_panel->size(), QImage::Format_RGB32);
    QPainter p(&image);
    m_panel->paintFrame(p);
}

QString CTrendView::groupText() const
{
    // These getters return what the labels show, i.e. the texts set by the last fillTable.
    return m_group->text();
}

QString CTrendView::loopText(int pen) const
{
    return m_rows[static_cast<std::size_t>(pen)].loop->text();
}

QString CTrendView::itemText(int pen) const
{
    return m_rows[static_cast<std::size_t>(pen)].item->text();
}

// A pen that had no newest value keeps an older figure here than the rest of its row.
QString CTrendView::valueText(int pen) const
{
    return m_rows[static_cast<std::size_t>(pen)].value->text();
}

QString CTrendView::unitText(int pen) const
{
    return m_rows[static_cast<std::size_t>(pen)].unit->text();
}

QString CTrendView::probeText(int x) const
{
    const trendplot::Probe pr = trendplot::probe(m_data, m_w, x);
    // An x with no slot or no time gives an empty string, and so no tooltip.
    if (pr.slot < 0 || pr.time.empty())
        return {};
    QString tip = QString::fromStdString(pr.time);
    for (int p = 0; p < trendplot::kPens; ++p) {
        if (const auto& v = pr.values[static_cast<std::size_t>(p)])
            tip += QStringLiteral("\n%1: %2 %3").arg(p + 1).arg(QString::fromStdString(*v), vok::decodeText(m_data.pens[static_cast<std::size_t>(p)].unit));
    }
    return tip;
}
