#pragma once
// What the review of a long log draws, computed without a window: each pen's minimum and
// maximum per pixel column joined to its neighbours (a step longer than the run's gap is not
// joined), the value labels of the scale pen and time labels that fit the shown span.

#include "trendindex.h"

#include <string>
#include <vector>

namespace trendplot {

struct ReviewFrame {
    int width = 0, height = 0;
    std::array<std::vector<Op>, kPens> paths;
    struct TimeLabel {
        int x = 0;
        std::string time; // "hh:mm:ss", "hh:mm" or "MM/DD" by the step
        std::string date; // "YYYY/MM/DD" where the day changes (and on the first label)
    };
    std::vector<TimeLabel> timeLabels;
    std::vector<int> gridX;
    std::vector<int> gridY;
    std::vector<TextAt> valueLabels; // y of each label's centre
};

// A sample just outside the shown range, that a line from inside goes to.
struct EdgeSample {
    bool set = false;
    Seconds t = 0;
    std::array<double, kPens> v{};
};

// The path of every used pen over the columns, scaled by the run's pen scales into a plot of
// `height` pixels (clamped at its edges); joined to the samples just before and after the
// range where they are near enough (such points lie outside the plot and are clipped).
ReviewFrame reviewFrame(const LogIndex::Run& run, const std::vector<LogIndex::Column>& columns, double t0, double t1,
                        int height, int scalePen, int labelSpacing = 110, const EdgeSample& before = {},
                        const EdgeSample& after = {});

// The samples just outside [t0, t1) of a run.
void edgeSamples(const LogIndex& index, int run, double t0, double t1, EdgeSample& before, EdgeSample& after);

// The step between time labels for a span over `width` pixels, at least `spacing` pixels apart.
Seconds timeStep(double span, int width, int spacing);

// The span text of a range ("3 d 4 h", "12 min", "40 s").
std::string spanText(double seconds);

} // namespace trendplot
