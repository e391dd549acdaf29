// voksim: a simulated VOK line behind a pseudo-terminal or on a serial device.

#include "control.h"
#include "linefile.h"
#include "serialport.h"
#include "slaveserver.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <filesystem>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace vok::sim;

namespace {

// The text --help prints; the options that change the line itself become directives, which are
// applied only after every line file has been read.
const char* kUsage = R"(usage: voksim [options] [LINE-FILE]
       voksim --tell CONTROL-SOCKET COMMAND...

Serves a simulated VOK line: the modules of LINE-FILE (see sample/lines), answering Modbus RTU
or 'Z' gateway frames at the line's baud rate. By default it opens a new pseudo-terminal and
prints its path; point the loader at it with the profile's [Ports] section (COM1=PATH) or with
vokctl --device PATH.

options (each overrides the line file):
  --link PATH           keep a symbolic link to the pseudo-terminal at PATH
  --device PATH         serve a real serial device instead of a pseudo-terminal
  --tcp HOST:PORT       serve the line on a TCP port instead, the frames as plain bytes
                        (as a serial device server's raw port does; port 0 picks a free
                        one, printed as tcp://HOST:PORT); one client at a time
  --language DIR        the language folder whose definitions and defaults the modules use
  --baud N  --parity none|odd|even  --databits 7|8  --stopbits 1|2
  --framing plain|z     plain Modbus RTU, or the 'Z' gateway frame
  --response-delay MS   extra time before each answer
  --station N=CODE      a module (repeatable)
  --fault N:KIND[=ARG]  a fault of station N, or *:KIND for every station (repeatable)
  --control PATH        a control socket for faults and registers while running
  --log FILE            frames as hex with time stamps ("-" for standard output)
  --help  --version
)";

// Written by onSignal and read by the TCP accept loop and before the single run; sig_atomic_t so
// the handler may write it.
volatile std::sig_atomic_t g_stop = 0;
// Points at main's local server; it is set just before the handlers are installed, so onSignal
// never sees it half made.
SlaveServer* g_server = nullptr;

// SIGINT and SIGTERM both mark the stop and ask a running server to return from run(); the TCP
// loop then ends at its next poll, at most 200 ms later.
void onSignal(int)
{
    g_stop = 1;
    if (g_server)
        g_server->stop();
}

// A listening socket on HOST:PORT ([v6]:PORT for an IPv6 address); `served` gets the address
// with the port that was bound.
int listenTcp(const std::string& address, std::string& served, std::string* why)
{
    std::string host = address, port;
    // The last colon separates the port, so "[::1]:502" splits into "[::1]" and "502".
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        *why = "give HOST:PORT";
        return -1;
    }
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    // The brackets of an IPv6 host are stripped for getaddrinfo: "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // An empty host (":502") becomes a null node, which with AI_PASSIVE binds every address;
    // AI_NUMERICSERV makes a service name fail with getaddrinfo's message.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        *why = ::gai_strerror(rc);
        return -1;
    }
    // Only the first address getaddrinfo returns is tried.
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    int one = 1;
    // SO_REUSEADDR lets a restarted simulator bind the port while old connections are still in
    // TIME_WAIT.
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
        *why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::freeaddrinfo(found);
        return -1;
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    char name[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, name, sizeof name, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    const std::string shown = std::strchr(name, ':') ? "[" + std::string(name) + "]" : std::string(name);
    served = "tcp://" + shown + ":" + service;
    return fd;
}

