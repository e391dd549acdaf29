/*
 * Builds and queries an index of CSV trend logs, each made of three header lines followed by lines
 * that hold a timestamp and kPens pen cells. build reads each file's headers and splits its data
 * into line-aligned segments. Worker threads then summarise each segment into blocks of lines,
 * keeping the time range and each pen's min, max, sum, count and first and last value. Finally
 * build chains the blocks of all files into runs in time order. Queries binary-search a run's
 * blocks by time: a block wholly inside the range is used through its summary, and any other is
 * reread from its file through readBlock. readBlock reuses descriptors and one buffer held in
 * mutable members.
 */
#include "trendindex.h"

#include "addedtexts.h"
#include "texttable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace trendplot {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Bytes read per pread in eachLine (4 MiB). The buffer adds kLongestLine so that a partial line
// carried over still fits in front of a chunk.
constexpr std::size_t kChunk = 4u << 20;
// A line longer than this is no log line; it is skipped up to its end.
constexpr std::size_t kLongestLine = 64u << 10;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as the last months of the previous year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: 0 gives 1970-01-01. The era is floored, so days before 1970
// convert too.
void civilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Reads exactly n ASCII digits into an unsigned value; any other character, a sign or a space
// included, fails. The unsigned subtraction makes characters below '0' wrap to large values, so
// one comparison rejects both sides.
inline bool digits(const char* p, int n, unsigned& v)
{
    v = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned c = static_cast<unsigned char>(p[i]) - '0';
        if (c > 9)
            return false;
        v = v * 10 + c;
    }
    return true;
}

// Powers of ten held exactly as doubles. cellValue indexes this table by its decimal count, which
// never exceeds its limit of 18 digits.
const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A cell as the logger writes numbers: a sign, digits and at most one point. NaN for anything
// else (an empty cell is a gap, and so is a value that is no number). The quotient of two
// exact doubles is rounded once, as a full conversion would round.
inline double cellValue(const char* p, const char* end, int& decimals)
{
    decimals = 0;
    if (p == end)
        return kNaN;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t m = 0;
    // count caps the digits at 18, so m stays within 64 bits. after counts the digits after the
    // point and is -1 until a point is seen.
    int count = 0, after = -1;
    for (; p != end; ++p) {
        const unsigned c = static_cast<unsigned char>(*p) - '0';
        if (c <= 9) {
            if (++count > 18)
                return kNaN;
            m = m * 10 + c;
            if (after >= 0)
                ++after;
        } else if (*p == '.' && after < 0) {
            after = 0;
        } else {
            return kNaN;
        }
    }
    if (count == 0)
        return kNaN;
    // "-12.50" gives m 1250, decimals 2 and the value -12.5. "7." gives decimals 0 and the value
    // 7. A lone "." or "-" has no digit and is NaN.
    decimals = after > 0 ? after : 0;
    const double v = static_cast<double>(m) / kPow10[decimals];
    return negative ? -v : v;
}

// Splits on every comma, with no quoting. Empty cells between commas are kept, but a trailing
// comma adds no empty last cell: "a,,b," gives "a", "" and "b".
std::vector<std::string_view> headerCells(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (std::size_t comma; (comma = line.find(',', at)) != std::string_view::npos; at = comma + 1)
        out.push_back(line.substr(at, comma - at));
    if (at < line.size())
        out.push_back(line.substr(at));
    return out;
}

// The file's descriptor, closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Loops until n bytes are read, the file ends (got < n, still true), or an error other than EINTR
// occurs (false).
bool readAt(int fd, char* into, std::size_t n, std::uint64_t at, std::size_t& got)
{
    got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, into + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Calls fn(line, offset of the line, offset after its end) for each line of [from, to) of a
// file, reading it in chunks; the last line may lack its end. False on a read error.
template <typename Fn>
bool eachLine(int fd, std::uint64_t from, std::uint64_t to, std::vector<char>& buf, Fn&& fn)
{
    // The buffer holds a carried-over partial line (pending, at most kLongestLine bytes) followed
    // by one chunk.
    buf.resize(kChunk + kLongestLine);
    std::size_t pending = 0;
    std::uint64_t at = from;
    bool skipping = false; // inside a line too long to keep
    while (at < to) {
        std::size_t got = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - at));
        if (!readAt(fd, buf.data() + pending, want, at, got))
            return false;
        if (got == 0)
            break;
        // base is the file offset of buf[0], so the offsets passed to fn are absolute.
        const std::uint64_t base = at - pending;
        const char* data = buf.data();
        const std::size_t total = pending + got;
        std::size_t start = 0;
        while (start < total) {
            const void* nl = std::memchr(data + start, '\n', total - start);
            if (!nl)
                break;
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - data);
            std::size_t len = end - start;
            // A CR before the LF is dropped from the line but still counted in the end offset.
            if (len > 0 && data[start + len - 1] == '\r')
                --len;
            // The end of a skipped line is reported once, as tooLong with an empty view. Its start
            // offset is where this chunk began, not where the line began.
            if (skipping)
                fn(std::string_view(), base + start, base + end + 1, true);
            else
                fn(std::string_view(data + start, len), base + start, base + end + 1, false);
            skipping = false;
            start = end + 1;
        }
        pending = total - start;
        // A remainder longer than kLongestLine cannot hold a log line. It is dropped, and the rest
        // of that line is reported as too long when its end arrives.
        if (pending > kLongestLine) {
            // Drop what is kept of it; its end is still to come.
            skipping = true;
            pending = 0;
        } else if (pending > 0 && start > 0) {
            std::memmove(buf.data(), data + start, pending);
        }
        at += got;
    }
    // A last line without an LF is still passed on, with end equal to the offset reached.
    // indexSegment uses end == at + size to recognise such a cut line.
    if (pending > 0 || skipping) {
        std::size_t len = pending;
        if (len > 0 && buf[len - 1] == '\r')
            --len;
        fn(skipping ? std::string_view() : std::string_view(buf.data(), len), at - pending, at, skipping);
    }
    return true;
}

