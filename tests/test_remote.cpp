// Remote lines: the address, the telnet layer, and whole uploads through a real serial device
// server (ser2net) and a second peer (pymodbus's TCP server with its RTU framer).

#include "remote.h"
#include "serialport.h"
#include "simfixture.h"
#include "testutil.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using vok::SerialPort;

namespace {

using CtlRun = vok::test::ShellRun;
using vok::test::runShell;

// Builds the command for the built vokctl from the given arguments, adding quiet output, a profile
// path that does not exist and the sample language folder, and runs it through the shell; the
// tests read the returned status and output.
CtlRun vokctl(const std::string& args)
{
    return runShell(std::string(VOKCTL_PATH) + " --quiet --profile /nonexistent/vok.ini --language "
                    + vok::test::kSampleLanguage + " " + args);
}

// A loopback port that was free a moment ago.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The value-initialised address leaves sin_port at 0, so bind lets the kernel choose a port,
    // and getsockname reads that choice back. The socket is closed before returning, so another
    // process could take the port before the caller uses it. The callers poll with connects()
    // until something answers.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    // getsockname gives the port in network byte order, so ntohs turns it into the host number
    // that goes into addresses and config text.
    return ntohs(a.sin_port);
}

// A listening loopback socket and its port.
std::pair<int, int> listenLoopback()
{
    // Unlike freePort(), this socket stays open and listening with a backlog of 1, so the port
    // cannot be taken while a test uses it. The caller must close the returned descriptor.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 1);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return {s, ntohs(a.sin_port)};
}

