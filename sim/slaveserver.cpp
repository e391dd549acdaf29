/*
 * Runs a simulated slave on a byte stream and paces its answers to a modelled wire. run() polls
 * the descriptor and an eventfd, collects the bytes into a buffer and hands it to process().
 * process() cuts complete requests from the buffer: RTU frames checked by CRC, or 0x5A-framed
 * frames when zFraming is set. Each request goes to the SimLine, and send() writes the answer.
 * send() holds each chunk back until its last character would have arrived at the configured baud.
 * m_lineFreeAt is the end of the last answer plus a silent interval, and it carries that time from
 * send() into the timing of the next request.
 */
#include "slaveserver.h"

#include "modbus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace vok::sim {

// sleepUntil treats these values as CLOCK_MONOTONIC times, so the pacing depends on steady_clock
// being built on that clock, as it is on Linux.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

void sleepUntil(double t)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t);
    ts.tv_nsec = static_cast<long>((t - static_cast<double>(ts.tv_sec)) * 1e9);
    // clock_nanosleep returns the error number itself rather than setting errno, so a signal
    // (EINTR) restarts the same absolute sleep without any drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The length of the request that starts the buffer, once enough of it is there; 0 while
// unknown.
std::size_t requestLength(const Bytes& b)
{
    // With fewer than two bytes the function code is still unknown.
    if (b.size() < 2)
        return 0;
    // Function 16 carries a byte count at offset 6: 7 header bytes, that many data bytes and a
    // 2-byte CRC, so a count of 4 gives 13. Every other function code is taken as a fixed 8-byte
    // request.
    if (b[1] == 16)
        return b.size() >= 7 ? 9u + b[6] : 0;
    return 8;
}

} // namespace

double LineTiming::charTime() const
{
    // A start bit, the data bits, a parity bit unless parity is 0, and one or two stop bits. 8N1
    // gives 10 bits, so at 19200 baud one character takes about 0.52 ms.
    const int bits = 1 + dataBits + (parity ? 1 : 0) + (stopBits >= 2 ? 2 : 1);
    return static_cast<double>(bits) / baud;
}

// At or below 19200 baud the interval is 3.5 character times: 8N1 at 9600 gives 3.5 × 10 / 9600 ≈
// 3.65 ms.
double LineTiming::silentInterval() const
{
    // Above 19200 baud the interval is fixed at 1.75 ms.
    return baud > 19200 ? 0.00175 : 3.5 * charTime();
}

// The eventfd is non-blocking, so stop() never waits. The destructor closes only the eventfd; m_fd
// is not closed here.
SlaveServer::SlaveServer(SimLine& line, int fd, LineTiming timing, bool zFraming)
    : m_line(line), m_fd(fd), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_timing(timing), m_z(zFraming)
{
}

SlaveServer::~SlaveServer()
{
    ::close(m_wake);
}

void SlaveServer::stop()
{
    // Adding 1 to the eventfd counter makes it readable, so run() sees POLLIN on it and returns.
    // Nothing reads the counter back, so a stop() issued before run() also ends run() at its first
    // poll.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
}

void SlaveServer::log(const char* direction, const std::uint8_t* data, std::size_t n)
{
    if (!m_log)
        return;
    std::lock_guard lock(m_logMutex);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Each line holds the local wall-clock time to the millisecond, the direction tag and the
    // bytes as two-digit hex. The line is flushed at once, so the log stays current while the
    // server runs.
    std::fprintf(m_log, "%02d:%02d:%02d.%03ld %s", local.tm_hour, local.tm_min, local.tm_sec, ts.tv_nsec / 1000000,
                 direction);
    for (std::size_t i = 0; i < n; ++i)
        std::fprintf(m_log, " %02X", data[i]);
    std::fputc('\n', m_log);
    std::fflush(m_log);
}

