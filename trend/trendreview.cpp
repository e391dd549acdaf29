/*
 * Lets a user browse recorded trend logs: a bar to choose a run, show the whole log or jump to a
 * time, a pen table with a scale choice and the range's min, max and mean, and the plot. open
 * builds the log index and selects its last run; every change of range goes through setRange,
 * which keeps the range inside the run and calls refresh to rebuild the frame and the figures and
 * repaint. ReviewPlot reads the review's frame and scale pen to paint, and turns wheel, drag and
 * tooltip events into zoom, pan and probeText calls. Keys on the review call the same zoom, pan
 * and range methods.
 */
#include "trendreview.h"

#include "addedtexts.h"
#include "textcodec.h"
#include "trendreport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

namespace {

// In seconds; no zoom, range or jump ever shows less than this.
constexpr double kShortestSpan = 10;

// Every paint, on screen or to an image, uses the application font at 12 pixels.
QFont labelFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    return f;
}

} // namespace

// The plot with its strips; the wheel zooms around the pointer and a drag pans.
class ReviewPlot : public QWidget {
public:
    // The minimum size leaves a plot of 200 by 150 pixels beside the strips; strong focus lets the
    // plot take the keyboard.
    explicit ReviewPlot(CTrendReview& review) : QWidget(&review), m_review(review)
    {
        setMouseTracking(true);
        setMinimumSize(trendreview::kValueStrip + 200, 150 + trendreview::kTimeStrip);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::OpenHandCursor);
    }
    // The widget less the value strip and 4 pixels of border, never below 1, so pan and anchorAt
    // never divide by zero.
    int plotWidth() const { return std::max(1, width() - trendreview::kValueStrip - 4); }
    int plotHeight() const { return std::max(1, height() - trendreview::kTimeStrip - 4); }
    void paintOn(QPainter& p) const
    {
        p.fillRect(rect(), palette().window());
        // Shared by paintEvent and plotImage, so a saved image looks the same as the screen.
        trendreview::paint(p, rect(), m_review.m_frame, m_review.m_scalePen, labelFont());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintOn(p);
    }
    // The frame has one column per plot pixel, so a new width needs a new frame.
    void resizeEvent(QResizeEvent*) override { m_review.refresh(); }
    void wheelEvent(QWheelEvent* e) override
    {
        // One wheel notch is 120 units and scales the span by 0.8; two notches give 0.64, and a
        // notch the other way gives 1.25.
        const double steps = e->angleDelta().y() / 120.0;
        if (steps != 0)
            m_review.zoom(std::pow(0.8, steps), anchorAt(e->position().x()));
        e->accept();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton) {
            // m_dragX holds the last pointer x during a drag and -1 otherwise.
            m_dragX = e->position().x();
            setCursor(Qt::ClosedHandCursor);
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (m_dragX >= 0 && (e->buttons() & Qt::LeftButton)) {
            const double dx = e->position().x() - m_dragX;
            m_dragX = e->position().x();
            // Pan is negated so the curve follows the pointer; dragging right by a quarter of the
            // plot width shows a range 0.25 spans earlier.
            m_review.pan(-dx / plotWidth());
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        m_dragX = -1;
        setCursor(Qt::OpenHandCursor);
    }
    bool event(QEvent* e) override
    {
        // The probe's x is measured from the plot's left edge, past the value strip and the
        // border.
        return trendreview::probeTip(this, e, trendreview::kValueStrip + 1, [this](int x) { return m_review.probeText(x); })
            || QWidget::event(e);
    }

private:
    double anchorAt(double x) const
    {
        // The pointer as a fraction of the plot's width; over the value strip it clamps to 0, the
        // left edge.
        return std::clamp((x - trendreview::kValueStrip - 1) / plotWidth(), 0.0, 1.0);
    }
    CTrendReview& m_review;
    double m_dragX = -1;
};

