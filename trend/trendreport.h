#pragma once
// The review's drawing on any painter (the window, a picture, a PDF page), and the report of
// a shown range: a PDF with the plot, the pens' figures and the files it covers, and the CSV
// of the range's lines as the log holds them.

#include "reviewplot.h"
#include "texttable.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <functional>

class QEvent;
class QPainter;
class QRect;
class QWidget;

namespace trendreview {

inline constexpr int kValueStrip = 80;
inline constexpr int kTimeStrip = 40;

// The pens' colours, as the live view draws them.
QColor penColour(int pen);

// Answers a tooltip event of a plot with the text at the pointer's x less `originX` (nothing
// where it is empty); false for any other event.
bool probeTip(QWidget* plot, QEvent* event, int originX, const std::function<QString(int)>& textAt);

// The plot in `area`: the value strip on its left, the time strip under it.
void paint(QPainter& p, const QRect& area, const trendplot::ReviewFrame& frame, int scalePen, const QFont& font);

// A text of the additional table, or the program's English.
QString added(const vok::TrendTextTable& texts, int id);

// The CSV of [t0, t1] (the run's headers, then its lines in the range as they stand) and the
// PDF beside it; false with the reason.
bool writeCsv(const trendplot::LogIndex& index, int run, double t0, double t1, const QString& path, QString* error);
bool writeReport(const trendplot::LogIndex& index, int run, double t0, double t1, const QString& pdfPath,
                 const vok::TrendTextTable& texts, QString* error);

} // namespace trendreview