// Pages of their own for a worker's blocks: given back to the system the moment they are let
// go, whatever the heap's state, so that the index is never resident twice while it is built.
template <typename T>
struct MappedAllocator {
    using value_type = T;
    MappedAllocator() = default;
    template <typename U>
    MappedAllocator(const MappedAllocator<U>&) {}
    T* allocate(std::size_t n)
    {
        // Each allocation is an anonymous mapping of its own, so vector growth maps a new region
        // and unmaps the old one on release. A failed mapping throws bad_alloc, as operator new
        // would.
        void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) { ::munmap(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const MappedAllocator<U>&) const { return true; }
};

// A line-aligned byte range [begin, end) of one file, given to one worker. The worker fills in the
// fields below end, and build reads them only after every worker has joined.
struct Segment {
    int file = 0;
    std::uint64_t begin = 0, end = 0;
    // What the pass found.
    bool readError = false;
    std::vector<LogIndex::Block, MappedAllocator<LogIndex::Block>> blocks;
    std::vector<bool> restarts; // a block whose first sample is older than the one before
    long lines = 0, samples = 0;
    std::vector<LogIndex::Problem> problems; // line numbers local to the segment
    long problemCount = 0;
    // The smallest positive step between consecutive times in the segment, or 0 when there is
    // none. build takes the minimum over the files of a run as its cycle.
    Seconds minStep = 0;
    std::array<int, kPens> decimals{};
};

// Resets b and seeds lo and hi with +inf and -inf, so that the first value of each pen replaces
// them.
void blockStart(LogIndex::Block& b, std::uint64_t offset, std::uint32_t file)
{
    b = LogIndex::Block();
    b.offset = offset;
    b.file = file;
    b.lo.fill(std::numeric_limits<double>::infinity());
    b.hi.fill(-std::numeric_limits<double>::infinity());
}

// Parses every line of the segment and groups the good lines into blocks of at most kBlockLines.
// Where the time goes back, it closes the block and marks the next one in restarts. A bad line
// still counts in lines, which keeps later line numbers right, and adds to the problems instead of
// to a block.
void indexSegment(const std::string& path, Segment& seg)
{
    Fd fd(path);
    if (fd.fd < 0) {
        seg.readError = true;
        return;
    }
    std::vector<char> buf;
    // Room for the shortest lines; what is never written is never resident.
    const std::size_t room = static_cast<std::size_t>((seg.end - seg.begin) / (29 * kBlockLines) + 2);
    seg.blocks.reserve(room);
    seg.restarts.reserve(room);
    LogIndex::Block b;
    bool open = false, restart = false;
    std::uint64_t lastEnd = 0;
    Seconds prev = 0;
    bool havePrev = false;
    // Stores the open block, with its byte length up to the end of its last good line, and its
    // restart flag; then it clears both the open state and the flag.
    auto flush = [&] {
        if (open && b.lines > 0) {
            b.bytes = static_cast<std::uint32_t>(lastEnd - b.offset);
            seg.blocks.push_back(b);
            seg.restarts.push_back(restart);
        }
        open = false;
        restart = false;
    };
    std::array<double, kPens> v;
    const bool ok = eachLine(fd.fd, seg.begin, seg.end, buf, [&](std::string_view line, std::uint64_t at, std::uint64_t end, bool tooLong) {
        ++seg.lines;
        Seconds t = 0;
        // This default applies only to a line too long to keep; parseLogLine sets why itself on
        // its own failures.
        int why = added::LogLineTooLong;
        if (tooLong || !parseLogLine(line, t, v, &why)) {
            // The logger writes a line with its end at once: one without is cut short.
            if (!tooLong && end == at + line.size())
                why = added::LogLineCut;
            ++seg.problemCount;
            if (seg.problems.size() < kMaxProblems)
                seg.problems.push_back({path, seg.lines, vok::say(why)});
            return;
        }
        // An equal time neither breaks the block nor changes minStep: times 10, 10, 12 give
        // minStep 2.
        if (havePrev && t < prev) {
            // The clock went back: the samples after it start a time axis of their own.
            flush();
            restart = true;
        } else if (havePrev && t > prev && (seg.minStep == 0 || t - prev < seg.minStep)) {
            seg.minStep = t - prev;
        }
        const bool wasRestart = restart;
        if (open && b.lines >= kBlockLines)
            flush();
        if (!open) {
            blockStart(b, at, static_cast<std::uint32_t>(seg.file));
            open = true;
            restart = wasRestart;
            b.first = t;
        }
        b.last = t;
        ++b.lines;
        ++seg.samples;
        lastEnd = end;
        // head holds every pen's value from the block's first line and tail from its last, NaN
        // included, so a drawn path can see a gap at a block's edge. lo, hi, sum and count take
        // numbers only.
        for (int p = 0; p < kPens; ++p) {
            const double x = v[static_cast<std::size_t>(p)];
            const bool has = !std::isnan(x);
            if (b.lines == 1)
                b.head[static_cast<std::size_t>(p)] = static_cast<float>(x);
            b.tail[static_cast<std::size_t>(p)] = static_cast<float>(x);
            if (!has)
                continue;
            auto& lo = b.lo[static_cast<std::size_t>(p)];
            auto& hi = b.hi[static_cast<std::size_t>(p)];
            lo = std::min(lo, x);
            hi = std::max(hi, x);
            b.sum[static_cast<std::size_t>(p)] += x;
            ++b.count[static_cast<std::size_t>(p)];
        }
        prev = t;
        havePrev = true;
    });
    flush();
    seg.readError = !ok;
}

// The decimals of each pen, from the texts of a block's lines (a second, cheap look).
void cellDecimals(std::string_view line, std::array<int, kPens>& decimals)
{
    std::size_t at = 20;
    for (int p = 0; p < kPens && at <= line.size(); ++p) {
        const std::size_t comma = line.find(',', at);
        if (comma == std::string_view::npos)
            return;
        int d = 0;
        cellValue(line.data() + at, line.data() + comma, d);
        decimals[static_cast<std::size_t>(p)] = std::max(decimals[static_cast<std::size_t>(p)], d);
        at = comma + 1;
    }
}

} // namespace

