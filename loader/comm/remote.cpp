/*
 * Turns a remote port name into its scheme, host and port, opens a TCP connection to that host and
 * port within one deadline, and runs the telnet layer of an RFC 2217 line. The address parser and
 * the connector do not depend on each other; a caller passes the parsed host and port to
 * connectTcp. TelnetCodec keeps its parse state between input calls, so a command split across two
 * reads is resumed where the last read stopped. Replies that negotiation needs are only appended
 * to the caller's buffer; sending them is left to the caller.
 */
#include "remote.h"

#include "addedtexts.h"
#include "texttable.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vok {

namespace {

constexpr std::string_view kTcpScheme = "tcp://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";

} // namespace

bool isRemoteAddress(std::string_view name)
{
    return name.starts_with(kTcpScheme) || name.starts_with(kRfc2217Scheme);
}

std::optional<RemoteAddress> parseRemoteAddress(std::string_view name, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<RemoteAddress> {
        if (error)
            *error = say(added::RemoteFormWrong, {std::string(name), why});
        return std::nullopt;
    };
    RemoteAddress a;
    std::string_view rest;
    if (name.starts_with(kTcpScheme)) {
        rest = name.substr(kTcpScheme.size());
    } else if (name.starts_with(kRfc2217Scheme)) {
        a.scheme = RemoteAddress::Scheme::Rfc2217;
        rest = name.substr(kRfc2217Scheme.size());
    } else {
        return fail(say(added::RemoteNoScheme));
    }
    std::string_view portText;
    if (rest.starts_with('[')) {
        // An IPv6 address stands in brackets, so that its colons are not taken for the port's.
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return fail(say(added::RemoteNoBracket));
        a.host = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
        if (!rest.starts_with(':'))
            return fail(say(added::RemoteNoPort));
        portText = rest.substr(1);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return fail(say(rest.empty() ? added::RemoteNoHost : added::RemoteNoPort));
        a.host = std::string(rest.substr(0, colon));
        if (a.host.find(':') != std::string::npos)
            return fail(say(added::RemoteIpv6Brackets));
        portText = rest.substr(colon + 1);
    }
    if (a.host.empty())
        return fail(say(added::RemoteNoHost));
    // Five digits at most keeps the running value below 100000, so it cannot overflow; "0" and
    // "70000" then fail the range check below.
    if (portText.empty() || portText.size() > 5)
        return fail(say(portText.empty() ? added::RemoteNoPortNumber : added::RemotePortRange));
    for (char c : portText) {
        if (c < '0' || c > '9')
            return fail(say(added::RemotePortRange));
        a.port = a.port * 10 + (c - '0');
    }
    if (a.port < 1 || a.port > 65535)
        return fail(say(added::RemotePortRange));
    return a;
}

// Tries each resolved address in turn and stops at the first that connects. `why` keeps the reason
// from the last address that failed.
int connectTcp(const std::string& host, int port, int timeoutMs, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return -1;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        return fail(rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL ? say(added::HostNotFound)
                                                                         : say(added::HostNotFound) + " (" + ::gai_strerror(rc) + ")");
    // One deadline covers all addresses, so a later address only gets the time that earlier ones
    // left over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string why = say(added::NoConnectionWithin, {std::to_string(timeoutMs / 1000)});
    int fd = -1;
    for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
        int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            why = std::strerror(errno);
            continue;
        }
        int err = 0;
        if (::connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            // The socket is non-blocking, so the connect completes in the background. Waiting for
            // it to become writable, then reading SO_ERROR, gives its outcome. A poll that ends at
            // the deadline counts as a timeout. `left` is clamped at zero, so a spent deadline
            // polls once without waiting.
            if (err == EINPROGRESS) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                pollfd p{s, POLLOUT, 0};
                int n;
                do {
                    n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
                } while (n < 0 && errno == EINTR);
                if (n <= 0) {
                    err = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof err;
                    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
                }
            }
        }
        if (err == 0) {
            fd = s;
            break;
        }
        ::close(s);
        why = err == ECONNREFUSED ? say(added::ConnectionRefused)
            : err == ETIMEDOUT    ? say(added::NoConnectionWithin, {std::to_string(timeoutMs / 1000)})
                                  : std::string(std::strerror(err));
    }
    ::freeaddrinfo(found);
    // The returned socket stays non-blocking, as it was created.
    if (fd < 0)
        return fail(why);
    // Frames are short and wait for their answer: send each at once.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The flags are set before the server answers. option() only replies when a flag changes, so the
