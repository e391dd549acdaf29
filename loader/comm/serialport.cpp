/*
 * Opens and drives a serial line, either a local tty through termios or a remote port over plain
 * TCP or telnet with the RFC 2217 com-port option. open checks the device, locks it, applies and
 * verifies the line settings and keeps the original termios for close to restore; openRemote does
 * the same through the server's answers. Reads and writes go through fill and sendAll, which poll
 * the line together with an eventfd that interrupt and close write to, so another thread can end a
 * wait at once. m_users counts threads inside a read or write so close waits for them before
 * closing the descriptor, and m_readMutex gives the byte buffer to one reader at a time.
 */
#include "serialport.h"

#include "addedtexts.h"
#include "remote.h"
#include "texttable.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <linux/serial.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vok {

namespace {

// The three tables run in parallel: one index gives the rate, its label and its termios speed
// constant, so index 2 is 9600 in all three.
constexpr int kBauds[kBaudRates] = {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr const char* kBaudLabels[kBaudRates] = {"2400",  "4800",   "9600",   "19200",  "38400",
                                                 "57600", "115200", "230400", "460800", "921600"};
constexpr speed_t kSpeeds[kBaudRates] = {B2400,  B4800,   B9600,   B19200,  B38400,
                                         B57600, B115200, B230400, B460800, B921600};

// Any index outside 0 to kBaudRates-1 becomes 2, which is 9600, so a bad setting never reads past
// the tables.
int speedIndex(int baudIndex)
{
    return (baudIndex >= 0 && baudIndex < kBaudRates) ? baudIndex : 2;
}

bool isPtySlave(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    unsigned maj = major(st.st_rdev);
    // Unix98 pty slaves use majors 136-143; the old BSD slaves use 3.
    return (maj >= 136 && maj <= 143) || maj == 3;
}

// Builds raw mode on top of the termios read at open, then sets size, parity, stop bits and speed;
// withParity false leaves parity off, which open uses for its second try on a pseudo-terminal.
void applyLine(termios& t, const LineSettings& line, bool withParity)
{
    ::cfmakeraw(&t);
    // CLOCAL makes the line ignore modem status lines such as carrier detect, and CREAD turns the
    // receiver on; without CREAD no byte would arrive.
    t.c_cflag |= CLOCAL | CREAD;
    // Clears every field set below and hardware flow control, so nothing left by the device's
    // previous user mixes into the new settings.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // byteIndex 0 gives seven data bits; every other value gives eight.
    t.c_cflag |= (line.byteIndex == 0) ? CS7 : CS8;
    // parityIndex 1 is odd and 2 is even; any other value leaves PARENB off, that is no parity.
    if (withParity && line.parityIndex == 1)
        t.c_cflag |= PARENB | PARODD;
    else if (withParity && line.parityIndex == 2)
        t.c_cflag |= PARENB;
    // termios has no 1.5 stop bits; two is the nearest that keeps the receiver in step.
    if (line.stopIndex == 1 || line.stopIndex == 2)
        t.c_cflag |= CSTOPB;
    // Software flow control is off so that bytes equal to XON or XOFF in a binary frame reach the
    // reader instead of pausing the line.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN and VTIME both 0 a read returns at once with whatever is queued, even nothing; the
    // waiting is done by poll in fill, not by the driver.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = kSpeeds[speedIndex(line.baudIndex)];
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
}

// Compares only data size, parity, stop bits and both speeds, so a driver that quietly ignores one
// of these is caught after tcsetattr; other flags are not checked.
bool lineMatches(const termios& want, const termios& got)
{
    const tcflag_t mask = CSIZE | PARENB | PARODD | CSTOPB;
    return (want.c_cflag & mask) == (got.c_cflag & mask) && ::cfgetospeed(&want) == ::cfgetospeed(&got)
        && ::cfgetispeed(&want) == ::cfgetispeed(&got);
}

// Reads errno when called, so it must come right after the failing call; after an EIO it gives
// "device: what (Input/output error)".
std::string reason(const std::string& device, const std::string& what)
{
    return device + ": " + what + " (" + std::strerror(errno) + ")";
}

// The group that owns a device, by name.
std::string groupOf(const struct stat& st)
{
    // The numeric gid is the fallback, so a group missing from /etc/group still yields something
    // to show.
    std::string name = std::to_string(st.st_gid);
    if (auto bytes = std::ifstream("/etc/group")) {
        std::string line;
        while (std::getline(bytes, line)) {
            // Lines have the form name:password:gid:members; a, b and c are the first three colons
            // and the gid lies between b and c. For "dialout:x:20:" and gid 20 it returns
            // "dialout".
            const auto a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
            if (a != std::string::npos && c != std::string::npos
                && line.substr(b + 1, c - b - 1) == std::to_string(st.st_gid))
                return line.substr(0, a);
        }
    }
    return name;
}

} // namespace

// Only a terminal that is a character device qualifies; pseudo-terminal slaves pass at once, every
// other node must not be one of the excluded terminals and must show hardware.
bool isSerialPort(int fd)
{
    struct stat st {};
    if (!::isatty(fd) || ::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    if (isPtySlave(fd))
        return true;
    // The console, the controlling terminal and the virtual terminals are no lines to a
    // module, even where the console happens to sit on a serial port.
    const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
    // Major 5 with minor 0 to 2 and major 4 with minor below 64 are rejected whatever sysfs says
    // about them.
    if ((maj == 5 && min <= 2) || (maj == 4 && min < 64))
        return false;
    // A real port has a device behind it in sysfs; consoles and virtual terminals do not.
    const std::string sys = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))
        + "/device";
    if (::access(sys.c_str(), F_OK) == 0)
        return true;
    // With no sysfs device link, a driver that answers TIOCGSERIAL still makes it a serial port.
    serial_struct info {};
    return ::ioctl(fd, TIOCGSERIAL, &info) == 0;
}