// Accepts "YYYY-MM-DD hh:mm:ss", or the same with "/" for both date separators; a mixed pair
// fails. Second 60 is allowed. The fields become seconds with no time-zone offset applied:
// "1970-01-02 00:00:10" gives 86410.
bool parseStamp(std::string_view s, Seconds& out)
{
    if (s.size() != 19 || (s[4] != '/' && s[4] != '-') || s[7] != s[4] || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return false;
    unsigned y, mo, d, h, mi, se;
    if (!digits(s.data(), 4, y) || !digits(s.data() + 5, 2, mo) || !digits(s.data() + 8, 2, d) || !digits(s.data() + 11, 2, h)
        || !digits(s.data() + 14, 2, mi) || !digits(s.data() + 17, 2, se))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
        return false;
    out = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    return true;
}

// Floors a negative time to the previous day, so the clock part stays within 0..86399: -1 gives
// 1969-12-31 23:59:59, written with the given separator.
std::string formatStamp(Seconds t, char sep)
{
    std::int64_t days = t / 86400, rest = t % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%c%02u%c%02u %02d:%02d:%02d", y, sep, m, sep, d, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return buf;
}

// Needs a valid 19-character stamp, a comma at index 19, and then exactly kPens cells, each ended
// by a comma. The line must end right after the last comma, so an extra cell or a missing comma is
// a shape error. A cell that is no number does not fail the line; it becomes NaN.
bool parseLogLine(std::string_view line, Seconds& time, std::array<double, kPens>& values, int* why)
{
    constexpr int kShape = added::LogLineShape;
    if (line.size() < 20 || line[19] != ',') {
        *why = kShape;
        return false;
    }
    if (!parseStamp(line.substr(0, 19), time)) {
        *why = added::LogLineTime;
        return false;
    }
    const char* p = line.data() + 20;
    const char* const end = line.data() + line.size();
    for (int pen = 0; pen < kPens; ++pen) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
        if (!comma) {
            *why = kShape;
            return false;
        }
        int d;
        values[static_cast<std::size_t>(pen)] = cellValue(p, comma, d);
        p = comma + 1;
    }
    if (p != end) {
        *why = kShape;
        return false;
    }
    return true;
}

std::vector<std::string> folderLogs(const std::string& folder)
{
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "DataTrend.csv" || (name.starts_with("DataTrend-") && name.ends_with(".csv")))
            out.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// Resets the index, then works in passes: headers and segments per file, the parallel block pass,