// server's DO BINARY, WILL BINARY and DO COM-PORT confirmations draw no second reply and the
// negotiation does not loop.
std::vector<std::uint8_t> TelnetCodec::opening()
{
    using namespace telnet;
    m_will[kBinary] = m_do[kBinary] = m_will[kComPort] = true;
    return {kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kComPort};
}

// A 255 data byte would otherwise be read as the start of a command. Example: {1, 255, 2} becomes
// {1, 255, 255, 2}.
void TelnetCodec::escape(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out)
{
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(in[i]);
        if (in[i] == telnet::kIac)
            out.push_back(telnet::kIac);
    }
}

// For example, kSetBaud with four value bytes becomes IAC SB 44 1, the escaped value, then IAC SE.
std::vector<std::uint8_t> TelnetCodec::comPortCommand(std::uint8_t command, const std::vector<std::uint8_t>& value)
{
    using namespace telnet;
    std::vector<std::uint8_t> out{kIac, kSb, kComPort, command};
    escape(value.data(), value.size(), out);
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

void TelnetCodec::option(std::uint8_t verb, std::uint8_t opt, std::vector<std::uint8_t>& reply)
{
    using namespace telnet;
    // What we take part in: binary both ways, no go-ahead, and the port option on our side.
    const bool weWill = opt == kBinary || opt == kSuppressGoAhead || opt == kComPort;
    const bool theyMay = opt == kBinary || opt == kSuppressGoAhead;
    // Inside this method the lambda hides the translation function of the same name.
    auto say = [&](std::uint8_t v) {
        reply.insert(reply.end(), {kIac, v, opt});
    };
    // Each verb replies only when the matching flag changes, or with a refusal for an option
    // outside the sets above. Repeated requests therefore get no repeated answer.
    switch (verb) {
    case kDo:
        if (opt == kComPort)
            m_comPortAccepted = true;
        if (!weWill)
            say(kWont);
        else if (!m_will[opt]) {
            m_will[opt] = true;
            say(kWill);
        }
        break;
    case kDont:
        // The accepted and refused flags are never cleared, so a server that first accepts and
        // later refuses leaves both set.
        if (opt == kComPort)
            m_comPortRefused = true;
        if (m_will[opt]) {
            m_will[opt] = false;
            say(kWont);
        }
        break;
    case kWill:
        if (!theyMay)
            say(kDont);
        else if (!m_do[opt]) {
            m_do[opt] = true;
            say(kDo);
        }
        break;
    case kWont:
        if (m_do[opt]) {
            m_do[opt] = false;
            say(kDont);
        }
        break;
    default:
        break;
    }
}

// Runs a byte-wise state machine whose state survives the call. Example: a read ending in IAC,
// followed by a read starting with 255, yields one data byte 255.
void TelnetCodec::input(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data,
                        std::vector<std::uint8_t>& reply)
{
    using namespace telnet;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in[i];
        switch (m_state) {
        case State::Data:
            if (b == kIac)
                m_state = State::Iac;
            else
                data.push_back(b);
            break;
        case State::Iac:
            if (b == kIac) {
                data.push_back(b);
                m_state = State::Data;
            } else if (b >= kWill && b <= kDont) {
                m_verb = b;
                m_state = State::Option;
            } else if (b == kSb) {
                m_sub.clear();
                m_state = State::Sub;
            } else {
                m_state = State::Data; // NOP, go-ahead and the like carry nothing for us
            }
            break;
        case State::Option:
            option(m_verb, b, reply);
            m_state = State::Data;
            break;
        case State::Sub:
            // The subnegotiation body is capped at 64 bytes. Further bytes are dropped, but IAC SE
            // still ends it.
            if (b == kIac)
                m_state = State::SubIac;
            else if (m_sub.size() < 64)
                m_sub.push_back(b);
            break;
        case State::SubIac:
            if (b == kIac) {
                if (m_sub.size() < 64)
                    m_sub.push_back(b);
                m_state = State::Sub;
            } else if (b == kSe) {
                // Only COM-PORT subnegotiations are kept, keyed by the server's answer code.
                // Example: IAC SB 44 101 followed by four value bytes and IAC SE stores those four
                // bytes under 101, replacing any earlier answer with that code.
                if (m_sub.size() >= 2 && m_sub[0] == kComPort)
                    m_answers[m_sub[1]] = std::vector<std::uint8_t>(m_sub.begin() + 2, m_sub.end());
                m_state = State::Data;
            } else {
                m_state = State::Data; // a subnegotiation cut short: drop it
            }
            break;
        }
    }
}

} // namespace vok