// Walks every process in /proc, follows each fd link with stat and keeps the processes whose
// character device number equals the device's own; a process whose fd directory cannot be opened
// is skipped silently.
std::vector<std::string> deviceHolders(const std::string& device)
{
    std::vector<std::string> out;
    struct stat want {};
    if (::stat(device.c_str(), &want) != 0)
        return out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Entries that are not wholly a positive number are not processes; this process is left
        // out, so a port it holds itself is never reported.
        if (*end || pid <= 0 || pid == ::getpid())
            continue;
        const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;
        bool holds = false;
        while (dirent* f = ::readdir(fds)) {
            struct stat st {};
            // stat follows the fd symlink to the node it names; names starting with '.' are the
            // directory's own entries.
            if (f->d_name[0] != '.' && ::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode)
                && st.st_rdev == want.st_rdev)
                holds = true;
        }
        ::closedir(fds);
        if (!holds)
            continue;
        std::string name;
        std::getline(std::ifstream(std::string("/proc/") + e->d_name + "/comm"), name);
        // An empty comm falls back to a generic word; each result looks like "name (pid 1234)".
        out.push_back((name.empty() ? say(added::PortHolderProgram) : name) + " (pid " + e->d_name + ")");
    }
    ::closedir(proc);
    return out;
}