// the merging of each file's segment results, and the chaining into runs with their pens and
// scales. Files that cannot be read and bad lines become problems rather than failures; the result
// is whether any run was found.
bool LogIndex::build(const std::vector<std::string>& paths, int threads, std::uint64_t segmentBytes)
{
    *this = LogIndex();
    // Counts every problem but keeps the text of only the first kMaxProblems.
    auto problem = [&](const std::string& file, long line, std::string why) {
        ++m_problemCount;
        if (m_problems.size() < kMaxProblems)
            m_problems.push_back({file, line, std::move(why)});
    };
    // The headers first, and where each file's data start.
    std::vector<Segment> segments;
    std::vector<std::uint64_t> dataStart;
    for (const std::string& path : paths) {
        Fd fd(path);
        struct stat st {};
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
            problem(path, 0, vok::say(added::LogCannotRead, {std::strerror(errno)}));
            continue;
        }
        // At most kLongestLine bytes are read for the headers. Three header lines that do not all
        // end inside them count as missing.
        std::string head(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kLongestLine), '\0');
        std::size_t got = 0;
        if (!readAt(fd.fd, head.data(), head.size(), 0, got)) {
            problem(path, 0, vok::say(added::LogCannotRead, {std::strerror(errno)}));
            continue;
        }
        head.resize(got);
        std::size_t at = 0;
        std::string lines[3];
        bool whole = true;
        for (int h = 0; h < 3 && whole; ++h) {
            const std::size_t nl = head.find('\n', at);
            if (nl == std::string::npos) {
                whole = false;
                break;
            }
            lines[h] = head.substr(at, nl - at);
            if (!lines[h].empty() && lines[h].back() == '\r')
                lines[h].pop_back();
            at = nl + 1;
        }
        if (!whole) {
            problem(path, 0, vok::say(added::LogNoHeaders));
            continue;
        }
        bool nine = true;
        for (int h = 0; h < 3; ++h) {
            // Each of the three header lines must split into 9 cells, because the pens later read
            // cell p + 1 of each.
            if (headerCells(lines[h]).size() != 9) {
                problem(path, h + 1, vok::say(added::LogHeaderCells));
                nine = false;
                break;
            }
        }
        if (!nine)
            continue;
        File f;
        f.path = path;
        f.size = static_cast<std::uint64_t>(st.st_size);
        // The three header lines joined by LF. Files with equal header text can share a run, and
        // the run's pens are parsed back from this text.
        f.header = lines[0] + "\n" + lines[1] + "\n" + lines[2];
        const int index = static_cast<int>(m_files.size());
        m_files.push_back(std::move(f));
        dataStart.push_back(at);
        // Segments end after a line end, so that no line is split between two workers.
        std::uint64_t from = at;
        while (from < static_cast<std::uint64_t>(st.st_size)) {
            // Each segment spans segmentBytes (at least 1) and is then extended to just after the
            // next LF, found by probing 4 KiB at a time. With no LF before the end, the segment
            // takes the rest of the file. With segmentBytes 1000 from 0 and the next LF at 1003,
            // the segment is [0, 1004).
            std::uint64_t to = std::min<std::uint64_t>(from + std::max<std::uint64_t>(segmentBytes, 1), static_cast<std::uint64_t>(st.st_size));
            if (to < static_cast<std::uint64_t>(st.st_size)) {
                char probe[4096];
                std::uint64_t look = to;
                bool found = false;
                while (!found && look < static_cast<std::uint64_t>(st.st_size)) {
                    std::size_t n = 0;
                    if (!readAt(fd.fd, probe, sizeof probe, look, n) || n == 0)
                        break;
                    if (const void* nl = std::memchr(probe, '\n', n)) {
                        to = look + static_cast<std::uint64_t>(static_cast<const char*>(nl) - probe) + 1;
                        found = true;
                    }
                    look += n;
                }
                if (!found)
                    to = static_cast<std::uint64_t>(st.st_size);
            }
            Segment s;
            s.file = index;
            s.begin = from;
            s.end = to;
            segments.push_back(std::move(s));
            from = to;
        }
    }

    // The pass over the data, by as many workers as asked; they end before build returns.
    int workers = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // There are never more workers than segments, and always at least one. The calling thread
    // works too, which is why w starts at 1.
    workers = std::clamp(workers, 1, std::max(1, static_cast<int>(segments.size())));
    // Workers draw segment numbers from this counter, so each segment is indexed by exactly one
    // thread, whatever the thread count.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < segments.size();)
            indexSegment(m_files[static_cast<std::size_t>(segments[i].file)].path, segments[i]);
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < workers; ++w)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();

    // Each file's segments in order: its line numbers, its times, and a clock that went back
    // between two segments.
    std::vector<std::vector<std::size_t>> fileSegments(m_files.size());
    std::vector<Seconds> fileStep(m_files.size(), 0);
    std::size_t total = 0;
    for (std::size_t si = 0; si < segments.size(); ++si) {
        Segment& s = segments[si];
        File& f = m_files[static_cast<std::size_t>(s.file)];
        if (s.readError)
            problem(f.path, 0, vok::say(added::LogNotToItsEnd));
        for (Problem& p : s.problems)
            problem(p.file, 3 + f.lines + p.line, p.why);
        // Problems a segment counted but did not keep are added to the total without text.
        m_problemCount += s.problemCount - static_cast<long>(s.problems.size());
        if (!s.blocks.empty()) {
            // A segment whose first time is earlier than the file's last time so far gets its
            // first block marked as a restart. This catches a clock that went back exactly at a
            // segment boundary.
            if (f.samples > 0 && s.blocks.front().first < f.last)
                s.restarts[0] = true;
            if (f.samples == 0)
                f.first = s.blocks.front().first;
            f.last = s.blocks.back().last;
        }
        Seconds& step = fileStep[static_cast<std::size_t>(s.file)];
        if (s.minStep > 0 && (step == 0 || s.minStep < step))
            step = s.minStep;
        f.lines += s.lines;
        f.samples += s.samples;
        fileSegments[static_cast<std::size_t>(s.file)].push_back(si);
        total += s.blocks.size();
    }
    // Runs: the files in time order; a file with other pens, a file that starts before the one
    // before it ended, or a clock that went back starts a new one. Each segment's blocks are let
    // go once they are in the index, so that they are never held twice.
    std::vector<int> order;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i].samples > 0)
            order.push_back(static_cast<int>(i));
    }
    // The stable sort keeps the given order for files that start at the same second. Files with no
    // sample never enter a run.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return m_files[static_cast<std::size_t>(a)].first < m_files[static_cast<std::size_t>(b)].first;
    });
    m_blocks.reserve(total);
    std::vector<std::string> runHeader;
    std::vector<Seconds> runStep;
    auto newRun = [&](int file) {
        Run r;
        r.firstBlock = r.endBlock = m_blocks.size();
        m_runs.push_back(std::move(r));
        runHeader.push_back(m_files[static_cast<std::size_t>(file)].header);
        runStep.push_back(0);
    };
    for (int fi : order) {
        File& f = m_files[static_cast<std::size_t>(fi)];
        // A new run starts with the first file, with a header that differs from the run's, and
        // with a file that starts before the last block so far ends. A file starting at that same
        // second continues the run.
        if (m_runs.empty() || runHeader.back() != f.header || m_blocks.empty() || f.first < m_blocks.back().last)
            newRun(fi);
        for (std::size_t si : fileSegments[static_cast<std::size_t>(fi)]) {
            Segment& s = segments[si];
            for (std::size_t b = 0; b < s.blocks.size(); ++b) {
                // A restart starts a new run only when the current run already holds blocks, so a
                // restart at a file's first block, where a run has just been opened, adds no
                // second run.
                if (s.restarts[b] && m_runs.back().endBlock > m_runs.back().firstBlock)
                    newRun(fi);
                Run& r = m_runs.back();
                if (r.files.empty() || r.files.back() != fi)
                    r.files.push_back(fi);
                m_blocks.push_back(s.blocks[b]);
                r.endBlock = m_blocks.size();
                r.samples += s.blocks[b].lines;
            }
            // Swapping with an empty vector releases the mapped pages at once; clear would keep
            // the capacity.
            decltype(s.blocks)().swap(s.blocks);
            std::vector<bool>().swap(s.restarts);
        }
        // The file's smallest step goes to whichever run is current after the file's blocks.
        Seconds& step = runStep.back();
        const Seconds fs = fileStep[static_cast<std::size_t>(fi)];
        if (fs > 0 && (step == 0 || fs < step))
            step = fs;
    }
    // Each run's pens from its headers, its scales from its values, its decimals from a look at
    // the texts of its first blocks.
    std::vector<char> buf;
    for (std::size_t ri = 0; ri < m_runs.size(); ++ri) {
        Run& r = m_runs[ri];
        r.first = m_blocks[r.firstBlock].first;
        r.last = m_blocks[r.endBlock - 1].last;
        // The cycle falls back to 1 s when no two samples differed. gapAfter is two cycles plus
        // one second, so a 5 s cycle joins steps of up to 11 s.
        r.cycle = runStep[ri] > 0 ? runStep[ri] : 1;
        r.gapAfter = 2 * r.cycle + 1;
        const std::string& header = r.header = runHeader[ri];
        // The header text is split back into its three lines: the names, the item names and the
        // units.
        const std::size_t n1 = header.find('\n'), n2 = header.find('\n', n1 + 1);
        const auto heads = headerCells(std::string_view(header).substr(0, n1));
        const auto items = headerCells(std::string_view(header).substr(n1 + 1, n2 - n1 - 1));
        const auto units = headerCells(std::string_view(header).substr(n2 + 1));
        std::array<double, kPens> lo, hi;
        lo.fill(std::numeric_limits<double>::infinity());
        hi.fill(-std::numeric_limits<double>::infinity());
        for (std::size_t b = r.firstBlock; b < r.endBlock; ++b) {
            for (std::size_t p = 0; p < kPens; ++p) {
                // Blocks in which the pen has no number are skipped, so their infinite seeds do
                // not spoil the range.
                if (m_blocks[b].count[p] > 0) {
                    lo[p] = std::min(lo[p], m_blocks[b].lo[p]);
                    hi[p] = std::max(hi[p], m_blocks[b].hi[p]);
                }
            }
        }
        std::array<int, kPens> decimals{};
        // Decimals come from at most the first four blocks of the run, read again from their
        // files.
        for (std::size_t b = r.firstBlock; b < std::min(r.endBlock, r.firstBlock + 4); ++b) {
            const Block& blk = m_blocks[b];
            Fd fd(m_files[blk.file].path);
            if (fd.fd >= 0)
                eachLine(fd.fd, blk.offset, blk.offset + blk.bytes, buf,
                         [&](std::string_view line, std::uint64_t, std::uint64_t, bool) { cellDecimals(line, decimals); });
        }
        for (int p = 0; p < kPens; ++p) {
            PenData& pen = r.pens[static_cast<std::size_t>(p)];
            const std::string_view h = heads[static_cast<std::size_t>(p + 1)];
            // A pen is used when its name cell is non-empty. The name's leading number less one is
            // the station, and the number after "(" less one is the channel, both at least 0:
            // "3(2)" gives station 2 and channel 1.
            pen.used = pen.valid = !h.empty();
            if (pen.used) {
                pen.stationIndex = std::max(0, std::atoi(std::string(h).c_str()) - 1);
                if (const std::size_t open = h.find('('); open != std::string_view::npos)
                    pen.channelIndex = std::max(0, std::atoi(std::string(h.substr(open + 1)).c_str()) - 1);
                pen.itemName = std::string(items[static_cast<std::size_t>(p + 1)]);
                pen.unit = std::string(units[static_cast<std::size_t>(p + 1)]);
            }
            pen.decimals = decimals[static_cast<std::size_t>(p)];
            double a = lo[static_cast<std::size_t>(p)], b = hi[static_cast<std::size_t>(p)];
            // A pen with no number gets the scale 0..1, and a constant value v gets v-1..v+1.
            // Otherwise 4% of the range is added on each side, so 10..60 becomes 8..62.
            if (!(a <= b)) {
                a = 0;
                b = 1;
            } else if (a == b) {
                a -= 1;
                b += 1;
            } else {
                // A little room, so that a value at the extremes is not drawn on the frame.
                const double room = (b - a) * 0.04;
                a -= room;
                b += room;
            }
            pen.scaleMin = a;
            pen.scaleMax = b;
        }
    }
    return !m_runs.empty();
}

