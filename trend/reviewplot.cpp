/*
 * Turns an index's per-pixel columns into drawing operations and labels, without any painter. yOf
 * maps values onto pixel rows. reviewFrame builds each used pen's path together with the grid and
 * the labels, and timeStep chooses how far apart the time labels are. reviewFrame takes the
 * samples that edgeSamples finds, so that each path can run on to the samples just outside the
 * range. spanText only formats a duration for display.
 */
#include "reviewplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trendplot {

namespace {

// Row 0 is scaleMax and row height is scaleMin, and values outside the scale are clamped to the
// edges. A NaN, or a span that is not positive, lands on the bottom row. With scale 0..100 and
// height 200, v 25 gives 200 - 50 = 150.
int yOf(double v, const PenData& pen, int height)
{
    const double span = pen.scaleMax - pen.scaleMin;
    if (!(span > 0) || !std::isfinite(v))
        return height;
    const double y = height - (v - pen.scaleMin) * height / span;
    return static_cast<int>(std::lround(std::clamp(y, 0.0, static_cast<double>(height))));
}

} // namespace

// Returns the smallest step whose label count fits, where the allowed count is width / spacing and
// at least 1. Over 880 px at 110 px, 8 labels fit: for a 3600 s span, 300 s would need 12 and 600
// s needs 6, so 600 is returned. A span too long for every step gets the largest step.
Seconds timeStep(double span, int width, int spacing)
{
    static const Seconds steps[] = {1,     2,     5,      10,     15,     30,     60,      120,     300,     600,
                                    900,   1800,  3600,   7200,   10800,  21600,  43200,   86400,   172800,  604800,
                                    1209600, 2592000, 7776000, 31536000};
    const int labels = std::max(1, width / std::max(1, spacing));
    for (Seconds s : steps) {
        if (span / static_cast<double>(s) <= labels)
            return s;
    }
    return steps[std::size(steps) - 1];
}

