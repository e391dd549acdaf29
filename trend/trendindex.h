#pragma once
// Recorded trend logs of any length, looked at through an index instead of read into memory.
// One pass over the files keeps, for every block of lines, where it lies in its file, its
// time range and each pen's minimum, maximum, sum and its first and last value; whatever a
// view asks for later (the minimum and maximum per pixel column, the values at a time, the
// figures of a range) comes from those summaries and from the few blocks read again with
// pread. The files are read with pread, never mapped whole.

#include "trendplot.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trendplot {

// A time stamp as seconds of the local calendar (no time zone: the log's own clock).
using Seconds = std::int64_t;

// "YYYY/MM/DD hh:mm:ss" or "YYYY-MM-DD hh:mm:ss"; false for anything else.
bool parseStamp(std::string_view text, Seconds& out);
// "YYYY/MM/DD hh:mm:ss" (or with '-' between the date's parts).
std::string formatStamp(Seconds t, char dateSeparator = '/');

// The rotated logs of a folder: DataTrend.csv and DataTrend-*.csv (in name order; the index
// orders them by time).
std::vector<std::string> folderLogs(const std::string& folder);

inline constexpr int kBlockLines = 256;
inline constexpr int kMaxProblems = 200;

struct PenStats {
    int count = 0;
    double min = 0, max = 0, mean = 0;
};

class LogIndex {
public:
    struct File {
        std::string path;
        std::uint64_t size = 0;
        std::string header;  // the three header lines, as one text
        long lines = 0;      // data lines, good and bad
        long samples = 0;    // good data lines
        Seconds first = 0, last = 0;
    };
    struct Block {
        std::uint64_t offset = 0; // of its first line in its file
        std::uint32_t bytes = 0;  // of its lines, through the last one's end
        std::uint32_t lines = 0;  // good lines
        std::uint32_t file = 0;
        Seconds first = 0, last = 0;
        std::array<double, kPens> lo{}, hi{}, sum{};
        std::array<std::uint32_t, kPens> count{};
        // The pen's value on the block's first and last line (NaN where the cell is empty).
        std::array<float, kPens> head{}, tail{};
    };
    // Files of the same pens whose times follow each other: one time axis.
    struct Run {
        std::vector<int> files;
        std::size_t firstBlock = 0, endBlock = 0;
        Seconds first = 0, last = 0;
        long samples = 0;
        Seconds cycle = 1;         // the smallest step between two samples
        Seconds gapAfter = 3;      // a longer step between two samples is drawn as a gap
        std::array<PenData, kPens> pens; // names, units, decimals and scale; no samples
        std::string header;              // the three header lines, LF between them
    };
    struct Problem {
        std::string file;
        long line = 0; // 1-based; 0 for the file as a whole
        std::string why;
    };

    LogIndex();
    ~LogIndex();
    LogIndex(LogIndex&&) noexcept;
    LogIndex& operator=(LogIndex&&) noexcept;

    // Indexes the files (in any order), with `threads` workers (0: the machine's cores), each
    // taking pieces of about `segmentBytes` of a file. Files that cannot be read or have no
    // headers are problems, not runs.
    bool build(const std::vector<std::string>& paths, int threads = 0, std::uint64_t segmentBytes = 32u << 20);

    const std::vector<File>& files() const { return m_files; }
    const std::vector<Block>& blocks() const { return m_blocks; }
    const std::vector<Run>& runs() const { return m_runs; }
    const std::vector<Problem>& problems() const { return m_problems; }
    long problemCount() const { return m_problemCount; }
    // The memory the index itself holds, for the benchmark.
    std::size_t bytes() const;

    // The minimum and maximum of each pen in each pixel column of [t0, t1) over `width`
    // columns, exact: a block inside one column is taken from its summary, any other block is
    // read again.
    struct Column {
        bool any = false;        // a sample falls into the column
        Seconds first = 0, last = 0;
        std::array<double, kPens> lo, hi;
        std::array<float, kPens> head, tail; // NaN: the pen has no value there
        std::array<bool, kPens> has{};
    };
    std::vector<Column> columns(int run, double t0, double t1, int width) const;

    // Every sample of a run in [t0, t1], in time order: its time and the eight values (NaN for
    // an empty cell). False when a file could not be read again.
    using SampleFn = std::function<void(Seconds, const std::array<double, kPens>&)>;
    bool samples(int run, double t0, double t1, const SampleFn& fn) const;
    // The lines of those samples as the files hold them (without their line ends).
    bool lines(int run, double t0, double t1, const std::function<void(std::string_view)>& fn) const;
    // The sample nearest to t; false when the run has none.
    bool nearest(int run, double t, Seconds& at, std::array<double, kPens>& values) const;
    // The last sample before t (`after` false) or the first one after it (true): where a line
    // that leaves the shown range goes.
    bool neighbour(int run, double t, bool after, Seconds& at, std::array<double, kPens>& values) const;
    // The number of samples (lines) in [t0, t1].
    long count(int run, double t0, double t1) const;
    // Minimum, maximum and mean of each pen over [t0, t1].
    std::array<PenStats, kPens> stats(int run, double t0, double t1) const;

private:
    using LineFn = std::function<void(std::string_view, Seconds, const std::array<double, kPens>&)>;
    bool readBlock(const Block& b, const LineFn& fn) const;
    bool eachInRange(int run, double t0, double t1, const LineFn& fn) const;
    void mergeInto(Column& c, const Block& b) const;

    // The files read again, kept open while the index lives (a redraw reads many blocks); so
    // one thread at a time reads an index.
    struct OpenFile;
    mutable std::vector<std::unique_ptr<OpenFile>> m_open;
    mutable std::vector<char> m_buffer;
    std::vector<File> m_files;
    std::vector<Block> m_blocks;
    std::vector<Run> m_runs;
    std::vector<Problem> m_problems;
    long m_problemCount = 0;
};

// One line of a log: false (with the reason, an additional text) when it is not a time and
// eight values each ended by a comma.
bool parseLogLine(std::string_view line, Seconds& time, std::array<double, kPens>& values, int* why);

} // namespace trendplot