// An estimate built from capacities: the storage of the four vectors plus each file's path and
// header strings.
std::size_t LogIndex::bytes() const
{
    std::size_t n = sizeof *this + m_blocks.capacity() * sizeof(Block) + m_files.capacity() * sizeof(File)
        + m_runs.capacity() * sizeof(Run) + m_problems.capacity() * sizeof(Problem);
    for (const File& f : m_files)
        n += f.path.capacity() + f.header.capacity();
    return n;
}

// One descriptor per file, kept open across readBlock calls and closed when the index drops it.
struct LogIndex::OpenFile {
    int fd;
    explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

LogIndex::LogIndex() = default;
LogIndex::~LogIndex() = default;
LogIndex::LogIndex(LogIndex&&) noexcept = default;
LogIndex& LogIndex::operator=(LogIndex&&) noexcept = default;

// Opens the block's file on first use and keeps it in m_open, then reads the block's bytes into
// m_buffer. fn is called for each line that parses, and the others are skipped. Returns false when
// the file cannot be opened or read. It also returns false when fewer bytes arrive than the block
// holds, after calling fn for the lines that were read.
bool LogIndex::readBlock(const Block& b, const LineFn& fn) const
{
    // m_open grows on demand, since the number of files is known only after build.
    if (m_open.size() < m_files.size())
        m_open.resize(m_files.size());
    auto& file = m_open[b.file];
    if (!file)
        file = std::make_unique<OpenFile>(m_files[b.file].path);
    if (file->fd < 0)
        return false;
    m_buffer.resize(b.bytes);
    std::size_t got = 0;
    if (!readAt(file->fd, m_buffer.data(), m_buffer.size(), b.offset, got))
        return false;
    // Parsed in place: no caller's function reads another block meanwhile.
    std::string_view text(m_buffer.data(), got);
    std::array<double, kPens> v;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Seconds t;
        int why;
        if (parseLogLine(line, t, v, &why))
            fn(line, t, v);
    }
    return got == b.bytes;
}