CTrendReview::CTrendReview(const vok::TrendTextTable& texts, QWidget* parent) : QWidget(parent), m_texts(texts)
{
    setObjectName("TrendReview");
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(added(added::RunLabel), this));
    m_runs = new QComboBox(this);
    m_runs->setObjectName("runs");
    m_runs->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    bar->addWidget(m_runs);
    auto* whole = new QPushButton(added(added::WholeLog), this);
    whole->setObjectName("wholeLog");
    bar->addWidget(whole);
    m_jump = new QLineEdit(this);
    m_jump->setObjectName("jumpTo");
    m_jump->setPlaceholderText(QStringLiteral("YYYY-MM-DD hh:mm:ss"));
    m_jump->setMinimumWidth(m_jump->fontMetrics().horizontalAdvance(QStringLiteral("YYYY-MM-DD hh:mm:ss")) + 24);
    bar->addWidget(m_jump);
    auto* go = new QPushButton(added(added::GoToTime), this);
    bar->addWidget(go);
    m_range = new QLabel(this);
    m_range->setObjectName("range");
    bar->addWidget(m_range, 1);
    layout->addLayout(bar);
    // activated fires only on a user's choice, so setCurrentIndex in selectRun does not call
    // selectRun again.
    connect(m_runs, &QComboBox::activated, this, &CTrendReview::selectRun);
    connect(whole, &QPushButton::clicked, this, &CTrendReview::wholeLog);
    auto jump = [this] { jumpTo(m_jump->text()); };
    connect(go, &QPushButton::clicked, this, jump);
    connect(m_jump, &QLineEdit::returnPressed, this, jump);

    // The pen table: the pen, its scale, where it comes from, and its figures over the range.
    auto* grid = new QGridLayout;
    // Column headings from the text table by id, with English where the table has none.
    const QString heads[] = {text(135, "Pen"),           text(136, "Scale"),         text(137, "Station-Ch"),
                             text(138, "Item"),          text(140, "Unit"),          added(added::Minimum),
                             added(added::Maximum),      added(added::Mean)};
    for (int c = 0; c < 8; ++c)
        grid->addWidget(new QLabel(heads[c], this), 0, c);
    auto* scales = new QButtonGroup(this);
    for (int pen = 0; pen < trendplot::kPens; ++pen) {
        Row& row = m_rows[static_cast<std::size_t>(pen)];
        auto* number = new QLabel(QString::number(pen + 1), this);
        QPalette pal = number->palette();
        pal.setColor(QPalette::WindowText, trendreview::penColour(pen));
        number->setPalette(pal);
        QFont bold = number->font();
        bold.setBold(true);
        number->setFont(bold);
        row.scale = new QRadioButton(this);
        // Each button's id is its pen index, so idClicked passes the pen directly.
        scales->addButton(row.scale, pen);
        row.loop = new QLabel(this);
        row.item = new QLabel(this);
        row.unit = new QLabel(this);
        grid->addWidget(number, pen + 1, 0);
        grid->addWidget(row.scale, pen + 1, 1);
        grid->addWidget(row.loop, pen + 1, 2);
        grid->addWidget(row.item, pen + 1, 3);
        grid->addWidget(row.unit, pen + 1, 4);
        for (int c = 0; c < 3; ++c) {
            row.figures[static_cast<std::size_t>(c)] = new QLabel(this);
            row.figures[static_cast<std::size_t>(c)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row.figures[static_cast<std::size_t>(c)]->setMinimumWidth(80);
            grid->addWidget(row.figures[static_cast<std::size_t>(c)], pen + 1, 5 + c);
        }
    }
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
    // The value labels follow the scale pen, so choosing one rebuilds the frame.
    connect(scales, &QButtonGroup::idClicked, this, [this](int pen) {
        m_scalePen = pen;
        refresh();
    });
    // setChecked does not emit clicked, so this first choice causes no refresh.
    m_rows[0].scale->setChecked(true);
    m_plot = new ReviewPlot(*this);
    layout->addWidget(m_plot, 1);
    auto* help = new QLabel(added(added::ReviewHelp), this);
    help->setWordWrap(true);
    layout->addWidget(help);
}

QString CTrendReview::added(int id) const
{
    return trendreview::added(m_texts, id);
}

QString CTrendReview::text(int id, const char* english) const
{
    const QString t = vok::decodeText(m_texts.text(id));
    return t.isEmpty() ? QString::fromUtf8(english) : t;
}

// The index is rebuilt and the run reset before any check, so on failure m_run stays -1 and the
// methods that need a run return early.
bool CTrendReview::open(const std::vector<std::string>& paths, QString* error)
{
    m_index.build(paths);
    m_runs->clear();
    m_run = -1;
    if (m_index.runs().empty()) {
        if (error) {
            QStringList names;
            for (const std::string& p : paths)
                names << QString::fromStdString(p);
            *error = added(added::NoLogData).arg(names.join(QStringLiteral(", ")));
        }
        return false;
    }
    for (const auto& r : m_index.runs()) {
        // Each run is listed by its first and last time stamps and its file count.
        m_runs->addItem(added(added::RunText)
                            .arg(QString::fromStdString(trendplot::formatStamp(r.first)),
                                 QString::fromStdString(trendplot::formatStamp(r.last)))
                            .arg(r.files.size()));
    }
    // With a single run the choice is disabled.
    m_runs->setEnabled(m_index.runs().size() > 1);
    selectRun(static_cast<int>(m_index.runs().size()) - 1);
    return true;
}

