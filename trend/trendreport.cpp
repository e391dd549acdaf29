/*
 * Draws a review frame onto any QPainter and writes a shown range out as a CSV file or as a PDF
 * report. paint lays out one frame: a white plot with a border, the dotted grid, the pens' paths
 * clipped to the plot, then the time strip under it and the value strip on its left. writeCsv
 * copies the run's header and the range's lines, and writeReport paints a frame built by the same
 * reviewFrame call the window uses, then adds the pen table and the covered files. Both write
 * through QSaveFile, so the target file only changes when commit succeeds.
 */
#include "trendreport.h"

#include "addedtexts.h"
#include "textcodec.h"

#include <QFileInfo>
#include <QHelpEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPolygon>
#include <QSaveFile>
#include <QToolTip>

namespace trendreview {

namespace {

// A pen with no samples in the range shows "-" rather than a min, max or mean that nothing backs.
QString figure(const trendplot::PenStats& s, double v, int decimals)
{
    return s.count ? QString::fromStdString(trendplot::formatFixed(v, decimals)) : QStringLiteral("-");
}

} // namespace

// Eight fixed colours indexed by pen; an index outside 0-7 is clamped, so -1 gets the first colour
// and 9 the eighth.
QColor penColour(int pen)
{
    static const QColor colours[] = {{0, 0, 255},  {255, 0, 0}, {0, 255, 0},    {255, 0, 255},
                                     {0, 255, 255}, {128, 0, 0}, {184, 134, 11}, {0, 128, 0}};
    return colours[std::clamp(pen, 0, 7)];
}

// Returns true for every tooltip event, even when it hides the tip, so a caller chaining with ||
// never passes the event on to its base class.
bool probeTip(QWidget* plot, QEvent* event, int originX, const std::function<QString(int)>& textAt)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    auto* help = static_cast<QHelpEvent*>(event);
    // The pointer's widget x becomes a plot x; with originX 81, a pointer at 120 asks for plot x
    // 39.
    const QString tip = textAt(help->pos().x() - originX);
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), tip, plot);
    return true;
}

// An empty decoded text falls back to the English text built into the program.
QString added(const vok::TrendTextTable& texts, int id)
{
    const QString t = vok::decodeText(texts.text(id));
    return t.isEmpty() ? QString::fromUtf8(added::english(id)) : t;
}

