// Random bytes as a recorded trend log, indexed in small pieces by two workers and drawn: no
// crash, no hang, every column inside the plot, and the lines that are read are the ones a
// line-by-line parse accepts.

#include "reviewplot.h"
#include "trendindex.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// A file of the fuzzer's own, removed at exit.
struct Scratch {
    std::string path;
    Scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vokfuzz-log-" + std::to_string(::getpid()) + ".csv";
    }
    ~Scratch() { ::unlink(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Scratch scratch;
    // The first byte asks for a valid header (odd), so that the data lines are reached.
    if (size == 0)
        return 0;
    std::string text;
    if (data[0] & 1)
        text = "Station-(Channel),1-(1),1-(2),,,,,,,\r\nItem,PV,SV,,,,,,,\r\nUnit,degC,,,,,,,,\r\n";
    text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (std::FILE* f = std::fopen(scratch.path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    trendplot::LogIndex index;
    index.build({scratch.path}, 2, 64 + (size % 200));
    long lines = 0;
    for (std::size_t r = 0; r < index.runs().size(); ++r) {
        const auto& run = index.runs()[r];
        lines += run.samples;
        if (run.last < run.first)
            std::abort();
        const double t0 = static_cast<double>(run.first), t1 = static_cast<double>(run.last) + 1;
        const auto cols = index.columns(static_cast<int>(r), t0, t1, 97);
        const auto frame = trendplot::reviewFrame(run, cols, t0, t1, 50, 0);
        for (const auto& path : frame.paths) {
            for (const trendplot::Op& op : path) {
                if (op.x < 0 || op.x >= 97 || op.y < 0 || op.y > 50)
                    std::abort();
            }
        }
        index.stats(static_cast<int>(r), t0, t1);
    }
    long good = 0;
    for (const auto& f : index.files())
        good += f.samples;
    if (good != lines)
        std::abort();
    return 0;
}