void CTrendReview::selectRun(int run)
{
    // Out-of-range runs are ignored; setting the combo box keeps it right when open calls this
    // directly.
    if (run < 0 || run >= static_cast<int>(m_index.runs().size()))
        return;
    m_run = run;
    m_runs->setCurrentIndex(run);
    const auto& r = m_index.runs()[static_cast<std::size_t>(run)];
    for (int p = 0; p < trendplot::kPens; ++p) {
        const trendplot::PenData& d = r.pens[static_cast<std::size_t>(p)];
        Row& row = m_rows[static_cast<std::size_t>(p)];
        row.loop->setText(d.used ? QStringLiteral("%1-(%2)").arg(d.stationIndex + 1).arg(d.channelIndex + 1) : QString());
        row.item->setText(vok::decodeText(d.itemName));
        row.unit->setText(vok::decodeText(d.unit));
        // Unused pens cannot be chosen as the scale pen.
        row.scale->setEnabled(d.used);
    }
    wholeLog();
}

void CTrendReview::wholeLog()
{
    if (m_run < 0)
        return;
    const auto& r = m_index.runs()[static_cast<std::size_t>(m_run)];
    // One second past the last sample, so that it has a column of its own.
    setRange(static_cast<double>(r.first), static_cast<double>(r.last) + 1);
}

// The span is clamped to at least 10 seconds and at most the run, then the start is clamped so the
// range stays in [first, last + 1]; for a run of 1000-1999, setRange(1950, 2050) gives 1900-2000.
// A run shorter than 10 seconds still gets 10 seconds from its start.
void CTrendReview::setRange(double from, double to)
{
    if (m_run < 0)
        return;
    const auto& r = m_index.runs()[static_cast<std::size_t>(m_run)];
    const double lo = static_cast<double>(r.first), hi = static_cast<double>(r.last) + 1;
    double span = std::clamp(to - from, kShortestSpan, std::max(kShortestSpan, hi - lo));
    from = std::clamp(from, lo, std::max(lo, hi - span));
    m_t0 = from;
    m_t1 = from + span;
    refresh();
    // rangeChanged is emitted after refresh, so listeners see the new frame and figures.
    Q_EMIT rangeChanged();
}

// The time under the anchor keeps its place in the plot; span 100 from 0, anchor 0.25 and factor
// 0.5 give at 25, next 50, and the range 12.5-62.5, with 25 still a quarter in.
void CTrendReview::zoom(double factor, double anchor)
{
    const double span = m_t1 - m_t0;
    const double at = m_t0 + span * std::clamp(anchor, 0.0, 1.0);
    const double next = std::max(kShortestSpan, span * factor);
    setRange(at - next * anchor, at - next * anchor + next);
}

// A fraction of the current span; setRange stops the range at either end of the run.
void CTrendReview::pan(double fraction)
{
    const double d = (m_t1 - m_t0) * fraction;
    setRange(m_t0 + d, m_t1 + d);
}

bool CTrendReview::jumpTo(const QString& text)
{
    if (m_run < 0)
        return false;
    const auto& r = m_index.runs()[static_cast<std::size_t>(m_run)];
    trendplot::Seconds t = 0;
    const std::string s = text.trimmed().toStdString();
    // Only a time parsed and within the run is accepted; the warning names the run's first and
    // last times.
    if (!trendplot::parseStamp(s, t) || t < r.first || t > r.last) {
        QMessageBox::warning(this, QApplication::applicationName(),
                             added(added::BadTime).arg(text.trimmed(), QString::fromStdString(trendplot::formatStamp(r.first, '-')),
                                                       QString::fromStdString(trendplot::formatStamp(r.last, '-'))));
        return false;
    }
    // From the whole log, a jump shows a tenth of it around the time; else the span stays.
    double span = m_t1 - m_t0;
    // When the whole run is shown, a jump narrows to a tenth of it, at least 10 seconds; for an
    // hour-long run, 360 seconds centred on the time.
    if (span >= static_cast<double>(r.last + 1 - r.first))
        span = std::max(kShortestSpan, span / 10);
    // setRange may shift the range near either end of the run, so the time is then off centre.
    setRange(static_cast<double>(t) - span / 2, static_cast<double>(t) + span / 2);
    // Focus goes back to the plot instead of staying in the time field.
    m_plot->setFocus();
    return true;
}

int CTrendReview::plotWidth() const
{
    return m_plot->plotWidth();
}

QWidget* CTrendReview::plot() const
{
    return m_plot;
}