void paint(QPainter& p, const QRect& area, const trendplot::ReviewFrame& f, int scalePen, const QFont& font)
{
    const int W = f.width, H = f.height;
    // o is the plot's own (0,0): it sits past the value strip and the one-pixel border, and every
    // coordinate of the frame is shifted by it.
    const QPoint o = area.topLeft() + QPoint(kValueStrip + 1, 1);
    p.save();
    p.setFont(font);
    p.fillRect(QRect(o, QSize(W, H + 1)), Qt::white);
    p.setPen(Qt::black);
    // The border is one pixel outside the white fill on each side, so it never covers a pen's
    // line.
    p.drawRect(QRect(o - QPoint(1, 1), QSize(W + 1, H + 2)));
    const QPen dotted(QColor(128, 128, 128), 0, Qt::DotLine);
    p.setPen(dotted);
    for (int y : f.gridY)
        p.drawLine(o + QPoint(0, y), o + QPoint(W, y));
    for (int x : f.gridX)
        p.drawLine(o + QPoint(x, 0), o + QPoint(x, H));
    // Pen lines are clipped to the plot so they cannot paint over the border or the strips.
    p.setClipRect(QRect(o, QSize(W, H + 1)));
    // Pens are drawn from the last to the first, so pen 1 ends up on top.
    for (int pen = trendplot::kPens - 1; pen >= 0; --pen) {
        const auto& ops = f.paths[static_cast<std::size_t>(pen)];
        p.setPen(QPen(penColour(pen), 0));
        QPolygon run;
        // Each Move closes the run so far and starts a new one with its own point; a run of a
        // single point is drawn as a point, so an isolated sample stays visible.
        for (const trendplot::Op& op : ops) {
            if (op.kind == trendplot::Op::Move) {
                if (run.size() > 1)
                    p.drawPolyline(run);
                else if (run.size() == 1)
                    p.drawPoint(run.front());
                run.clear();
            }
            run << o + QPoint(op.x, op.y);
        }
        // The last run has no Move after it, so it is drawn here.
        if (run.size() > 1)
            p.drawPolyline(run);
        else if (run.size() == 1)
            p.drawPoint(run.front());
    }
    // Clipping must be off again before the labels, which all lie outside the plot.
    p.setClipping(false);
    // The time strip: the time, and under it the date where the day changes.
    p.setPen(Qt::black);
    const QFontMetrics fm(font);
    const QPoint t = o + QPoint(0, H + 3);
    for (const auto& l : f.timeLabels) {
        p.drawLine(t + QPoint(l.x, -2), t + QPoint(l.x, 2));
        // Centred under its tick, but never past the plot's right end.
        const int left = std::min(l.x - 60, W + 20 - 120);
        p.drawText(QRect(t + QPoint(left, 2), QSize(120, fm.height())), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromStdString(l.time));
        if (!l.date.empty())
            p.drawText(QRect(t + QPoint(left, 2 + fm.height()), QSize(120, fm.height())), Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromStdString(l.date));
    }
    // The value strip in the scale pen's colour.
    p.setPen(penColour(scalePen));
    for (const auto& l : f.valueLabels) {
        // The top and bottom labels stay whole beside the plot.
        const int y = std::clamp(o.y() + l.y - fm.height() / 2, area.top(), o.y() + H - fm.height() / 2);
        p.drawText(QRect(area.left(), y, kValueStrip - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(l.text));
    }
    p.restore();
}

// run must be a valid index into index.runs(); the range's lines are read again from the log files
// through index.lines.
bool writeCsv(const trendplot::LogIndex& index, int run, double t0, double t1, const QString& path, QString* error)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = path + QStringLiteral(": ") + out.errorString();
        return false;
    }
    // The headers as the log has them, CR LF as the logger writes them.
    std::string head;
    for (char c : index.runs()[static_cast<std::size_t>(run)].header)
        head += c == '\n' ? std::string("\r\n") : std::string(1, c);
    head += "\r\n";
    // ok records every write; once it is false, the && in flush skips any further writes.
    bool ok = out.write(head.data(), static_cast<qint64>(head.size())) == static_cast<qint64>(head.size());
    std::string buffer;
    auto flush = [&] {
        ok = ok && out.write(buffer.data(), static_cast<qint64>(buffer.size())) == static_cast<qint64>(buffer.size());
        buffer.clear();
    };
    // Lines are gathered and written in batches of just over 1 MiB, so a long range is never held
    // in memory at once.
    const bool read = index.lines(run, t0, t1, [&](std::string_view line) {
        buffer.append(line);
        buffer += "\r\n";
        if (buffer.size() > (1u << 20))
            flush();
    });
    // The last partial batch is written here.
    flush();
    // Commit happens only when reading and every write succeeded; otherwise nothing is committed
    // and the error names the read failure before any file error.
    if (!read || !ok || !out.commit()) {
        if (error)
            *error = path + QStringLiteral(": ") + (read ? out.errorString() : QStringLiteral("a log could not be read again"));
        return false;
    }
    return true;
}