std::vector<SerialPortInfo> listSerialPorts(const std::string& devRoot, const std::string& sysRoot)
{
    namespace fs = std::filesystem;
    std::vector<SerialPortInfo> out;
    // Empty when this process may read and write the node; otherwise a not-present text when stat
    // fails, or the advice to join the group that owns it.
    auto problemOf = [](const std::string& path) -> std::string {
        if (::access(path.c_str(), R_OK | W_OK) == 0)
            return {};
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return say(added::PortNotPresentShort);
        const std::string group = groupOf(st);
        return say(added::PortJoinGroup, {group});
    };
    // The driver's name is the last part of the sysfs driver link; any error gives an empty name,
    // which the caller replaces with a generic word.
    auto driverOf = [&](const std::string& name) {
        std::error_code ec;
        const fs::path driver = fs::read_symlink(fs::path(sysRoot) / "class" / "tty" / name / "device" / "driver", ec);
        return ec ? std::string() : driver.filename().string();
    };
    std::error_code ec;
    std::vector<SerialPortInfo> byId;
    // A missing by-id directory sets ec and the loop runs zero times; an error while stepping ends
    // it with the entries found so far.
    for (fs::directory_iterator it(fs::path(devRoot) / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::string name = entry.path().filename().string();
        // "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" -> "FTDI FT232R USB UART A50285BI"
        if (name.rfind("usb-", 0) == 0)
            name = name.substr(4);
        if (const auto cut = name.find("-if"); cut != std::string::npos)
            name = name.substr(0, cut);
        std::replace(name.begin(), name.end(), '_', ' ');
        std::error_code tec;
        // The link's resolved target, such as ttyUSB0, is added in parentheses; when it cannot be
        // resolved the name stands alone.
        const fs::path target = fs::canonical(entry.path(), tec);
        const std::string path = entry.path().string();
        byId.push_back({path, name + (tec ? std::string() : " (" + target.filename().string() + ")"), problemOf(path)});
    }
    std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    out = byId;
    std::vector<std::pair<std::string, std::string>> ttys; // sort key, name
    ec.clear();
    for (fs::directory_iterator it(fs::path(devRoot), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // order is 0 for ttyUSB, 1 for ttyACM, 2 for ttyS and -1 for every other node, which is
        // skipped.
        int order = name.rfind("ttyUSB", 0) == 0 ? 0 : name.rfind("ttyACM", 0) == 0 ? 1 : name.rfind("ttyS", 0) == 0 ? 2 : -1;
        if (order < 0)
            continue;
        if (order == 2) {
            // Most ttyS nodes have no hardware behind them: their port type is 0.
            std::ifstream type(fs::path(sysRoot) / "class" / "tty" / name / "type");
            int t = 0;
            // A ttyS whose type file is missing, unreadable or 0 is left out.
            if (!(type >> t) || t == 0)
                continue;
        }
        // ttyS has a four-letter prefix, ttyUSB and ttyACM six; what follows is the port number.
        const std::string digits = name.substr(order == 2 ? 4 : 6);
        char key[32];
        // The key is order followed by the number padded to eight digits, so sorting strings gives
        // numeric order within a kind: ttyUSB2 gets "000000002" and sorts before ttyUSB10 with
        // "000000010", and ttyS10 gets "200000010", after every ttyUSB and ttyACM.
        std::snprintf(key, sizeof key, "%d%08d", order, std::atoi(digits.c_str()));
        ttys.emplace_back(key, name);
    }
    std::sort(ttys.begin(), ttys.end());
    for (const auto& [key, name] : ttys) {
        const std::string path = (fs::path(devRoot) / name).string();
        const std::string driver = driverOf(name);
        out.push_back({path, driver.empty() ? say(added::SerialPortKind) : driver, problemOf(path)});
    }
    return out;
}

// Checks in this order: the node is missing, it is not a character device, permission was refused,
// or the device is taken; anything else is the plain errno text. open passes 0 when the open
// worked but another holder had the lock.
std::string openFailureReason(const std::string& device, int openErrno)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return say(added::PortNotPresent, {device});
    if (!S_ISCHR(st.st_mode))
        return say(added::NotASerialDevice, {device});
    if (openErrno == EACCES || openErrno == EPERM) {
        const std::string group = groupOf(st);
        return say(added::PortNoPermission, {device, group});
    }
    // Both a busy open and a held lock name the holding processes when /proc shows any.
    if (openErrno == EBUSY || openErrno == 0) {
        std::string who;
        for (const std::string& h : deviceHolders(device))
            who += (who.empty() ? "" : ", ") + h;
        return who.empty() ? say(added::PortInUse, {device}) : say(added::PortInUseBy, {device, who});
    }
    return device + ": " + std::strerror(openErrno);
}

int baudRate(int baudIndex)
{
    return kBauds[speedIndex(baudIndex)];
}

const char* baudLabel(int baudIndex)
{
    return kBaudLabels[speedIndex(baudIndex)];
}

// Rejects an empty name, hands remote addresses to openRemote, opens and locks the tty, sets and
// verifies the line, makes the wake-up eventfd and raises DTR. fail closes the descriptor on every
// failure after the open, and each failure after a tcsetattr that worked first puts the original
// settings back.
std::shared_ptr<SerialPort> SerialPort::open(const std::string& device, const LineSettings& line, std::string* error)
{
    auto fail = [&](std::string why, int fd) -> std::shared_ptr<SerialPort> {
        if (error)
            *error = std::move(why);
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    };
    if (device.empty())
        return fail(say(added::NoDeviceForPort), -1);
    if (isRemoteAddress(device))
        return openRemote(device, line, error);
    // A FIFO or a regular file would block or take any bytes: only character devices.
    struct stat st {};
    // A missing node passes this check, so the open below fails and openFailureReason explains
    // why.
    if (::stat(device.c_str(), &st) == 0 && !S_ISCHR(st.st_mode))
        return fail(say(added::NotASerialDevice, {device}), -1);
    // O_NONBLOCK keeps the open from waiting for carrier and makes reads and writes return at
    // once; O_NOCTTY keeps the port from becoming this process's controlling terminal.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(openFailureReason(device, errno), -1);
    if (!isSerialPort(fd))
        return fail(say(added::NotASerialDevice, {device}), fd);
    // TIOCEXCL keeps other users out, flock keeps out root and a second loader alike.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(openFailureReason(device, 0), fd);
    ::ioctl(fd, TIOCEXCL);
    // Decides below whether the parity fallback is tried and whether the read-back settings are
    // compared.
    const bool pty = isPtySlave(fd);

    termios original {};
    if (::tcgetattr(fd, &original) != 0)
        return fail(reason(device, say(added::CannotReadLineSettings)), fd);
    termios want = original;
    applyLine(want, line, true);
    if (::tcsetattr(fd, TCSANOW, &want) != 0) {
        // A pseudo-terminal has no parity and no data size of its own; there these settings
        // do not apply.
        if (!pty)
            return fail(reason(device, say(added::RefusesLineSettings)), fd);
        // The second try on a pty uses eight data bits and no parity, keeping the speed and stop
        // bits.
        LineSettings plain = line;
        plain.byteIndex = 1;
        applyLine(want, plain, false);
        if (::tcsetattr(fd, TCSANOW, &want) != 0) {
            ::tcsetattr(fd, TCSANOW, &original);
            return fail(reason(device, say(added::RefusesLineSettings)), fd);
        }
    }
    termios got {};
    // tcsetattr reports success when any one change took, so the settings are read back and
    // compared; a pty is not compared.
    if (::tcgetattr(fd, &got) != 0 || (!pty && !lineMatches(want, got))) {
        ::tcsetattr(fd, TCSANOW, &original);
        return fail(say(added::DriverRefusedSettings, {device}), fd);
    }

    // The second poll target of fill and sendAll: interrupt and close add to its counter to wake
    // them.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::tcsetattr(fd, TCSANOW, &original);
        return fail(reason(device, say(added::CannotMakeWakeUp)), fd);
    }
    std::shared_ptr<SerialPort> port(new SerialPort(fd, wake, device, pty));
    // Set only for local devices; close restores it after dropping DTR.
    port->m_original = std::make_unique<termios>(original);
    port->setDtr(true);
    return port;
}