// The range's neighbouring samples outside it are passed along with the columns, one per plot
// pixel, and the figures are taken over the same range.
void CTrendReview::refresh()
{
    if (m_run < 0)
        return;
    const auto& r = m_index.runs()[static_cast<std::size_t>(m_run)];
    const int w = m_plot->plotWidth(), h = m_plot->plotHeight();
    trendplot::EdgeSample before, after;
    trendplot::edgeSamples(m_index, m_run, m_t0, m_t1, before, after);
    m_frame = trendplot::reviewFrame(r, m_index.columns(m_run, m_t0, m_t1, w), m_t0, m_t1, h, m_scalePen, 110, before, after);
    m_stats = m_index.stats(m_run, m_t0, m_t1);
    fillTable();
    m_plot->update();
}

// The end shown is ceil(m_t1) - 1 because the range ends one second past its last sample; the
// whole log's last + 1 shows as last.
QString CTrendReview::rangeText() const
{
    return added(added::ShownRange)
        .arg(QString::fromStdString(trendplot::formatStamp(static_cast<trendplot::Seconds>(m_t0))),
             QString::fromStdString(trendplot::formatStamp(static_cast<trendplot::Seconds>(std::ceil(m_t1) - 1))),
             QString::fromStdString(trendplot::spanText(m_t1 - m_t0)));
}

// Column 0 is the minimum, 1 the maximum and 2 the mean, as the table's labels show them.
QString CTrendReview::statText(int pen, int column) const
{
    return m_rows[static_cast<std::size_t>(pen)].figures[static_cast<std::size_t>(column)]->text();
}

void CTrendReview::fillTable()
{
    m_range->setText(rangeText());
    const auto& r = m_index.runs()[static_cast<std::size_t>(m_run)];
    for (int p = 0; p < trendplot::kPens; ++p) {
        const trendplot::PenData& d = r.pens[static_cast<std::size_t>(p)];
        const trendplot::PenStats& s = m_stats[static_cast<std::size_t>(p)];
        const double values[] = {s.min, s.max, s.mean};
        for (int c = 0; c < 3; ++c) {
            // A pen that is unused or has no samples in the range shows an empty figure; the mean
            // gets one more decimal.
            m_rows[static_cast<std::size_t>(p)].figures[static_cast<std::size_t>(c)]->setText(
                d.used && s.count ? QString::fromStdString(trendplot::formatFixed(values[c], d.decimals + (c == 2 ? 1 : 0)))
                                  : QString());
        }
    }
}

QString CTrendReview::probeText(int x) const
{
    if (m_run < 0 || x < 0 || x >= m_frame.width)
        return {};
    // The time at the centre of pixel column x; with width 500 over 0-1000 seconds, x 10 gives
    // 10.5 * 2 = 21.
    const double t = m_t0 + (x + 0.5) * (m_t1 - m_t0) / m_frame.width;
    trendplot::Seconds at = 0;
    std::array<double, trendplot::kPens> v{};
    if (!m_index.nearest(m_run, t, at, v))
        return {};
    const auto& r = m_index.runs()[static_cast<std::size_t>(m_run)];
    QString tip = QString::fromStdString(trendplot::formatStamp(at));
    for (int p = 0; p < trendplot::kPens; ++p) {
        const trendplot::PenData& d = r.pens[static_cast<std::size_t>(p)];
        if (!d.used)
            continue;
        const double value = v[static_cast<std::size_t>(p)];
        tip += QStringLiteral("\n%1: %2 %3")
                   .arg(p + 1)
                   .arg(std::isnan(value) ? QStringLiteral("-") : QString::fromStdString(trendplot::formatFixed(value, d.decimals)),
                        vok::decodeText(d.unit));
    }
    return tip;
}

QImage CTrendReview::plotImage() const
{
    // The image covers the whole widget, strips included; paintOn fills the background first since
    // a new image's pixels are not set.
    QImage image(m_plot->size(), QImage::Format_RGB32);
    QPainter p(&image);
    m_plot->paintOn(p);
    return image;
}

void CTrendReview::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    // Plus and equals both zoom in, so zooming in works with or without shift.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(0.5);
        break;
    case Qt::Key_Minus:
        zoom(2);
        break;
    case Qt::Key_Left:
        pan(-0.1);
        break;
    case Qt::Key_Right:
        pan(0.1);
        break;
    case Qt::Key_PageUp:
        pan(-0.9);
        break;
    case Qt::Key_PageDown:
        pan(0.9);
        break;
    case Qt::Key_Home:
        // Home and End pass times far outside any run; setRange clamps them to the run's start or
        // end and keeps the span.
        setRange(-1e18, -1e18 + (m_t1 - m_t0));
        break;
    case Qt::Key_End:
        setRange(1e18, 1e18 + (m_t1 - m_t0));
        break;
    case Qt::Key_W:
        wholeLog();
        break;
    default:
        QWidget::keyPressEvent(e);
    }
}