// Reports whether a TCP connect to the loopback port succeeds, and closes the probe socket either
// way. It serves as the readiness check for the servers started below.
bool connects(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A child process, ended (and waited for) with the scope.
class Child {
public:
    // fork() copies argv into the child, which points a char* array into its own copy of the
    // strings and ends the array with the nullptr that execv needs. execv does not search PATH, so
    // argv[0] must be a full path. The child's stdout and stderr go to /dev/null. If exec fails,
    // _exit(127) ends the child without running the parent's copied destructors or atexit
    // handlers. If fork fails, m_pid stays negative and kill() does nothing.
    explicit Child(std::vector<std::string> argv)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> a;
            for (auto& s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(a[0], a.data());
            ::_exit(127);
        }
    }
    ~Child() { kill(); }
    // SIGKILL cannot be caught, and waitpid then reaps the child so no zombie is left. Setting
    // m_pid to -1 turns a second call into a no-op, as when the destructor runs after a test has
    // already called kill().
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

constexpr const char* kSer2net = "/usr/sbin/ser2net";

// ser2net in front of the simulator's pseudo-terminal: a raw port and an RFC 2217 port.
struct Ser2net {
    // Both connections open the same device at 115200n81. One accepts plain TCP and the other
    // telnet with RFC 2217, each on its own loopback port chosen by freePort(). The config and the
    // pid file live in the caller's TempDir.
    Ser2net(const std::string& device, const vok::test::TempDir& dir)
        : raw(freePort()), rfc(freePort())
    {
        const std::string config = dir.write(
            "ser2net.yaml", "%YAML 1.1\n---\n"
                            "connection: &raw\n  accepter: tcp,127.0.0.1," + std::to_string(raw) + "\n"
                            "  connector: serialdev," + device + ",115200n81,local\n"
                            "connection: &rfc\n  accepter: telnet(rfc2217),tcp,127.0.0.1," + std::to_string(rfc) + "\n"
                            "  connector: serialdev," + device + ",115200n81,local\n");
        process = std::make_unique<Child>(std::vector<std::string>{kSer2net, "-n", "-d", "-c", config, "-P", dir.file("pid")});
        // Polls up to 100 times at 50 ms, about 5 s, until both ports accept. The &&
        // short-circuits, so the RFC 2217 port is only probed once the raw one answers. ready
        // keeps the result of the last attempt for the test to assert on.
        for (int i = 0; i < 100 && !(ready = connects(raw) && connects(rfc)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The probes opened the device; give ser2net the moment it takes to let go of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The loopback ports of the raw and the RFC 2217 connection, as written into the config.
    int raw, rfc;
    bool ready = false;
    // Held by pointer so a test can kill ser2net in the middle of a run through process->kill()
    // while this object still exists.
    std::unique_ptr<Child> process;
};

vok::sim::LineConfig twoStations()
{
    vok::sim::LineConfig c;
    // Two stations, at addresses 1 and 17, each with its module code.
    c.stations = {{1, "VOKA112N01000"}, {17, "VOKE100N01000"}};
    return c;
}

} // namespace

TEST(RemoteAddress, MalformedAddressesAreSaid)
{
    struct Case {
        const char* address;
        // A non-null problem is a fragment that must appear in the parser's error text. It is
        // matched as a substring, not compared whole.
        const char* problem; // nullptr: well formed
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:4001", nullptr},
        {"rfc2217://line-server:2217", nullptr},
        {"tcp://[::1]:4001", nullptr},
        {"tcp://", "no host"},
        {"tcp://:4001", "no host"},
        {"tcp://host", "no :PORT"},
        {"tcp://host:", "no port number"},
        {"tcp://host:70000", "1 to 65535"},
        {"tcp://host:0", "1 to 65535"},
        {"tcp://host:40x1", "1 to 65535"},
        {"rfc2217://[::1", "no closing ]"},
        {"tcp://::1:4001", "in brackets"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto a = vok::parseRemoteAddress(c.address, &error);
        if (!c.problem) {
            EXPECT_TRUE(a.has_value()) << c.address << ": " << error;
            continue;
        }
        EXPECT_FALSE(a.has_value()) << c.address;
        EXPECT_NE(error.find(c.problem), std::string::npos) << c.address << ": " << error;
        // A malformed address is a failed open with the same words.
        std::string openError;
        // Opening with the malformed address must fail with exactly the parser's message, so both
        // paths report the same words.
        EXPECT_FALSE(SerialPort::open(c.address, {}, &openError));
        EXPECT_EQ(openError, error);
    }
    // Brackets are stripped from an IPv6 host, so the host of "[fe80::1]" is "fe80::1", and the
    // rfc2217 scheme maps to Scheme::Rfc2217.
    const auto v6 = vok::parseRemoteAddress("rfc2217://[fe80::1]:2217");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "fe80::1");
    EXPECT_EQ(v6->port, 2217);
    EXPECT_EQ(v6->scheme, vok::RemoteAddress::Scheme::Rfc2217);
}

TEST(Telnet, DataAndNegotiationAreToldApart)
{
    using namespace vok::telnet;
    std::vector<std::uint8_t> escaped;
    const std::uint8_t frame[] = {1, 3, 0xFF, 0x10, 0xFF};
    // escape() doubles every 0xFF, so the 5-byte frame with two 0xFF bytes becomes 7 bytes.
    vok::TelnetCodec::escape(frame, sizeof frame, escaped);
    EXPECT_EQ(escaped, (std::vector<std::uint8_t>{1, 3, 0xFF, 0xFF, 0x10, 0xFF, 0xFF}));

    vok::TelnetCodec codec;
    codec.opening();
    std::vector<std::uint8_t> data, reply;
    // The escaped frame comes back whole, even split in the middle of an IAC pair; options
    // we take part in are agreed once, the others refused, and the port settings kept.
    const std::vector<std::uint8_t> in = {kIac, kDo, kBinary, kIac, kDo, 1 /* echo */, 1, 3, 0xFF};
    // The first chunk ends on a lone 0xFF, and this chunk starts with the second half of that IAC
    // IAC pair. The decoder must carry that half-pair state across input() calls to yield a single
    // 0xFF data byte. The later 0xFF 0xFF becomes the final data 0xFF.
    const std::vector<std::uint8_t> in2 = {0xFF, 0x10, kIac, kWill, kSuppressGoAhead, kIac, kSb, kComPort, 101, 0, 1,
                                           0xC2, 0, kIac, kSe, 0xFF, 0xFF, kIac, kDo, kComPort};
    codec.input(in.data(), in.size(), data, reply);
    codec.input(in2.data(), in2.size(), data, reply);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 3, 0xFF, 0x10, 0xFF}));
    // The only replies are WONT to the DO of option 1 and DO to the WILL SUPPRESS-GO-AHEAD. DO
    // BINARY and DO COM-PORT produce no reply bytes here.
    EXPECT_EQ(reply, (std::vector<std::uint8_t>{kIac, kWont, 1, kIac, kDo, kSuppressGoAhead}));
    ASSERT_EQ(codec.comPortAnswers().count(101), 1u);
    // Answers are keyed by the subnegotiation code and hold the bytes between the code and IAC SE.
    // For code 101, the four bytes 0x0001C200 read big-endian are 115200.
    EXPECT_EQ(codec.comPortAnswers().at(101), (std::vector<std::uint8_t>{0, 1, 0xC2, 0}));
    EXPECT_TRUE(codec.comPortAccepted());
    EXPECT_FALSE(codec.comPortRefused());
}