namespace {

// Seeds lo and hi for min/max merging, and sets head and tail to NaN so that an unfilled pen reads
// as a gap.
LogIndex::Column emptyColumn()
{
    LogIndex::Column c;
    c.lo.fill(std::numeric_limits<double>::infinity());
    c.hi.fill(-std::numeric_limits<double>::infinity());
    c.head.fill(std::numeric_limits<float>::quiet_NaN());
    c.tail.fill(std::numeric_limits<float>::quiet_NaN());
    return c;
}

} // namespace

// Merges a whole block into a column. Blocks must arrive in time order: the first one sets first
// and head, and each later one overwrites last and tail.
void LogIndex::mergeInto(Column& c, const Block& b) const
{
    if (!c.any) {
        c.any = true;
        c.first = b.first;
        c.head = b.head;
    }
    c.last = b.last;
    c.tail = b.tail;
    for (std::size_t p = 0; p < kPens; ++p) {
        if (b.count[p] == 0)
            continue;
        c.has[p] = true;
        c.lo[p] = std::min(c.lo[p], b.lo[p]);
        c.hi[p] = std::max(c.hi[p], b.hi[p]);
    }
}

std::vector<LogIndex::Column> LogIndex::columns(int run, double t0, double t1, int width) const
{
    std::vector<Column> out;
    if (run < 0 || run >= static_cast<int>(m_runs.size()) || width <= 0 || !(t1 > t0))
        return out;
    out.assign(static_cast<std::size_t>(width), emptyColumn());
    const Run& r = m_runs[static_cast<std::size_t>(run)];
    const double scale = width / (t1 - t0);
    auto colOf = [&](double t) { return static_cast<long long>(std::floor((t - t0) * scale)); };
    // Finds the first block that ends at or after t0. Blocks within a run are in time order, so
    // this search plus the loop's bound on first covers every overlapping block.
    auto first = std::lower_bound(m_blocks.begin() + static_cast<std::ptrdiff_t>(r.firstBlock),
                                  m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock), t0,
                                  [](const Block& b, double t) { return static_cast<double>(b.last) < t; });
    const auto end = m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock);
    for (auto it = first; it != end && static_cast<double>(it->first) < t1; ++it) {
        const Block& b = *it;
        const long long c0 = colOf(static_cast<double>(b.first)), c1 = colOf(static_cast<double>(b.last));
        if (static_cast<double>(b.first) >= t0 && static_cast<double>(b.last) < t1 && c0 == c1) {
            mergeInto(out[static_cast<std::size_t>(c0)], b);
            continue;
        }
        readBlock(b, [&](std::string_view, Seconds t, const std::array<double, kPens>& v) {
            const double x = static_cast<double>(t);
            if (x < t0 || x >= t1)
                return;
            // The clamp keeps a sample whose floor lands on width inside the last column.
            const long long ci = std::clamp<long long>(colOf(x), 0, width - 1);
            Column& c = out[static_cast<std::size_t>(ci)];
            if (!c.any) {
                c.any = true;
                c.first = t;
                for (std::size_t p = 0; p < kPens; ++p)
                    c.head[p] = static_cast<float>(v[p]);
            }
            c.last = t;
            for (std::size_t p = 0; p < kPens; ++p) {
                c.tail[p] = static_cast<float>(v[p]);
                if (std::isnan(v[p]))
                    continue;
                c.has[p] = true;
                c.lo[p] = std::min(c.lo[p], v[p]);
                c.hi[p] = std::max(c.hi[p], v[p]);
            }
        });
    }
    return out;
}

