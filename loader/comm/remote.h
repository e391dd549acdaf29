#pragma once
// Remote lines: a serial device server's TCP port, carrying the RTU frames as plain bytes
// ("tcp://HOST:PORT") or inside telnet with the COM-PORT-OPTION that lets us set the remote
// port's line settings ("rfc2217://HOST:PORT").

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vok {

struct RemoteAddress {
    enum class Scheme { Tcp, Rfc2217 };
    Scheme scheme = Scheme::Tcp;
    std::string host;
    int port = 0;
};

// Whether a port name is a remote address (it has one of the two schemes), well formed or not.
bool isRemoteAddress(std::string_view name);
// The parts of a remote address; nothing, with what is wrong in `error`, when it is malformed.
std::optional<RemoteAddress> parseRemoteAddress(std::string_view name, std::string* error = nullptr);

// A connected, non-blocking TCP socket to host:port within `timeoutMs`; -1 with the reason
// ("host not found", "connection refused", "no connection within 3 s") in `error`.
int connectTcp(const std::string& host, int port, int timeoutMs, std::string* error);

namespace telnet {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// COM-PORT-OPTION commands as the client sends them; the server answers with the code + 100.
inline constexpr std::uint8_t kSetBaud = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5;
inline constexpr std::uint8_t kDtrOn = 8, kDtrOff = 9;
} // namespace telnet

// The telnet layer of an RFC 2217 connection: splits what arrives into data bytes, answers
// the server's option requests, and keeps the server's answers to the port settings.
class TelnetCodec {
public:
    // Our opening requests: binary both ways and the COM-PORT-OPTION.
    std::vector<std::uint8_t> opening();
    // Feeds received bytes: the data bytes go to `data`, answers that negotiation needs to
    // `reply` (to be sent as they are).
    void input(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& reply);
    // Data with every IAC doubled, appended to `out`.
    static void escape(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out);
    // A COM-PORT-OPTION subnegotiation with its value escaped.
    static std::vector<std::uint8_t> comPortCommand(std::uint8_t command, const std::vector<std::uint8_t>& value);

    // The server's latest answer per answer code (101 baud, 102 data size ...).
    const std::map<int, std::vector<std::uint8_t>>& comPortAnswers() const { return m_answers; }
    void clearAnswers() { m_answers.clear(); }
    bool comPortAccepted() const { return m_comPortAccepted; }
    bool comPortRefused() const { return m_comPortRefused; }

private:
    void option(std::uint8_t verb, std::uint8_t opt, std::vector<std::uint8_t>& reply);

    enum class State { Data, Iac, Option, Sub, SubIac };
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::vector<std::uint8_t> m_sub;
    // Options we said WILL (m_will) or DO (m_do) for and the server did not refuse.
    std::array<bool, 256> m_will{};
    std::array<bool, 256> m_do{};
    bool m_comPortAccepted = false;
    bool m_comPortRefused = false;
    std::map<int, std::vector<std::uint8_t>> m_answers;
};

} // namespace vok