// Uses the same time conventions as the window: t1 + 1 for the plot, so the last second gets a
// column, and [t0, t1] for the figures.
bool writeReport(const trendplot::LogIndex& index, int run, double t0, double t1, const QString& pdfPath,
                 const vok::TrendTextTable& texts, QString* error)
{
    const trendplot::LogIndex::Run& r = index.runs()[static_cast<std::size_t>(run)];
    QSaveFile file(pdfPath);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = pdfPath + QStringLiteral(": ") + file.errorString();
        return false;
    }
    {
        QPdfWriter pdf(&file);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageOrientation(QPageLayout::Landscape);
        pdf.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        // At 96 dots per inch, page units match screen pixels, so the pixel font sizes and the
        // column widths below mean the same as on screen.
        pdf.setResolution(96);
        pdf.setTitle(added(texts, added::ReportTitle));
        pdf.setCreator(QStringLiteral("vok-trend"));
        QPainter p(&pdf);
        const QRect page = p.viewport();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(11);
        QFont title = font;
        title.setPixelSize(16);
        title.setBold(true);
        const QFontMetrics fm(font);
        int y = 0;
        p.setFont(title);
        p.drawText(QRect(0, y, page.width(), 24), Qt::AlignLeft, added(texts, added::ReportTitle));
        y += 28;
        p.setFont(font);
        // The shown start is rounded up and the end rounded down to whole seconds.
        const QString from = QString::fromStdString(trendplot::formatStamp(static_cast<trendplot::Seconds>(std::ceil(t0))));
        const QString to = QString::fromStdString(trendplot::formatStamp(static_cast<trendplot::Seconds>(std::floor(t1))));
        p.drawText(QRect(0, y, page.width(), fm.height()), Qt::AlignLeft,
                   added(texts, added::ReportRange) + QStringLiteral(": ")
                       + added(texts, added::ShownRange).arg(from, to, QString::fromStdString(trendplot::spanText(t1 - t0))));
        y += fm.height() + 6;
        // The plot as the review draws it.
        const int plotH = page.height() * 45 / 100;
        const int plotW = page.width() - kValueStrip - 4;
        // One column per page pixel of plot width; the scale pen is 0 and the frame arguments
        // match those of the window's refresh.
        const auto columns = index.columns(run, t0, t1 + 1, plotW);
        trendplot::EdgeSample before, after;
        trendplot::edgeSamples(index, run, t0, t1 + 1, before, after);
        const trendplot::ReviewFrame frame = trendplot::reviewFrame(r, columns, t0, t1 + 1, plotH, 0, 110, before, after);
        paint(p, QRect(0, y, page.width(), plotH + kTimeStrip), frame, 0, font);
        y += plotH + kTimeStrip + 8;
        // The pen table over the range.
        const auto stats = index.stats(run, t0, t1);
        auto heading = [&](int id, const char* english) {
            const QString t = vok::decodeText(texts.text(id));
            return t.isEmpty() ? QString::fromUtf8(english) : t;
        };
        // Headings 135-140 are the same table texts the window's pen table uses, with the same
        // English fallbacks.
        const QString heads[] = {heading(135, "Pen"), heading(137, "Station-Ch"), heading(138, "Item"),
                                 heading(140, "Unit"), added(texts, added::Minimum), added(texts, added::Maximum),
                                 added(texts, added::Mean), added(texts, added::Samples)};
        // Column widths in page pixels, with a 6-pixel gap inside each; columns 4 and on, the
        // figures, are right-aligned.
        const int widths[] = {40, 110, 230, 80, 100, 100, 100, 90};
        auto row = [&](const QStringList& cells, const QColor& colour) {
            int x = 0;
            for (int c = 0; c < cells.size(); ++c) {
                p.setPen(c == 0 ? colour : QColor(Qt::black));
                p.drawText(QRect(x, y, widths[c] - 6, fm.height()), (c >= 4 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                           cells[c]);
                x += widths[c];
            }
            y += fm.height() + 2;
        };
        QStringList headRow;
        for (const QString& h : heads)
            headRow << h;
        row(headRow, Qt::black);
        for (int pen = 0; pen < trendplot::kPens; ++pen) {
            const trendplot::PenData& d = r.pens[static_cast<std::size_t>(pen)];
            if (!d.used)
                continue;
            const trendplot::PenStats& s = stats[static_cast<std::size_t>(pen)];
            // Station and channel are shown 1-based; the mean gets one more decimal than the pen's
            // own.
            row({QString::number(pen + 1), QStringLiteral("%1-(%2)").arg(d.stationIndex + 1).arg(d.channelIndex + 1),
                 vok::decodeText(d.itemName), vok::decodeText(d.unit), figure(s, s.min, d.decimals), figure(s, s.max, d.decimals),
                 figure(s, s.mean, d.decimals + 1), QString::number(s.count)},
                penColour(pen));
        }
        y += 8;
        p.setPen(Qt::black);
        p.drawText(QRect(0, y, page.width(), fm.height()), Qt::AlignLeft, added(texts, added::ReportFiles) + QStringLiteral(":"));
        y += fm.height() + 2;
        // Only files whose first-to-last span overlaps [t0, t1] are listed.
        for (int fi : r.files) {
            const auto& f = index.files()[static_cast<std::size_t>(fi)];
            // The files the range covers.
            if (static_cast<double>(f.last) < t0 || static_cast<double>(f.first) > t1)
                continue;
            // This list is the only part that starts a new page once a line would run past the
            // page's bottom.
            if (y + fm.height() > page.height()) {
                pdf.newPage();
                y = 0;
            }
            p.drawText(QRect(12, y, page.width() - 12, fm.height()), Qt::AlignLeft,
                       QStringLiteral("%1  %2 - %3")
                           .arg(QFileInfo(QString::fromStdString(f.path)).fileName(),
                                QString::fromStdString(trendplot::formatStamp(f.first)),
                                QString::fromStdString(trendplot::formatStamp(f.last))));
            y += fm.height() + 1;
        }
    }
    // A failed commit leaves any existing file at pdfPath as it was.
    if (!file.commit()) {
        if (error)
            *error = pdfPath + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

} // namespace trendreview