// Servers that are not what the address says: each is a failed open that says why.
TEST(RemoteOpen, WrongServersAreFailedOpens)
{
    struct Case {
        const char* scheme;
        std::vector<std::uint8_t> greeting; // what the server sends as soon as it accepts
        const char* problem;
    };
    using namespace vok::telnet;
    // Builds one COM-PORT-OPTION subnegotiation: IAC SB, the option, the code, the payload, then
    // IAC SE.
    auto answer = [](std::uint8_t code, std::vector<std::uint8_t> v) {
        std::vector<std::uint8_t> out{kIac, kSb, kComPort, code};
        out.insert(out.end(), v.begin(), v.end());
        out.insert(out.end(), {kIac, kSe});
        return out;
    };
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<std::uint8_t> agrees{kIac, kDo, kComPort};
    // Each rfc2217 case agrees to the option and then answers codes 101 to 104. Code 101 carries a
    // big-endian baud rate: 0x00002580 is 9600 and 0x0001C200 is 115200. Codes 102 and 104 carry
    // the data bits and the stop bits named in the expected message. The last case sends nothing
    // at all, so open gets no confirmation.
    const Case cases[] = {
        {"tcp", {kIac, kWill, 1, kIac, kDo, kComPort}, "speaks telnet"},
        {"rfc2217", join({agrees, answer(101, {0, 0, 0x25, 0x80}), answer(102, {8}), answer(103, {1}), answer(104, {1})}),
         "baud rate to 9600 where 115200"},
        {"rfc2217", join({agrees, answer(101, {0, 1, 0xC2, 0}), answer(102, {7}), answer(103, {1}), answer(104, {1})}),
         "7 data bits where 8"},
        {"rfc2217", join({agrees, answer(101, {0, 1, 0xC2, 0}), answer(102, {8}), answer(103, {1}), answer(104, {2})}),
         "2 stop bits where 1"},
        {"rfc2217", {kIac, kDont, kComPort}, "refuses the COM-PORT-OPTION"},
        {"rfc2217", {}, "did not confirm the baud rate, data bits, parity, stop bits"},
    };
    for (const Case& c : cases) {
        auto [listener, port] = listenLoopback();
        // Structured bindings cannot be captured by a lambda in C++17, so listener is copied into
        // an init-capture.
        std::thread server([listener = listener, &c] {
            const int s = ::accept(listener, nullptr, nullptr);
            ::send(s, c.greeting.data(), c.greeting.size(), MSG_NOSIGNAL);
            // Stay until the client has gone.
            std::uint8_t b[256];
            // The server reads until the client closes. This keeps the greeting the only thing the
            // client sees instead of an early close. It also means server.join() below only
            // returns once a failed open has closed its socket.
            while (::recv(s, b, sizeof b, 0) > 0) {
            }
            ::close(s);
        });
        std::string error;
        const auto opened = SerialPort::open(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port),
                                             {6, 0, 1, 0}, &error);
        EXPECT_FALSE(opened) << c.problem;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        server.join();
        ::close(listener);
    }

    std::string error;
    // Nothing listens on a port freePort() has just closed, so connect gets a refusal.
    const int closed = freePort();
    EXPECT_FALSE(SerialPort::open("tcp://127.0.0.1:" + std::to_string(closed), {}, &error));
    EXPECT_NE(error.find("connection refused"), std::string::npos) << error;
}