std::string spanText(double seconds)
{
    // Rounded to whole seconds and shown in the two largest units, with the rest dropped: 93784 s
    // gives "1 d 2 h".
    const long long s = std::llround(seconds);
    char buf[64];
    if (s >= 86400)
        std::snprintf(buf, sizeof buf, "%lld d %lld h", s / 86400, s % 86400 / 3600);
    else if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld h %lld min", s / 3600, s % 3600 / 60);
    else if (s >= 60)
        std::snprintf(buf, sizeof buf, "%lld min %lld s", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld s", s);
    return buf;
}

void edgeSamples(const LogIndex& index, int run, double t0, double t1, EdgeSample& before, EdgeSample& after)
{
    // before is the last sample strictly earlier than t0.
    before.set = index.neighbour(run, t0, false, before.t, before.v);
    // Times are whole seconds: the first one after ceil(t1) - 0.5 is the first at or after t1.
    after.set = index.neighbour(run, std::ceil(t1) - 0.5, true, after.t, after.v);
}

ReviewFrame reviewFrame(const LogIndex::Run& run, const std::vector<LogIndex::Column>& columns, double t0, double t1,
                        int height, int scalePen, int labelSpacing, const EdgeSample& before, const EdgeSample& after)
{
    // One column per pixel. For each column, a pen gets a move or a line to its head value, then
    // lines to lo, hi and the tail. The column thus draws its full vertical range, and the next
    // column joins on from its tail.
    ReviewFrame f;
    f.width = static_cast<int>(columns.size());
    f.height = height;
    for (std::size_t p = 0; p < kPens; ++p) {
        const PenData& pen = run.pens[p];
        if (!pen.used)
            continue;
        std::vector<Op>& ops = f.paths[p];
        const double span = t1 - t0;
        // Clamped to ±1e6, so that samples far outside the range still give an int x; such points
        // lie off the plot.
        auto xOf = [&](Seconds t) {
            return static_cast<int>(std::clamp(std::floor((static_cast<double>(t) - t0) * f.width / span), -1e6, 1e6));
        };
        bool prev = false;
        float prevTail = std::nanf("");
        Seconds prevLast = 0;
        // The line comes in from the sample before the range.
        if (before.set && !std::isnan(before.v[p]) && span > 0) {
            ops.push_back({Op::Move, xOf(before.t), yOf(before.v[p], pen, height)});
            prev = true;
            prevTail = static_cast<float>(before.v[p]);
            prevLast = before.t;
        }
        for (int x = 0; x < f.width; ++x) {
            const LogIndex::Column& c = columns[static_cast<std::size_t>(x)];
            // A column with no sample at all is skipped without breaking the line, so sparse data
            // spread over many pixels stays joined wherever the time gap allows.
            if (!c.any)
                continue;
            if (!c.has[p]) {
                prev = false; // an empty cell of the pen breaks its line
                continue;
            }
            // A column joins the previous stroke only when both ends are numbers and the time from
            // the previous last sample to this first one is at most gapAfter. With a 1 s cycle
            // gapAfter is 3, so a 4 s pause starts a new stroke with a move.
            const bool join = prev && !std::isnan(prevTail) && !std::isnan(c.head[p]) && c.first - prevLast <= run.gapAfter;
            const int lo = yOf(c.lo[p], pen, height), hi = yOf(c.hi[p], pen, height);
            if (join)
                ops.push_back({Op::Line, x, yOf(c.head[p], pen, height)});
            else
                ops.push_back({Op::Move, x, std::isnan(c.head[p]) ? lo : yOf(c.head[p], pen, height)});
            ops.push_back({Op::Line, x, lo});
            ops.push_back({Op::Line, x, hi});
            ops.push_back({Op::Line, x, std::isnan(c.tail[p]) ? hi : yOf(c.tail[p], pen, height)});
            prev = true;
            prevTail = c.tail[p];
            prevLast = c.last;
        }
        // And goes on to the sample after it.
        if (after.set && prev && !std::isnan(prevTail) && !std::isnan(after.v[p]) && after.t - prevLast <= run.gapAfter && span > 0)
            ops.push_back({Op::Line, xOf(after.t), yOf(after.v[p], pen, height)});
        // A move from before the range that nothing joined draws nothing.
        if (ops.size() == 1)
            ops.clear();
    }
    // Time labels on whole steps of the local clock.
    const double span = t1 - t0;
    if (f.width > 0 && span > 0) {
        const Seconds step = timeStep(span, f.width, labelSpacing);
        // The first label falls on the first multiple of step at or after t0: t0 1005 with step 60
        // gives 1020.
        Seconds t = static_cast<Seconds>(std::ceil(t0 / static_cast<double>(step))) * step;
        std::string lastDate;
        for (; static_cast<double>(t) < t1; t += step) {
            const int x = static_cast<int>(std::lround((static_cast<double>(t) - t0) * f.width / span));
            if (x >= f.width)
                break;
            const std::string text = formatStamp(t);
            ReviewFrame::TimeLabel l;
            l.x = x;
            // Slices the formatStamp text "YYYY?MM?DD hh:mm:ss". From index 5 for five characters
            // gives the month and day; from index 11 gives hh:mm or hh:mm:ss.
            l.time = step >= 86400 ? text.substr(5, 5) : step >= 60 ? text.substr(11, 5) : text.substr(11, 8);
            // The date goes on the first label and on each later label whose day differs from the
            // previous one's.
            if (text.substr(0, 10) != lastDate)
                l.date = lastDate = text.substr(0, 10);
            f.timeLabels.push_back(std::move(l));
            f.gridX.push_back(x);
        }
    }
    // A scalePen out of range is clamped to a valid pen. Five value labels run from scaleMax at
    // the top to scaleMin at the bottom, with grid lines only at the three inner quarters. With
    // scale 0..100 and height 200, the rows are 0, 50, 100, 150, 200 and the values 100, 75, 50,
    // 25, 0.
    const PenData& sp = run.pens[static_cast<std::size_t>(std::clamp(scalePen, 0, kPens - 1))];
    for (int i = 0; i <= 4; ++i) {
        const int y = height * i / 4;
        if (i > 0 && i < 4)
            f.gridY.push_back(y);
        const double v = sp.scaleMax - (sp.scaleMax - sp.scaleMin) * i / 4;
        f.valueLabels.push_back({0, y, formatFixed(v, sp.decimals)});
    }
    return f;
}

} // namespace trendplot
