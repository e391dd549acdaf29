#pragma once
// Trend logs as the logger writes them, generated with the samples they hold, for the tests of
// the index and the review.

#include "testutil.h"
#include "trendindex.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vok::test {

using trendplot::Seconds;

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

const char kHeader[] = "Station-(Channel),1-(1),1-(2),,2-(1),,,,,\nItem,PV,SV,,OUT,,,,,\nUnit,degC,degC,,%,,,,,\n";

struct Sample {
    Seconds t;
    std::array<double, trendplot::kPens> v;
};

// A log as the logger writes it, with the samples it holds: pen 1 a random walk with spikes,
// pen 2 with an empty cell every seventh line, pen 4 a saw tooth; the others unused.
struct GeneratedLog {
    std::string text;
    std::vector<Sample> samples;

    GeneratedLog(Seconds start, int lines, unsigned seed, const std::string& eol = "\r\n", const std::string& header = kHeader)
    {
        for (char c : header)
            text += c == '\n' ? eol : std::string(1, c);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> step(-30, 30);
        int walk = 1000;
        Seconds t = start;
        for (int i = 0; i < lines; ++i) {
            walk += step(rng);
            int pv = walk + (i % 997 == 500 ? 4000 : 0);
            Sample s{t, {}};
            s.v.fill(kGap);
            s.v[0] = pv / 10.0;
            s.v[1] = i % 7 == 3 ? kGap : 50 + i % 11;
            s.v[3] = (i % 250) / 10.0;
            char line[128];
            std::snprintf(line, sizeof line, "%s,%.1f,%s,,%.1f,,,,,", trendplot::formatStamp(t).c_str(), s.v[0],
                          std::isnan(s.v[1]) ? "" : std::to_string(static_cast<int>(s.v[1])).c_str(), s.v[3]);
            text += line + eol;
            samples.push_back(s);
            t += 1 + (i == lines / 2 ? 100 : 0); // one stop of 100 s in the middle
        }
    }
};

inline Seconds at(const char* stamp)
{
    Seconds t = 0;
    EXPECT_TRUE(trendplot::parseStamp(stamp, t)) << stamp;
    return t;
}


} // namespace vok::test