// Unlike columns, the range here is closed, so samples at t1 are included. Every overlapping block
// is reread. The result is false if any read failed, but the later blocks are still read and
// passed on.
bool LogIndex::eachInRange(int run, double t0, double t1, const LineFn& fn) const
{
    if (run < 0 || run >= static_cast<int>(m_runs.size()))
        return false;
    const Run& r = m_runs[static_cast<std::size_t>(run)];
    auto it = std::lower_bound(m_blocks.begin() + static_cast<std::ptrdiff_t>(r.firstBlock),
                               m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock), t0,
                               [](const Block& b, double t) { return static_cast<double>(b.last) < t; });
    const auto end = m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock);
    bool ok = true;
    for (; it != end && static_cast<double>(it->first) <= t1; ++it) {
        ok = readBlock(*it, [&](std::string_view line, Seconds t, const std::array<double, kPens>& v) {
            if (static_cast<double>(t) >= t0 && static_cast<double>(t) <= t1)
                fn(line, t, v);
        }) && ok;
    }
    return ok;
}

bool LogIndex::samples(int run, double t0, double t1, const SampleFn& fn) const
{
    return eachInRange(run, t0, t1, [&](std::string_view, Seconds t, const std::array<double, kPens>& v) { fn(t, v); });
}

bool LogIndex::lines(int run, double t0, double t1, const std::function<void(std::string_view)>& fn) const
{
    return eachInRange(run, t0, t1, [&](std::string_view line, Seconds, const std::array<double, kPens>&) { fn(line); });
}

// Reads two blocks: the first one ending at or after t, and the one before it. Between them they
// hold the closest samples on either side of t. On equal distances the earlier sample is kept.
bool LogIndex::nearest(int run, double t, Seconds& at, std::array<double, kPens>& values) const
{
    if (run < 0 || run >= static_cast<int>(m_runs.size()))
        return false;
    const Run& r = m_runs[static_cast<std::size_t>(run)];
    const auto begin = m_blocks.begin() + static_cast<std::ptrdiff_t>(r.firstBlock);
    const auto end = m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock);
    auto it = std::lower_bound(begin, end, t, [](const Block& b, double x) { return static_cast<double>(b.last) < x; });
    bool found = false;
    double best = 0;
    auto look = [&](const Block& b) {
        readBlock(b, [&](std::string_view, Seconds s, const std::array<double, kPens>& v) {
            const double d = std::abs(static_cast<double>(s) - t);
            if (!found || d < best) {
                found = true;
                best = d;
                at = s;
                values = v;
            }
        });
    };
    if (it != begin)
        look(*(it - 1));
    if (it != end)
        look(*it);
    return found;
}