void SlaveServer::send(const Bytes& answer, double requestWireEnd)
{
    // An empty answer writes nothing, leaves m_lineFreeAt as it was and is not counted.
    if (answer.empty())
        return;
    const double ct = m_timing.charTime();
    // The answer starts no earlier than now and no earlier than one silent interval after the
    // request's last character; the configured delay is added on top. With a request ending at
    // 10.000 s at 8N1 and 19200 baud, the start is 10.00182 s.
    double start = std::max(monotonicSeconds(), requestWireEnd + m_timing.silentInterval())
        + m_timing.responseDelayMs / 1000.0;
    // Bytes go out in small chunks, each once its last character is complete on the wire,
    // as a receiver would have them: the last byte arrives when the answer ends.
    constexpr std::size_t kChunk = 8;
    for (std::size_t i = 0; i < answer.size(); i += kChunk) {
        const std::size_t n = std::min(kChunk, answer.size() - i);
        // Each chunk is written when its last character would be complete. At 8N1 and 19200 baud,
        // a 20-byte answer goes out as 8, 8 and 4 bytes at start + 4.17, 8.33 and 10.42 ms.
        sleepUntil(start + static_cast<double>(i + n) * ct);
        std::size_t done = 0;
        // A partial write continues where it stopped. EAGAIN, EINTR or a zero-byte write retries
        // after 200 µs. Any other error abandons the rest of the answer, which is then neither
        // logged nor counted.
        while (done < n) {
            ssize_t w = ::write(m_fd, answer.data() + i + done, n - done);
            if (w > 0)
                done += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR)
                return;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const double end = start + static_cast<double>(answer.size()) * ct;
    // process() measures the timing of any request received during this answer from this point.
    m_lineFreeAt = end + m_timing.silentInterval();
    log("TX", answer.data(), answer.size());
    ++m_answered;
}

// Takes complete frames from the front of the buffer one by one and answers each before looking at
// the next; a partial frame stays for the next call. With silence set, which run() passes after a
// quiet gap, whatever is left is logged as DROP and discarded.
void SlaveServer::process(Bytes& buffer, double firstByteAt, bool silence)
{
    const double ct = m_timing.charTime();
    for (;;) {
        if (buffer.empty())
            return;
        if (m_z) {
            // Resynchronise on the next 0x5A; a length no frame can have is noise.
            auto z = std::find(buffer.begin(), buffer.end(), 0x5A);
            // Bytes before the first 0x5A are thrown away; with no 0x5A at all, the buffer
            // empties.
            buffer.erase(buffer.begin(), z);
            if (buffer.size() < 3)
                break;
            // Bytes 1 and 2 are a little-endian length that counts what follows the 3-byte header:
            // 0x5A 0x14 0x00 gives a total of 23, the smallest accepted.
            const std::size_t total = 3u + (buffer[1] | (buffer[2] << 8));
            if (total > static_cast<std::size_t>(kMaxZFrame) || total < 23) {
                // Only the 0x5A is dropped, so the search resumes at the next 0x5A, which may lie
                // inside the rejected bytes.
                buffer.erase(buffer.begin());
                continue;
            }
            if (buffer.size() < total)
                break;
            Bytes frame(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
            log("RX", frame.data(), frame.size());
            // The request's wire end is estimated as firstByteAt, or m_lineFreeAt if that is
            // later, plus one character time per frame byte.
            send(m_line.handleZ(frame), std::max(firstByteAt, m_lineFreeAt) + static_cast<double>(total) * ct);
            continue;
        }
        const std::size_t length = requestLength(buffer);
        // A length of 0 means fewer than two bytes, or a function 16 request whose count byte has
        // not arrived yet.
        if (length == 0 || buffer.size() < length)
            break;
        Bytes frame(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        if (!modbus::crcMatches(frame))
            break; // not a frame start: wait for the silent interval and drop it all
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        log("RX", frame.data(), frame.size());
        send(m_line.handle(frame), std::max(firstByteAt, m_lineFreeAt) + static_cast<double>(length) * ct);
    }
    if (silence && !buffer.empty()) {
        log("DROP", buffer.data(), buffer.size());
        buffer.clear();
    }
}

void SlaveServer::run()
{
    Bytes buffer;
    double firstByteAt = 0;
    // The gap rounds the silent interval up to whole milliseconds, with a floor of 2: 1.82 ms at
    // 19200 baud becomes 2 ms, and 3.65 ms at 9600 baud becomes 4 ms.
    const int gapMs = std::max(2, static_cast<int>(m_timing.silentInterval() * 1000 + 0.999));
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // With bytes pending, the wait is one gap, so a timeout means the line fell silent in the
        // middle of a buffer. With nothing pending, it waits 100 ms so that tick() still runs
        // regularly.
        int rc = ::poll(fds, 2, buffer.empty() ? 100 : gapMs);
        if (rc < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
        // tick() runs on every pass that did not end the loop, whether it was woken by data, a
        // timeout or a hangup.
        m_line.tick();
        if (rc <= 0) {
            // A timeout, or a poll interrupted by a signal, counts as the silent interval: any
            // frames that are complete are answered and the remainder is dropped.
            process(buffer, firstByteAt, true);
            continue;
        }
        if (fds[0].revents & POLLIN) {
            std::uint8_t chunk[512];
            ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0) {
                // firstByteAt is taken only when the buffer was empty, so it marks the arrival of
                // the oldest byte still held.
                if (buffer.empty())
                    firstByteAt = monotonicSeconds();
                buffer.insert(buffer.end(), chunk, chunk + n);
                // Past 4096 bytes only the newest 512 are kept, so a stream with no frame the
                // parser can take cannot grow the buffer without bound.
                if (buffer.size() > 4096)
                    buffer.erase(buffer.begin(), buffer.end() - 512);
                process(buffer, firstByteAt, false);
                if (buffer.empty())
                    firstByteAt = 0;
                continue;
            }
        }
        // A client that closed its connection is gone for good; the next one is accepted anew.
        if (m_connection && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        // A pseudo-terminal with no process on the other end keeps reporting POLLHUP, which makes
        // poll return at once. The 50 ms sleep stops the loop from spinning, and partial bytes
        // from the client that left are discarded.
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody holds the other end right now; wait for the next opener.
            buffer.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

} // namespace vok::sim