namespace {

// Stop-bit codes of the com-port option: 1 and 2 stand for themselves, 3 for one and a half.
std::string stopText(int code)
{
    return code == 3 ? "1.5" : std::to_string(code);
}

std::string parityText(int code)
{
    // Index 0 is unused; a code outside 1 to 5 is shown as its number.
    static const char* const kNames[] = {"?", "none", "odd", "even", "mark", "space"};
    return code >= 1 && code <= 5 ? kNames[code] : "code " + std::to_string(code);
}

} // namespace

// Parses the address, connects within 3000 ms and makes the wake-up eventfd. A plain tcp port is
// returned after a telnet check; otherwise the line settings go out as com-port commands and the
// port is accepted only when the server confirms all four as asked.
std::shared_ptr<SerialPort> SerialPort::openRemote(const std::string& address, const LineSettings& line,
                                                   std::string* error)
{
    auto fail = [&](const std::string& why) -> std::shared_ptr<SerialPort> {
        if (error)
            *error = why;
        return nullptr;
    };
    std::string why;
    const auto a = parseRemoteAddress(address, &why);
    if (!a)
        return fail(why);
    const int fd = connectTcp(a->host, a->port, 3000, &why);
    if (fd < 0)
        return fail(address + ": " + why);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        return fail(reason(address, say(added::CannotMakeWakeUp)));
    }
    std::shared_ptr<SerialPort> port(new SerialPort(fd, wake, address, false));
    port->m_kind = a->scheme == RemoteAddress::Scheme::Tcp ? Kind::Tcp : Kind::Telnet;
    // A negative delay becomes 0; readBytes adds it to the first wait of a read.
    port->m_firstByteExtraMs = std::max(0, line.netFirstByteMs);

    // Reads what the server sends within `ms`, through the telnet layer where there is one.
    auto receive = [&](int ms, std::vector<std::uint8_t>& data) {
        // Returns false only when the connection ended (recv gives 0 or a hard error); nothing
        // within ms, EAGAIN or EINTR count as success with no data. Telnet replies made while
        // decoding are sent back at once.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return true;
        std::uint8_t chunk[512];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (n < 0)
            return true;
        if (!port->m_telnet) {
            data.insert(data.end(), chunk, chunk + n);
            return true;
        }
        std::vector<std::uint8_t> reply;
        port->m_telnet->input(chunk, static_cast<std::size_t>(n), data, reply);
        return reply.empty() || port->sendAll(reply.data(), reply.size(), 1000);
    };

    if (port->m_kind == Kind::Tcp) {
        // A telnet server mixes its option requests into the frames: find it at once.
        std::vector<std::uint8_t> first;
        if (!receive(150, first))
            return fail(say(added::ServerClosed, {address}));
        // An IAC followed by a byte at or above WILL starts a negotiation that would reach the
        // reader as data. Bytes read in this check are not kept for later reads.
        if (first.size() >= 2 && first[0] == telnet::kIac && first[1] >= telnet::kWill)
            return fail(say(added::ServerSpeaksTelnet, {address}));
        return port;
    }

    port->m_telnet = std::make_unique<TelnetCodec>();
    TelnetCodec& codec = *port->m_telnet;
    const std::uint32_t baud = static_cast<std::uint32_t>(baudRate(line.baudIndex));
    const int dataBits = line.byteIndex == 0 ? 7 : 8;
    // Index to wire code: parity odd 2, even 3, none 1; stop bits one and a half 3, two 2, one 1.
    const int parity = line.parityIndex == 1 ? 2 : line.parityIndex == 2 ? 3 : 1;
    const int stop = line.stopIndex == 1 ? 3 : line.stopIndex == 2 ? 2 : 1;
    // Every command goes out in one send, after the codec's opening negotiation bytes.
    std::vector<std::uint8_t> out = codec.opening();
    auto add = [&out](std::uint8_t command, std::vector<std::uint8_t> value) {
        const auto c = TelnetCodec::comPortCommand(command, value);
        out.insert(out.end(), c.begin(), c.end());
    };
    using namespace telnet;
    // The rate is four bytes, most significant first: 115200 is sent as 00 01 C2 00.
    add(kSetBaud, {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                   static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
    add(kSetDataSize, {static_cast<std::uint8_t>(dataBits)});
    add(kSetParity, {static_cast<std::uint8_t>(parity)});
    add(kSetStopSize, {static_cast<std::uint8_t>(stop)});
    add(kSetControl, {kDtrOn});
    if (!port->sendAll(out.data(), out.size(), 1000))
        return fail(say(added::ServerReset, {address}));

    // The server has three seconds to answer the four settings; the DTR command is not waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const auto& answers = codec.comPortAnswers();
    // The codec stores each answer under the command number plus 100, the server's reply code for
    // that command.
    auto answered = [&](std::uint8_t command) { return answers.count(command + 100) != 0; };
    std::vector<std::uint8_t> dropped;
    while (!(answered(kSetBaud) && answered(kSetDataSize) && answered(kSetParity) && answered(kSetStopSize))) {
        if (codec.comPortRefused())
            return fail(say(added::ServerNoComPortOption, {address}));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // On time-out each unanswered setting is named by its word, joined with commas.
            std::string missing;
            static const std::pair<std::uint8_t, int> kWhat[] = {{kSetBaud, added::WordBaudRate},
                                                                 {kSetDataSize, added::WordDataBits},
                                                                 {kSetParity, added::WordParity},
                                                                 {kSetStopSize, added::WordStopBits}};
            for (auto [c, name] : kWhat) {
                if (!answered(c))
                    missing += std::string(missing.empty() ? "" : ", ") + say(name);
            }
            return fail(say(added::ServerNotConfirmed, {address, missing}));
        }
        if (!receive(static_cast<int>(left.count()), dropped))
            return fail(say(added::ServerClosedSetup, {address}));
        // Data that arrives during setup is thrown away after each pass.
        dropped.clear();
    }
    // Folds the answer bytes most significant first, so 00 01 C2 00 gives 115200; an empty answer
    // gives -1, which never equals a requested value.
    auto value = [&](std::uint8_t command) -> long {
        const auto& v = answers.at(command + 100);
        long x = 0;
        for (std::uint8_t b : v)
            x = (x << 8) | b;
        return v.empty() ? -1 : x;
    };
    ActualLine got;
    got.baud = static_cast<int>(value(kSetBaud));
    got.dataBits = static_cast<int>(value(kSetDataSize));
    const long p = value(kSetParity);
    got.parity = p == 2 ? 'O' : p == 3 ? 'E' : p == 1 ? 'N' : '?';
    const long st = value(kSetStopSize);
    // Stop code 3 is reported as 2 stop bits in ActualLine, as a local port shows it.
    got.stopBits = st == 3 ? 2 : static_cast<int>(st);
    // Like a local port, one and a half stop bits may come out as two.
    if (got.baud != static_cast<int>(baud))
        return fail(say(added::ServerOtherBaud, {address, std::to_string(got.baud), std::to_string(baud)}));
    if (got.dataBits != dataBits)
        return fail(say(added::ServerOtherDataBits, {address, std::to_string(got.dataBits), std::to_string(dataBits)}));
    if (p != parity)
        return fail(say(added::ServerOtherParity, {address, parityText(static_cast<int>(p)), parityText(parity)}));
    // Asking for one and a half and getting two is accepted; every other difference fails.
    if (st != stop && !(stop == 3 && st == 2))
        return fail(say(added::ServerOtherStopBits, {address, stopText(static_cast<int>(st)), stopText(stop)}));
    port->m_remoteLine = got;
    return port;
}