// With after set, finds the first sample strictly later than t; otherwise the last one strictly
// earlier. Returns false when the run holds no such sample in the block that is read.
bool LogIndex::neighbour(int run, double t, bool after, Seconds& at, std::array<double, kPens>& values) const
{
    if (run < 0 || run >= static_cast<int>(m_runs.size()))
        return false;
    const Run& r = m_runs[static_cast<std::size_t>(run)];
    const auto begin = m_blocks.begin() + static_cast<std::ptrdiff_t>(r.firstBlock);
    const auto end = m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock);
    bool found = false;
    if (after) {
        // The first block that ends after t holds it.
        auto it = std::upper_bound(begin, end, t, [](double x, const Block& b) { return x < static_cast<double>(b.last); });
        if (it == end)
            return false;
        readBlock(*it, [&](std::string_view, Seconds s, const std::array<double, kPens>& v) {
            if (!found && static_cast<double>(s) > t) {
                found = true;
                at = s;
                values = v;
            }
        });
        return found;
    }
    // The last block that starts before t holds it.
    auto it = std::lower_bound(begin, end, t, [](const Block& b, double x) { return static_cast<double>(b.first) < x; });
    if (it == begin)
        return false;
    readBlock(*(it - 1), [&](std::string_view, Seconds s, const std::array<double, kPens>& v) {
        if (static_cast<double>(s) < t) {
            found = true;
            at = s;
            values = v;
        }
    });
    return found;
}

// Counts the samples in the closed range [t0, t1]. Blocks wholly inside add their line count
// without being read; the edge blocks are reread. writeReport uses this to refuse an empty range.
long LogIndex::count(int run, double t0, double t1) const
{
    if (run < 0 || run >= static_cast<int>(m_runs.size()))
        return 0;
    const Run& r = m_runs[static_cast<std::size_t>(run)];
    auto it = std::lower_bound(m_blocks.begin() + static_cast<std::ptrdiff_t>(r.firstBlock),
                               m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock), t0,
                               [](const Block& b, double t) { return static_cast<double>(b.last) < t; });
    const auto end = m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock);
    long n = 0;
    for (; it != end && static_cast<double>(it->first) <= t1; ++it) {
        if (static_cast<double>(it->first) >= t0 && static_cast<double>(it->last) <= t1) {
            n += it->lines;
            continue;
        }
        readBlock(*it, [&](std::string_view, Seconds s, const std::array<double, kPens>&) {
            n += static_cast<double>(s) >= t0 && static_cast<double>(s) <= t1 ? 1 : 0;
        });
    }
    return n;
}

// Each pen's minimum, maximum, count and mean over [t0, t1], from numeric samples only. Whole
// blocks add their summaries and edge blocks are reread. A pen with no number keeps count 0 and
// zero values.
std::array<PenStats, kPens> LogIndex::stats(int run, double t0, double t1) const
{
    std::array<PenStats, kPens> out{};
    std::array<double, kPens> sum{};
    if (run < 0 || run >= static_cast<int>(m_runs.size()))
        return out;
    const Run& r = m_runs[static_cast<std::size_t>(run)];
    // The first addition sets min and max, and later ones widen them. The sum is kept aside and
    // divided by the count at the end.
    auto add = [&](std::size_t p, double lo, double hi, double s, std::uint32_t n) {
        PenStats& st = out[p];
        st.min = st.count ? std::min(st.min, lo) : lo;
        st.max = st.count ? std::max(st.max, hi) : hi;
        st.count += static_cast<int>(n);
        sum[p] += s;
    };
    auto it = std::lower_bound(m_blocks.begin() + static_cast<std::ptrdiff_t>(r.firstBlock),
                               m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock), t0,
                               [](const Block& b, double t) { return static_cast<double>(b.last) < t; });
    const auto end = m_blocks.begin() + static_cast<std::ptrdiff_t>(r.endBlock);
    for (; it != end && static_cast<double>(it->first) <= t1; ++it) {
        const Block& b = *it;
        if (static_cast<double>(b.first) >= t0 && static_cast<double>(b.last) <= t1) {
            for (std::size_t p = 0; p < kPens; ++p) {
                if (b.count[p])
                    add(p, b.lo[p], b.hi[p], b.sum[p], b.count[p]);
            }
            continue;
        }
        readBlock(b, [&](std::string_view, Seconds t, const std::array<double, kPens>& v) {
            if (static_cast<double>(t) < t0 || static_cast<double>(t) > t1)
                return;
            for (std::size_t p = 0; p < kPens; ++p) {
                if (!std::isnan(v[p]))
                    add(p, v[p], v[p], v[p], 1);
            }
        });
    }
    for (std::size_t p = 0; p < kPens; ++p) {
        if (out[p].count)
            out[p].mean = sum[p] / out[p].count;
    }
    return out;
}

} // namespace trendplot
