#pragma once
// The review of recorded logs of any length: the files opened through an index, one run at a
// time on a time axis that zooms around the pointer (wheel, + and -) and pans (drag, arrow
// keys), a field that jumps to a time, "whole log", and the pens' minimum, maximum and mean
// over the shown range.

#include "reviewplot.h"
#include "texttable.h"
#include "trendindex.h"

#include <QWidget>
#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class ReviewPlot;

class CTrendReview : public QWidget {
    Q_OBJECT
public:
    explicit CTrendReview(const vok::TrendTextTable& texts, QWidget* parent = nullptr);

    // Indexes the files and shows the newest run whole; false when none holds a sample (the
    // reason in `error`). Bad lines and files are kept in problems() and skipped.
    bool open(const std::vector<std::string>& paths, QString* error);
    const trendplot::LogIndex& index() const { return m_index; }
    int run() const { return m_run; }
    void selectRun(int run);

    // The shown range [from, to), held inside the run and to at least ten seconds.
    void setRange(double from, double to);
    double from() const { return m_t0; }
    double to() const { return m_t1; }
    void wholeLog();
    // Zooms by `factor` (< 1: in) keeping the time at `anchor` (0..1 of the plot's width).
    void zoom(double factor, double anchor = 0.5);
    // Moves by a fraction of the shown span (negative: back in time).
    void pan(double fraction);
    // Centres the view on a "YYYY-MM-DD hh:mm:ss" time; false (said) when it is none of the run.
    bool jumpTo(const QString& text);

    const trendplot::ReviewFrame& frame() const { return m_frame; }
    int plotWidth() const;
    // The time and the pens' values at an x of the plot, for the tooltip.
    QString probeText(int x) const;
    QString rangeText() const;
    QString statText(int pen, int column) const; // column 0 min, 1 max, 2 mean
    QImage plotImage() const;
    QWidget* plot() const;

Q_SIGNALS:
    void rangeChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class ReviewPlot;
    void refresh();
    void fillTable();
    QString added(int id) const;
    QString text(int id, const char* english) const;

    const vok::TrendTextTable& m_texts;
    trendplot::LogIndex m_index;
    int m_run = -1;
    double m_t0 = 0, m_t1 = 1;
    int m_scalePen = 0;
    trendplot::ReviewFrame m_frame;
    std::array<trendplot::PenStats, trendplot::kPens> m_stats{};
    QComboBox* m_runs;
    QLabel* m_range;
    QLineEdit* m_jump;
    struct Row {
        QRadioButton* scale;
        QLabel* loop;
        QLabel* item;
        QLabel* unit;
        std::array<QLabel*, 3> figures;
    };
    std::array<Row, trendplot::kPens> m_rows{};
    ReviewPlot* m_plot;
};
