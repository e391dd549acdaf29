// The full simulated line (16 control and 16 event stations) at 115200 baud, with 24
// registers on 8 stations changed on the modules behind the file's back: a synchronise with
// verify (and its restore point) against a full download of the same file, side by side
// (target: the synchronise in at most a quarter of the full download's time). Works in a
// folder of its own under the temporary folder.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string g_folder;

int run(const std::string& args)
{
    const std::string cmd = "cd " + g_folder + " && " + VOKCTL_PATH + " --quiet --profile /nonexistent/vok.ini --language "
        + VOK_SOURCE_DIR "/sample/file/language1 --baud 115200 --device " + g_folder + "/tty " + args + " >> "
        + g_folder + "/vokctl.log 2>&1";
    return std::system(cmd.c_str());
}

double timed(const std::string& args)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (run(args) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void changeBehindTheBack(int round)
{
    // Three registers on each of eight stations: set values and alarm values of control
    // stations, and holding registers of event stations.
    const int stations[] = {1, 3, 5, 7, 17, 19, 21, 23};
    for (int station : stations) {
        const int regs[] = {station <= 16 ? 41100 : 40005, station <= 16 ? 42100 : 40006, station <= 16 ? 43100 : 40010};
        for (int reg : regs) {
            const std::string cmd = std::string(VOKSIM_PATH) + " --tell " + g_folder + "/ctl set " + std::to_string(station)
                + " " + std::to_string(reg) + " " + std::to_string(100 + round * 7 + reg % 50) + " > /dev/null";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "cannot reach the simulator\n");
        }
    }
}

} // namespace

int main()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "vokbench-sync.XXXXXX").string();
    g_folder = ::mkdtemp(tmpl.data());
    const pid_t sim = ::fork();
    if (sim == 0) {
        const std::string log = g_folder + "/voksim.log";
        std::freopen(log.c_str(), "w", stdout);
        ::execl(VOKSIM_PATH, VOKSIM_PATH, "--link", (g_folder + "/tty").c_str(), "--control", (g_folder + "/ctl").c_str(),
                VOK_SOURCE_DIR "/sample/lines/full.line", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 100 && !std::filesystem::exists(g_folder + "/ctl"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double full = -1, sync = -1;
    if (run("upload base.dat") == 0) {
        changeBehindTheBack(1);
        sync = timed("sync base.dat --verify");
        changeBehindTheBack(2);
        full = timed("download base.dat --no-restore-point");
    }
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
    if (full < 0 || sync < 0) {
        std::fprintf(stderr, "a transfer failed\n");
        return 1;
    }
    std::printf("full line at 115200 baud, 24 registers on 8 stations changed on the modules: synchronise with verify "
                "%.2f s, full download %.2f s, ratio %.3f (target at most 0.25)\n",
                sync, full, sync / full);
    return 0;
}
