// Uploads the full simulated line (16 control and 16 event stations) at 115200 baud straight
// from the simulator's pseudo-terminal, through ser2net's raw TCP port in front of it (the
// configuration the README shows, ser2net's defaults otherwise), and from the simulator's own
// TCP port (our transport alone, without a server's buffering), and prints the times and
// their ratios to the direct one (target: at most 1.05). Works in a folder of its own under
// the temporary folder.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

pid_t start(std::vector<std::string> argv, const std::string& output)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        std::FILE* out = std::fopen(output.c_str(), "w");
        if (out) {
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
        }
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// The best of `rounds` uploads through `device`, in seconds; negative when one failed.
double bestUpload(const std::string& device, const std::string& folder, int rounds)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string cmd = std::string(VOKCTL_PATH) + " --quiet --profile /nonexistent/vok.ini --language "
            + VOK_SOURCE_DIR "/sample/file/language1 --baud 115200 --device " + device + " upload " + folder
            + "/line.dat > " + folder + "/vokctl.log 2>&1";
        if (std::system(cmd.c_str()) != 0)
            return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main()
{
    if (::access("/usr/sbin/ser2net", X_OK) != 0) {
        std::fprintf(stderr, "ser2net is not installed (scripts/deps.sh installs it)\n");
        return 1;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "vokbench-remote.XXXXXX").string();
    const std::string folder = ::mkdtemp(tmpl.data());
    const std::string pty = folder + "/tty";
    const pid_t sim = start({VOKSIM_PATH, "--link", pty, VOK_SOURCE_DIR "/sample/lines/full.line"}, folder + "/voksim.log");
    for (int i = 0; i < 100 && !std::filesystem::exists(pty); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int port = 40000 + ::getpid() % 20000;
    {
        std::ofstream(folder + "/ser2net.yaml") << "%YAML 1.1\n---\nconnection: &raw\n  accepter: tcp,127.0.0.1,"
                                                << port << "\n  connector: serialdev,"
                                                << std::filesystem::canonical(pty).string() << ",115200n81,local\n";
    }
    const pid_t server = start({"/usr/sbin/ser2net", "-n", "-d", "-c", folder + "/ser2net.yaml", "-P", folder + "/pid"},
                               folder + "/ser2net.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const int rounds = 3;
    const double direct = bestUpload(pty, folder, rounds);
    const double remote = bestUpload("tcp://127.0.0.1:" + std::to_string(port), folder, rounds);
    stop(server);
    stop(sim);
    const int ownPort = port + 1;
    const pid_t tcpSim = start({VOKSIM_PATH, "--tcp", "127.0.0.1:" + std::to_string(ownPort), VOK_SOURCE_DIR "/sample/lines/full.line"},
                               folder + "/voksim-tcp.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double own = bestUpload("tcp://127.0.0.1:" + std::to_string(ownPort), folder, rounds);
    stop(tcpSim);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (direct < 0 || remote < 0 || own < 0) {
        std::fprintf(stderr, "an upload failed\n");
        return 1;
    }
    std::printf("full line upload at 115200 baud, best of %d: direct %.2f s; through ser2net raw TCP %.2f s, "
                "ratio %.3f (target at most 1.05); voksim's own TCP port %.2f s, ratio %.3f\n",
                rounds, direct, remote, remote / direct, own, own / direct);
    return 0;
}