TEST(RemoteLine, UploadsThroughSer2netHoldWhatTheDirectUploadHolds)
{
    if (::access(kSer2net, X_OK) != 0)
        GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
    vok::test::SimulatedLine line(twoStations());
    ASSERT_TRUE(line.started()) << line.error();
    // A non-default value in a holding register, so the direct and the remote upload both have to
    // carry something beyond the defaults.
    line.sim().setRegister(1, 41100, 1234);
    vok::test::TempDir dir;
    Ser2net server(line.path(), dir);
    ASSERT_TRUE(server.ready) << "ser2net did not start";

    // The upload over the pseudo-terminal itself is the reference file for both remote uploads.
    const CtlRun direct = vokctl("--device " + line.path() + " --baud 115200 upload " + dir.file("direct.dat"));
    ASSERT_EQ(direct.status, 0) << direct.output;
    for (const std::string& address : {"tcp://127.0.0.1:" + std::to_string(server.raw),
                                       "rfc2217://127.0.0.1:" + std::to_string(server.rfc)}) {
        const std::string out = dir.file("remote.dat");
        const CtlRun remote = vokctl("--device " + address + " --baud 115200 upload " + out);
        ASSERT_EQ(remote.status, 0) << address << "\n" << remote.output;
        // The same file, but for the measured values (input registers), which move with time.
        const CtlRun diff = vokctl("diff " + dir.file("direct.dat") + " " + out);
        // Each diff line that begins with "station" is one differing register, with the register
        // as its third word. Every such register must start with 3, an input register. Other lines
        // are ignored.
        std::istringstream lines(diff.output);
        std::string line, word, station, reg;
        int differences = 0;
        while (std::getline(lines, line)) {
            std::istringstream(line) >> word >> station >> reg;
            if (word != "station")
                continue;
            ++differences;
            EXPECT_EQ(reg.substr(0, 1), "3") << address << ": " << line;
        }
        // At least one input register must differ. Otherwise the check above never ran.
        EXPECT_GT(differences, 0) << "no measured value moved: the comparison proves nothing\n" << diff.output;
        // Removed so the next address writes its upload to a fresh file.
        std::filesystem::remove(out);
    }

    // Through RFC 2217 the port takes our settings: the pseudo-terminal behind ser2net runs
    // at the baud rate asked, and the server says so.
    {
        std::string error;
        const auto port = SerialPort::open("rfc2217://127.0.0.1:" + std::to_string(server.rfc), {5, 0, 1, 2}, &error);
        ASSERT_TRUE(port) << error;
        const auto reported = port->actualLine();
        ASSERT_TRUE(reported);
        EXPECT_EQ(reported->baud, 57600);
        EXPECT_EQ(reported->stopBits, 2);
        // The pseudo-terminal is opened directly to read the termios that ser2net applied after
        // the RFC 2217 negotiation, independent of what the server reported.
        const int pty = ::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ASSERT_EQ(::tcgetattr(pty, &t), 0);
        ::close(pty);
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B57600)) << "the device server's port did not take the baud rate";
        // CSTOPB set means two stop bits, matching the stopBits of 2 that the server reported.
        EXPECT_TRUE(t.c_cflag & CSTOPB);
    }

    // A telnet port named as a raw one is refused before any frame goes out.
    const std::uint64_t before = line.requestsAnswered();
    const CtlRun wrong = vokctl("--device tcp://127.0.0.1:" + std::to_string(server.rfc) + " read 1 41100");
    EXPECT_EQ(wrong.status, 2) << wrong.output;
    EXPECT_NE(wrong.output.find("speaks telnet"), std::string::npos) << wrong.output;
    EXPECT_EQ(line.requestsAnswered(), before);

    // The server stopped in the middle of an upload: the upload ends at once, as on a line
    // that hung up, and writes no file.
    std::thread stopper = line.after(20, [&] { server.process->kill(); });
    const auto start = std::chrono::steady_clock::now();
    const CtlRun cut = vokctl("--device tcp://127.0.0.1:" + std::to_string(server.raw) + " --baud 115200 upload "
                           + dir.file("cut.dat"));
    stopper.join();
    EXPECT_EQ(cut.status, 3) << cut.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut.dat")));
}

// A second, independent peer: pymodbus's TCP server with the RTU framer.
TEST(RemoteLine, PymodbusServesRtuOverTcp)
{
    if (std::system("/usr/bin/python3 -c 'import pymodbus' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-pymodbus is not installed (scripts/deps.sh installs it)";
    vok::test::TempDir dir;
    const int port = freePort();
    // The server keeps a 2000-register holding block with 4321 at offset 1099, in zero mode, as
    // one context for any unit. The read of station 1 register 41100 below must find that 4321, so
    // the addressing of both peers has to agree.
    const std::string script = dir.write("server.py", R"(import sys
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, ModbusServerContext
from pymodbus.server import StartTcpServer
from pymodbus.transaction import ModbusRtuFramer
block = ModbusSequentialDataBlock(0, [0] * 2000)
block.setValues(1099, [4321])
store = ModbusSlaveContext(hr=block, zero_mode=True)
StartTcpServer(context=ModbusServerContext(slaves=store, single=True), framer=ModbusRtuFramer,
               address=("127.0.0.1", int(sys.argv[1])))
)");
    Child server({"/usr/bin/python3", script, std::to_string(port)});
    bool up = false;
    // Polls up to 100 times at 100 ms, about 10 s, for the Python server to start accepting.
    for (int i = 0; i < 100 && !(up = connects(port)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(up) << "the pymodbus server did not start";
    const CtlRun read = vokctl("--device tcp://127.0.0.1:" + std::to_string(port) + " read 1 41100");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find("4321"), std::string::npos) << read.output;
}