// Setup and usage failures exit with status 2; --tell uses 1 for a reply that is not "ok".
int fail(const std::string& message)
{
    std::fprintf(stderr, "voksim: %s\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Client mode: the arguments after the socket are joined with single spaces, so "--tell S
    // fault 3 timeout" sends "fault 3 timeout"; the exit status is 0 only when the reply starts
    // with "ok".
    if (!args.empty() && args[0] == "--tell") {
        if (args.size() < 3)
            return fail("--tell CONTROL-SOCKET COMMAND...");
        std::string command;
        for (std::size_t i = 2; i < args.size(); ++i)
            command += (i > 2 ? " " : "") + args[i];
        std::string reply;
        if (!sendControl(args[1], command, reply))
            return fail("cannot reach the simulator at " + args[1]);
        std::printf("%s\n", reply.c_str());
        return reply.rfind("ok", 0) == 0 ? 0 : 1;
    }

    LineDescription line;
    std::string linkPath, devicePath, controlPath, logPath, tcpAddress;
    std::vector<std::string> directives;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument and advances i past it; a missing value ends the program with
        // status 2 at once.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "voksim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return args[++i];
        };
        if (a == "--version") {
            std::printf("voksim %s\n", VOK_VERSION);
            return 0;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--link") {
            linkPath = value();
        } else if (a == "--device") {
            devicePath = value();
        } else if (a == "--tcp") {
            tcpAddress = value();
        } else if (a == "--control") {
            controlPath = value();
        } else if (a == "--log") {
            logPath = value();
        } else if (a == "--language") {
            // The folder is made absolute against the current directory before it becomes a
            // directive.
            directives.push_back("language " + std::filesystem::absolute(value()).string());
        } else if (a == "--baud" || a == "--parity" || a == "--databits" || a == "--stopbits" || a == "--framing") {
            // The option name without its dashes is the directive's keyword: "--baud 19200"
            // becomes "baud 19200".
            directives.push_back(a.substr(2) + " " + value());
        } else if (a == "--response-delay") {
            directives.push_back("response-delay-ms " + value());
        } else if (a == "--station") {
            // "--station 3=ABC" becomes "station 3 ABC"; without '=' the whole value is the
            // station and the code part is empty.
            std::string v = value();
            auto eq = v.find('=');
            directives.push_back("station " + v.substr(0, eq) + " " + (eq == std::string::npos ? "" : v.substr(eq + 1)));
        } else if (a == "--fault") {
            // "--fault 2:timeout=500" gives colon 1 and eq 9, so kind is the 7 characters
            // "timeout" and the directive "fault 2 timeout 500"; without '=' the kind runs to the
            // end.
            std::string v = value();
            auto colon = v.find(':');
            auto eq = v.find('=');
            if (colon == std::string::npos)
                return fail("--fault N:KIND[=ARG]");
            std::string kind = v.substr(colon + 1, eq == std::string::npos ? std::string::npos : eq - colon - 1);
            directives.push_back("fault " + v.substr(0, colon) + " " + kind + " "
                                 + (eq == std::string::npos ? "" : v.substr(eq + 1)));
        } else if (!a.empty() && a[0] == '-') {
            return fail("unknown option " + a + " (see --help)");
        } else {
            // Any argument not starting with '-' is a line file; several are loaded in order into
            // the same description.
            std::string error;
            if (!loadLineFile(a, line, &error))
                return fail(error);
        }
    }
    // Applied after every line file, so an option overrides the file wherever it stands on the
    // command line.
    for (const std::string& d : directives) {
        std::string error;
        if (!applyDirective(d, "", line, &error))
            return fail(d + ": " + error);
    }
    // Checked only after the directives, so --language alone can supply the folder.
    if (line.config.languageFolder.empty())
        return fail("no language folder: give a line file with \"language DIR\" or --language DIR");
    if (line.config.stations.empty())
        std::fprintf(stderr, "voksim: warning: the line has no stations\n");

    // The simulated modules start before any port is opened; a failure here exits before anything
    // is served.
    SimLine sim(line.config);
    std::string error;
    if (!sim.start(&error))
        return fail(error);

    int fd = -1;
    int keepSlave = -1;
    std::string servedPath;
    std::shared_ptr<vok::SerialPort> device;
    int listener = -1;
    // The transports exclude each other: --tcp wins over --device, and a pseudo-terminal is made
    // only when neither is given.
    if (!tcpAddress.empty()) {
        std::string why;
        listener = listenTcp(tcpAddress, servedPath, &why);
        if (listener < 0)
            return fail("--tcp " + tcpAddress + ": " + why);
    } else if (!devicePath.empty()) {
        // Pairs each accepted baud rate with its index into kSpeeds below; the two tables must
        // keep the same order (19200 gives index 3, hence B19200).
        static const int kBaudIndex[][2] = {{2400, 0}, {4800, 1}, {9600, 2}, {19200, 3}, {38400, 4},
                                            {57600, 5}, {115200, 6}, {230400, 7}, {460800, 8}, {921600, 9}};
        int baudIndex = -1;
        for (auto& b : kBaudIndex) {
            if (b[0] == line.timing.baud)
                baudIndex = b[1];
        }
        if (baudIndex < 0)
            return fail("a real device needs one of the loader's baud rates");
        // O_NONBLOCK keeps open from waiting for the modem's carrier line.
        fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return fail("cannot open " + devicePath + ": " + std::strerror(errno));
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
        t.c_cflag |= line.timing.dataBits == 7 ? CS7 : CS8;
        // Parity 0 leaves it off, 1 selects odd, any other value even.
        if (line.timing.parity)
            t.c_cflag |= PARENB | (line.timing.parity == 1 ? PARODD : 0);
        if (line.timing.stopBits == 2)
            t.c_cflag |= CSTOPB;
        static const speed_t kSpeeds[] = {B2400, B4800, B9600, B19200, B38400, B57600, B115200, B230400, B460800, B921600};
        ::cfsetispeed(&t, kSpeeds[baudIndex]);
        ::cfsetospeed(&t, kSpeeds[baudIndex]);
        if (::tcsetattr(fd, TCSANOW, &t) != 0)
            return fail(devicePath + " refuses the line settings");
        servedPath = devicePath;
    } else {
        // A new pseudo-terminal master; its slave's path is what the loader is pointed at.
        fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0)
            return fail("cannot create a pseudo-terminal");
        servedPath = ::ptsname(fd);
        // Holding the slave open keeps the master from seeing a hang-up between two users.
        keepSlave = ::open(servedPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The slave is put in raw mode so the line discipline passes frame bytes unchanged,
        // without echo or CR translation.
        termios t{};
        ::tcgetattr(keepSlave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(keepSlave, TCSANOW, &t);
        // Whatever stands at the link path is removed first, ignoring failure; only a failed
        // symlink stops the start.
        if (!linkPath.empty()) {
            std::error_code ec;
            std::filesystem::remove(linkPath, ec);
            std::filesystem::create_symlink(servedPath, linkPath, ec);
            if (ec)
                return fail("cannot create the link " + linkPath + ": " + ec.message());
        }
    }

    std::FILE* log = nullptr;
    // "-" logs to standard output; a file is opened for appending, so earlier runs stay in it.
    if (logPath == "-")
        log = stdout;
    else if (!logPath.empty() && !(log = std::fopen(logPath.c_str(), "a")))
        return fail("cannot write the log " + logPath);

    // In TCP mode fd is still -1; each client's socket is handed over with setConnection instead.
    SlaveServer server(sim, fd, line.timing, line.zFraming);
    server.setLog(log);
    ControlServer control(sim, controlPath);
    // The control socket is started only with a path, while control.stop() below runs in every
    // case.
    if (!controlPath.empty() && !control.start(&error))
        return fail(error);

    g_server = &server;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The served path is printed and flushed at once, since a caller reading a pipe would
    // otherwise not see it until exit.
    std::printf("voksim: serving %zu stations on %s%s%s (%d baud, %s)\n", line.config.stations.size(), servedPath.c_str(),
                linkPath.empty() ? "" : ", link ", linkPath.c_str(), line.timing.baud, line.zFraming ? "'Z' frames" : "plain RTU");
    std::fflush(stdout);
    // poll waits at most 200 ms so g_stop is noticed even while no client connects.
    if (listener >= 0) {
        // One client at a time, as a serial device server's port; the next waits its turn.
        while (!g_stop) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            // Clients that fail to be accepted are skipped; TCP_NODELAY sends each short answer
            // frame at once rather than holding it back.
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                continue;
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            server.setConnection(client);
            // When run() returns the client is closed and the next waiting one is accepted.
            server.run();
            ::close(client);
        }
        ::close(listener);
    } else if (!g_stop) {
        server.run();
    }

    // The link is removed before the slave and master close, so it never points at a closed
    // pseudo-terminal left behind.
    control.stop();
    if (!linkPath.empty())
        ::unlink(linkPath.c_str());
    if (keepSlave >= 0)
        ::close(keepSlave);
    if (fd >= 0)
        ::close(fd);
    if (log && log != stdout)
        std::fclose(log);
    // Reached after a signal as well, so a stopped run still reports its count and exits 0.
    std::printf("voksim: %llu requests answered\n", static_cast<unsigned long long>(server.requestsAnswered()));
    return 0;
}