// Reserves the size of one read chunk.
SerialPort::SerialPort(int fd, int wakeFd, std::string device, bool pty)
    : m_fd(fd), m_wakeFd(wakeFd), m_device(std::move(device)), m_pty(pty)
{
    m_buffer.reserve(512);
}

// close still writes to the wake-up eventfd, so that descriptor is closed only after it.
SerialPort::~SerialPort()
{
    close();
    ::close(m_wakeFd);
}

bool SerialPort::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return !m_closed;
}

bool SerialPort::lost() const
{
    std::lock_guard lock(m_mutex);
    return m_lost;
}

// Telnet sends a set-control command, Tcp has no modem lines and does nothing, a device raises or
// drops DTR with TIOCMBIS or TIOCMBIC.
void SerialPort::setDtr(bool on)
{
    if (m_kind == Kind::Telnet) {
        // The server's answer is not awaited: in front of a pseudo-terminal it has no modem lines.
        if (isOpen()) {
            // m_mutex is not held here, since sendAll locks it itself when it finds the connection
            // lost.
            const auto command = TelnetCodec::comPortCommand(telnet::kSetControl, {on ? telnet::kDtrOn : telnet::kDtrOff});
            sendAll(command.data(), command.size(), 200);
        }
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_closed || m_kind != Kind::Device)
        return;
    int bits = TIOCM_DTR;
    // Modem lines do not exist on a pseudo-terminal (ENOTTY); nothing to do there.
    ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// A remote port returns what the server confirmed at open; a device reads termios again. A speed
// not in the table leaves baud 0, and a size other than CS7 or CS8 gives 0 data bits.
std::optional<SerialPort::ActualLine> SerialPort::actualLine() const
{
    std::lock_guard lock(m_mutex);
    if (m_kind != Kind::Device)
        return m_closed ? std::nullopt : m_remoteLine;
    termios t {};
    if (m_closed || ::tcgetattr(m_fd, &t) != 0)
        return std::nullopt;
    ActualLine line;
    speed_t speed = ::cfgetospeed(&t);
    for (int i = 0; i < kBaudRates; ++i) {
        if (kSpeeds[i] == speed)
            line.baud = kBauds[i];
    }
    line.dataBits = (t.c_cflag & CSIZE) == CS7 ? 7 : (t.c_cflag & CSIZE) == CS8 ? 8 : 0;
    line.parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return line;
}

void SerialPort::interrupt()
{
    std::lock_guard lock(m_mutex);
    // With no read or write running nothing is signalled, so a stop never lingers for a later
    // read.
    if (m_closed || m_users == 0)
        return;
    m_cancel = true;
    std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, making it readable for the poll in fill or sendAll.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void SerialPort::clearInterrupt()
{
    std::lock_guard lock(m_mutex);
    dropStopLocked();
}

int SerialPort::close()
{
    // DTR is dropped before m_mutex is taken because setDtr and sendAll lock it themselves; a lost
    // connection is not written to.
    if (m_kind == Kind::Telnet && isOpen() && !lost())
        setDtr(false);
    std::unique_lock lock(m_mutex);
    // A second close finds m_closed and returns 0 without touching the descriptors.
    if (m_closed)
        return 0;
    m_closed = true;
    std::uint64_t one = 1;
    // The counter is never read back while m_closed is set, so the wake-up stays readable and
    // every later poll in fill or sendAll returns at once.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    // The descriptor is closed only when no thread is inside a read on it.
    m_idle.wait(lock, [this] { return m_users == 0; });
    int bits = TIOCM_DTR;
    // Only a local device has modem lines to drop.
    if (m_kind == Kind::Device)
        ::ioctl(m_fd, TIOCMBIC, &bits);
    // The next user of the device finds it as it was before us.
    if (m_original)
        ::tcsetattr(m_fd, TCSANOW, m_original.get());
    int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0 ? 0 : -1;
}

// One poll over the line and the wake-up eventfd. Data means bytes went into the buffer, Timeout
// that nothing came in time or the read would block, Stop a wake-up, a poll error or a lost line,
// the last also setting m_lost.
SerialPort::Fill SerialPort::fill(int timeoutMs)
{
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int rc;
    do {
        // An EINTR restarts the poll with the full time-out.
        rc = ::poll(fds, 2, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return Fill::Stop;
    if (rc == 0)
        return Fill::Timeout;
    // The wake-up is checked first, so a stop wins even when data is waiting too.
    if (fds[1].revents & POLLIN) {
        std::lock_guard lock(m_mutex);
        if (m_cancel && !m_closed) {
            // A stop for this read: consume it so that the next read waits as usual.
            m_cancel = false;
            std::uint64_t value;
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &value, sizeof value);
        }
        return Fill::Stop;
    }
    if (fds[0].revents & POLLIN) {
        std::uint8_t chunk[512];
        // The descriptor is non-blocking, so this returns what is queued, up to 512 bytes.
        ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            take(chunk, static_cast<std::size_t>(n));
            return Fill::Data;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return Fill::Timeout;
    }
    // End of file, EIO or a hang-up: the other end is gone.
    std::lock_guard lock(m_mutex);
    m_lost = true;
    return Fill::Stop;
}

// Registers as a user so close waits for it, and holds m_readMutex for the whole read. Each byte
// comes from the buffer when it holds one, else through fill. With a 210 ms byte time-out and
// triesPerByte 3, a byte that never comes ends the read after about 3 × 210 + 2 × 1 = 632 ms;
// triesPerByte 0 or less allows one try.
int SerialPort::readBytes(std::uint8_t* buffer, int count, int triesPerByte)
{
    if (count <= 0)
        return 0;
    {
        std::lock_guard lock(m_mutex);
        // A closed or lost port gives 0 at once, without waiting.
        if (m_closed || m_lost)
            return 0;
        ++m_users;
    }
    int stored = 0;
    {
        std::lock_guard readLock(m_readMutex);
        bool stop = false;
        while (stored < count && !stop) {
            // Counts time-outs for the current byte only; it restarts at 0 for the next byte.
            int failed = 0;
            for (;;) {
                if (m_bufferPos < m_buffer.size()) {
                    buffer[stored++] = m_buffer[m_bufferPos++];
                    break;
                }
                // Over a network the answer's first byte comes later than on a wire.
                Fill f = fill(m_byteTimeoutMs + (stored == 0 && failed == 0 ? m_firstByteExtraMs : 0));
                if (f == Fill::Data)
                    continue;
                if (f == Fill::Stop) {
                    stop = true;
                    break;
                }
                if (++failed >= triesPerByte) {
                    stop = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    // A stop that came after this read had what it wanted is not kept for the next one.
    leaveRead();
    return stored;
}

// Counts as a user like a read so close waits for it. Returns count only when every byte went out,
// else 0, even after a partial send; the limit grows with the frame, so 100 bytes get 1200 ms.
int SerialPort::writeBytes(const std::uint8_t* buffer, int count)
{
    if (count <= 0)
        return 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_lost)
            return 0;
        ++m_users;
    }
    bool whole;
    if (m_kind == Kind::Telnet) {
        std::vector<std::uint8_t> escaped;
        escaped.reserve(static_cast<std::size_t>(count) + 8);
        // TelnetCodec::escape puts the payload into telnet form so the server does not take data
        // bytes for commands.
        TelnetCodec::escape(buffer, static_cast<std::size_t>(count), escaped);
        whole = sendAll(escaped.data(), escaped.size(), 10 * count + 200);
    } else {
        // Total write time: 10 ms per byte plus 200 ms.
        whole = sendAll(buffer, static_cast<std::size_t>(count), 10 * count + 200);
    }
    {
        std::lock_guard lock(m_mutex);
        --m_users;
    }
    // Wakes close if it waits for the last user.
    m_idle.notify_all();
    return whole ? count : 0;
}

// Writes until all n bytes are out or the deadline passes; a would-block or zero-length write
// waits in poll for room. A wake-up from interrupt or close ends it with false and leaves the
// eventfd counter as it is.
bool SerialPort::sendAll(const std::uint8_t* data, std::size_t n, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t written = 0;
    while (written < n) {
        // A socket whose peer is gone must give an error, not a SIGPIPE that ends the program.
        const ssize_t w = m_kind == Kind::Device ? ::write(m_fd, data + written, n - written)
                                                 : ::send(m_fd, data + written, n - written, MSG_NOSIGNAL);
        if (w > 0) {
            written += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
            // The other end is gone (a pty whose master closed, an unplugged adapter, a
            // connection reset).
            if (errno == EIO || errno == ENXIO || errno == EPIPE || errno == ENODEV || errno == ECONNRESET) {
                std::lock_guard lock(m_mutex);
                m_lost = true;
            }
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0 || (fds[1].revents & POLLIN))
            return false;
    }
    return true;
}

// The buffer is emptied only once every byte has been read, so unread bytes keep their place and
// new ones go after them.
void SerialPort::take(const std::uint8_t* chunk, std::size_t n)
{
    if (m_bufferPos == m_buffer.size()) {
        m_buffer.clear();
        m_bufferPos = 0;
    }
    if (m_kind != Kind::Telnet) {
        m_buffer.insert(m_buffer.end(), chunk, chunk + n);
        return;
    }
    std::vector<std::uint8_t> reply;
    // The codec appends only data bytes to m_buffer and builds replies to the server's requests,
    // which go back at once with a 200 ms limit.
    m_telnet->input(chunk, n, m_buffer, reply);
    if (!reply.empty())
        sendAll(reply.data(), reply.size(), 200);
}

// Takes m_readMutex before m_mutex, the order a read uses (fill takes m_mutex while the read holds
// m_readMutex), so the two cannot wait on each other. For a device, tcflush drops the driver's
// input queue without waiting for data.
void SerialPort::discardInput()
{
    std::lock_guard readLock(m_readMutex);
    m_buffer.clear();
    m_bufferPos = 0;
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    if (m_kind == Kind::Device) {
        ::tcflush(m_fd, TCIFLUSH);
        return;
    }
    // A socket has no input queue to flush: read what is there and drop its data.
    std::uint8_t chunk[512];
    ssize_t n;
    // Received bytes still pass through take so telnet requests among them are answered; only the
    // data is dropped afterwards.
    while ((n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
        take(chunk, static_cast<std::size_t>(n));
    m_buffer.clear();
    m_bufferPos = 0;
}

// Reads and discards until silence or maxMs. With expectAnswer the first wait lasts the whole
// remaining time, for the answer to begin; each later wait is the quiet window. With quietMs 50,
// byte time-out 210 and maxMs 1000 it ends 50 ms after the last chunk, or at 1000 ms at the
// latest.
void SerialPort::waitQuiet(int quietMs, int maxMs, bool expectAnswer)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_lost)
            return;
        ++m_users;
    }
    {
        std::lock_guard readLock(m_readMutex);
        m_buffer.clear();
        m_bufferPos = 0;
        // quietMs is capped at the byte time-out and raised to at least 1 ms, so 0 or a negative
        // value still waits 1 ms.
        const int quiet = std::max(1, std::min(quietMs, m_byteTimeoutMs));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        bool heard = !expectAnswer;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            const Fill f = fill(static_cast<int>(heard ? std::min<long long>(quiet, left) : left));
            m_buffer.clear();
            m_bufferPos = 0;
            // A time-out, a stop or a lost line all end the wait.
            if (f != Fill::Data)
                break;
            heard = true;
        }
    }
    leaveRead();
}

void SerialPort::leaveRead()
{
    {
        std::lock_guard lock(m_mutex);
        --m_users;
        dropStopLocked();
    }
    m_idle.notify_all();
}

// Runs with m_mutex held. When the last user has gone and a stop is still pending, reading the
// eventfd resets its counter to 0 so the next poll waits normally; after close the wake-up is kept
// so nothing waits again.
void SerialPort::dropStopLocked()
{
    if (m_users == 0 && m_cancel && !m_closed) {
        m_cancel = false;
        std::uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &value, sizeof value);
    }
}

} // namespace vok
