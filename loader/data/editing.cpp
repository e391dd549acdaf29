/*
 * Turns typed text into register words and writes them through an Editor. Free functions parse the
 * text (convert, readReal), check its form (formProblem) and size (fitsWord), and build prompts
 * and code-list sizes from a ValueFormatter. commitValue and commitCode refuse bad input and then
 * call write, which may show confirmConsequences a preview from previewDependentUpdate before
 * storing the word and marking it edited. After a successful write, the command follow-up and
 * dependentUpdate either read the channel back from the module when online or recalculate it in
 * the store when offline, and optional callbacks report refusals, failures and undo points.
 */
#include "editing.h"

#include "addedtexts.h"
#include "dependent.h"
#include "modbus.h"
#include "settings.h"
#include "store.h"
#include "texttable.h"
#include "workers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>

namespace edit {

namespace {

double pow10(int n)
{
    return std::pow(10.0, n);
}

// Real times a power of ten, truncated toward zero; a hair toward the sign keeps a typed
// 0.29 with two decimals at 29 rather than 28.
std::int64_t scaled(double value, int decimals)
{
    // Example: 0.29 with two decimals is 28.999999999999996, which becomes 29 after the nudge.
    // Infinity maps to the int64 ends and NaN to INT64_MIN, and finite values are held within
    // ±9e18 so the cast stays in range.
    double v = value * pow10(decimals);
    v = std::trunc(v + (v >= 0 ? 1e-7 : -1e-7));
    if (!std::isfinite(v))
        return v > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<std::int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

// Reads a non-negative whole number after leading blanks and an optional '+'. Blank text reads 0,
// and a leading '-' reads -1, which fitsWord refuses for these unsigned types; base 16 skips a
// lowercase "0x". from_chars stops at the first non-digit, so "12ab" reads 12. Text without digits
// leaves v at 0, and overflow gives INT64_MAX.
std::int64_t readUnsigned(std::string_view text, int base)
{
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return 0;
    if (text[i] == '+')
        ++i;
    else if (text[i] == '-')
        return -1; // never a word
    if (base == 16 && text.substr(i, 2) == "0x")
        i += 2;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v, base);
    (void)end;
    if (ec == std::errc::result_out_of_range)
        return INT64_MAX;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
}

// fitsWord uses this to choose -32768..32767 over 0..65535 for these data types.
bool isSignedType(int dataType)
{
    return dataType == 0 || dataType == 1 || dataType == 7 || dataType == 8 || dataType == 10;
}

// A real with a fixed number of decimals, as "%.nf" prints it.
std::string realText(double v, int decimals)
{
    char buf[64];
    // Decimals are clamped to 0-9; adding 0.0 turns a negative zero into a positive zero, so it
    // prints without a minus sign.
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 9), v + 0.0);
    return buf;
}

} // namespace

// channelIndexOf selects which of the definition's per-channel registers applies.
std::uint16_t registerOf(const vok::ParameterDefinition& d, int channel)
{
    return d.registers[static_cast<std::size_t>(channelIndexOf(channel))];
}

// Returns text number 115 for a refused register and 0 otherwise. Refused are any register in
// 30001-39999, and the channel's range registers while its input type, read as signed, is at most
// 20; input type 5 refuses the range, while 21 allows it.
int refusal(const vok::DataStore& store, const vok::SpecialRegisters& sp, int channel, const vok::ParameterDefinition& d)
{
    const int reg = registerOf(d, channel);
    if (reg >= 30001 && reg <= 39999)
        return 115;
    const int c = channelIndexOf(channel);
    if ((sp.row(vok::SpecialRole::RangeLower).found && reg == sp.reg(vok::SpecialRole::RangeLower, c))
        || (sp.row(vok::SpecialRole::RangeUpper).found && reg == sp.reg(vok::SpecialRole::RangeUpper, c))) {
        std::uint16_t inputType = 0;
        store.getStoredValue(stationOf(channel), sp.reg(vok::SpecialRole::InputType, c), inputType);
        // A fixed range belongs to input types up to 20; the module sets it itself.
        if (static_cast<std::int16_t>(inputType) <= 20)
            return 115;
    }
    return 0;
}

// These alarm values are entered with the definition's decimals instead of the channel's, checked
// as signed words and given the plain-number form check.
bool percentMode(const vok::ValueFormatter& formatter, int channel, const vok::ParameterDefinition& d)
{
    return d.dataType == 8 && formatter.alarmOf(channel, d).pair().lower == -30;
}

// from_chars does not take a '+', so the sign is read here first. Blank or unparsable text reads
// 0, and an out-of-range result becomes infinity with the sign, which scaled then turns into an
// int64 end.
double readReal(std::string_view text)
{
    std::size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos)
        return 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    (void)end;
    if (ec == std::errc::invalid_argument)
        return 0;
    if (ec == std::errc::result_out_of_range)
        v = std::numeric_limits<double>::infinity();
    return negative ? -v : v;
}

// Returns the raw value to write, or nullopt for data type 2; fitsWord and isValueAllowed decide
// later whether it is accepted. Reals are scaled by decimals for type 0 and percent values, and by
// channelDecimals for types 1, 7, 8 and 10, so "12.5" with one decimal gives 125. Unknown types
// give 0.
std::optional<std::int64_t> convert(std::string_view text, int dataType, int decimals, int channelDecimals, bool percent)
{
    if (percent)
        return scaled(readReal(text), decimals);
    switch (dataType) {
    case 0: return scaled(readReal(text), decimals);
    case 1:
    case 7:
    case 8:
    case 10: return scaled(readReal(text), channelDecimals);
    case 3: return readUnsigned(text, 10);
    case 4: return readUnsigned(text, 16);
    case 5: {
        // Hours and minutes: "7:05" and "07:05" are 705; minutes above 59 are no time.
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            return -1;
        // "12:30" gives 1230. "7:5" reads as 705 here, since the stricter form check is
        // formProblem's.
        const std::int64_t hours = readUnsigned(text.substr(0, colon), 10);
        const std::int64_t minutes = readUnsigned(text.substr(colon + 1), 10);
        if (hours < 0 || minutes < 0 || minutes > 59 || hours > 655)
            return -1;
        return hours * 100 + minutes;
    }
    // Compares the text exactly, without trimming, to four-character patterns written most
    // significant bit first: "0101" is 5. Text that matches no pattern gives 16, one past the
    // largest pattern.
    case 6: {
        for (int i = 0; i < 16; ++i) {
            std::string pattern;
            for (int b = 3; b >= 0; --b)
                pattern.push_back((i >> b) & 1 ? '1' : '0');
            if (text == pattern)
                return i;
        }
        return 16;
    }
    case 2: return std::nullopt;
    default: return 0;
    }
}

// Returns an empty string when the text has an acceptable form, otherwise a message that quotes
// the text as typed. Checks run on the text with its outer blanks removed, and a percent value is
// checked as a plain number whatever its data type.
std::string formProblem(std::string_view text, int dataType, bool percent)
{
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    const std::string_view t = first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
    const std::string quoted = "\"" + std::string(text) + "\"";
    auto all = [&](std::string_view s, auto&& ok) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) { return ok(static_cast<unsigned char>(c)); });
    };
    auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    const int type = percent ? 0 : dataType;
    switch (type) {
    case 2:
        return {};
    case 3:
        if (all(t, digit))
            return {};
        return vok::say(added::NotWholeNumber, {quoted});
    case 4:
        if (all(t, [](unsigned char c) { return std::isxdigit(c) != 0; }))
            return {};
        return vok::say(added::NotHexValue, {quoted});
    // Accepts one or two hour digits, a colon and exactly two minute digits whose first is 0-5:
    // "7:05" and "23:59" pass, "7:5" and "7:60" fail.
    case 5: {
        const std::size_t colon = t.find(':');
        if (colon != std::string_view::npos && colon >= 1 && colon <= 2 && all(t.substr(0, colon), digit)
            && t.size() == colon + 3 && all(t.substr(colon + 1), digit) && t[colon + 1] < '6')
            return {};
        return vok::say(added::NotATime, {quoted});
    }
    case 6:
        if (t.size() == 4 && all(t, [](unsigned char c) { return c == '0' || c == '1'; }))
            return {};
        return vok::say(added::NotBitPattern, {quoted});
    // Accepts an optional sign, then digits with at most one point, but not a lone point: "+.5"
    // and "12." pass, "1.2.3" fails, and a comma, as in "1,5", gets its own message.
    default: {
        std::string_view n = t;
        if (!n.empty() && (n[0] == '+' || n[0] == '-'))
            n.remove_prefix(1);
        const std::size_t point = n.find('.');
        const bool ok = !n.empty() && n != "." && n.find('.', point == std::string_view::npos ? n.size() : point + 1) == std::string_view::npos
            && std::all_of(n.begin(), n.end(), [&](char c) { return c == '.' || digit(static_cast<unsigned char>(c)); });
        if (ok)
            return {};
        if (n.find(',') != std::string_view::npos)
            return vok::say(added::CommaForPoint, {quoted});
        return vok::say(added::NotANumber, {quoted});
    }
    }
}

// commitValue casts the accepted value to the word, so a signed -1 is written as 65535.
bool fitsWord(std::int64_t value, int dataType, bool percent)
{
    if (percent || isSignedType(dataType))
        return value >= -32768 && value <= 32767;
    return value >= 0 && value <= 65535;
}

std::string channelUnitName(const vok::ValueFormatter& formatter, const vok::SpecialRegisters& sp, int channel)
{
    // Falls back to unit name 0 when the unit setting is outside 0-3 or could not be read.
    const int unit = formatter.settingOf(channel, vok::SpecialRole::Unit);
    if (unit < 0 || unit > 3 || formatter.settingFailed(channel, vok::SpecialRole::Unit))
        return sp.unitNames[0];
    return sp.unitNames[static_cast<std::size_t>(unit)];
}

// Builds the "lower to upper unit" hint for an entry, with text 112 as the word between the
// bounds.
std::string rangePrompt(const vok::ValueFormatter& formatter, const vok::SpecialRegisters& sp, const vok::TextTable& texts,
                        int channel, const vok::ParameterDefinition& d)
{
    const std::string& to = texts.text(112);
    const vok::ValueLimits lim = formatter.valueLimits(channel, d);
    auto shown = [&](std::int32_t v) { return formatter.formatValue(channel, static_cast<std::uint16_t>(v), d); };
    switch (d.dataType) {
    case 1:
        return shown(lim.lower) + to + shown(lim.upper) + " " + channelUnitName(formatter, sp, channel);
    case 7: {
        // Percentages of the span as reals, cut to the channel's decimals: "%s %s %s".
        const int p = formatter.channelDecimals(channel, d.decimals);
        const double span = formatter.channelSpan(channel);
        auto real = [&](double v) {
            const double r = v / pow10(d.decimals) / 100.0 * span / pow10(p);
            return static_cast<double>(scaled(r, p)) / pow10(p);
        };
        return realText(real(d.minimum), p) + " " + to + " " + realText(real(d.maximum), p) + " "
            + channelUnitName(formatter, sp, channel);
    }
    case 8: {
        if (percentMode(formatter, channel, d)) {
            // "%s %s %s %s": the pair in percent, then a percent sign.
            const vok::AlarmPair pair = formatter.alarmOf(channel, d).pair();
            // The pair's bounds are shown with the definition's own decimals.
            return realText(pair.lower / pow10(d.decimals), d.decimals) + " " + to + " "
                + realText(pair.upper / pow10(d.decimals), d.decimals) + " %";
        }
        // Other alarm values show the formatter's limits with the channel's decimals.
        const int n = formatter.channelDecimals(channel, d.decimals);
        return vok::formatReal(lim.lower / pow10(n), n) + to + vok::formatReal(lim.upper / pow10(n), n) + " "
            + channelUnitName(formatter, sp, channel);
    }
    default:
        return shown(lim.lower) + to + shown(lim.upper) + " " + d.unitText;
    }
}

// Number of entries a code list offers. For the decimal-point parameter named by decimalPointKey,
// a fixed range gives its largest decimal point plus one, for example 2 for a maximum of 1; dp 0
// is passed only to learn that maximum. Otherwise the count is maximum - minimum + 1, held within
// 0 and choiceCount().
int codeEntryCount(const vok::ValueFormatter& formatter, const vok::SpecialRegisters& sp, const vok::ParameterDefinition& d,
                   int channel, const std::string& decimalPointKey)
{
    if (!decimalPointKey.empty() && d.key == decimalPointKey) {
        vok::FixedRange range{};
        const int inputType = formatter.settingOf(channel, vok::SpecialRole::InputType);
        const int unit = formatter.settingOf(channel, vok::SpecialRole::Unit);
        if (vok::fixedRange(inputType, unit, 0, range))
            return range.maxDecimals + 1;
        // No fixed range (input types above 20, other units): the definition's own limits.
    }
    (void)sp;
    const long long n = vok::saturateInt64(d.maximum) - vok::saturateInt64(d.minimum) + 1;
    return static_cast<int>(std::clamp<long long>(n, 0, d.choiceCount()));
}

// A current value above the maximum preselects entry 0; one within the maximum but past the list's
// end gives -1, so no entry is preselected.
int codePreselection(const vok::ParameterDefinition& d, std::uint16_t current, int entries)
{
    if (current > d.maximum)
        return 0;
    // A value the list does not show is not preselected: OK then changes nothing.
    return current < entries ? current : -1;
}

// Only references are kept, so the store, tables, workers and settings must outlive the editor.
Editor::Editor(vok::DataStore& store, vok::DefinitionTables& tables, vok::Workers& workers, const vok::CommSettings& settings)
    : m_store(store), m_tables(tables), m_workers(workers), m_settings(settings)
{
}

// Builds a fresh formatter on each call, so it always reads the store as it is now.
vok::ValueFormatter Editor::formatter() const
{
    return vok::ValueFormatter(m_store, m_tables.specials());
}

// Lists, by readable name, what the preview says other registers would become if this register
// took raw. Before and after values are formatted over the real and the scratch store, so each
// side uses its own range and decimals.
std::vector<Editor::Consequence> Editor::consequences(int channel, const vok::ParameterDefinition& d, std::uint16_t raw)
{
    std::vector<Consequence> out;
    const int station = stationOf(channel);
    const int reg = registerOf(d, channel);
    vok::DataStore scratch;
    const auto changes = vok::previewDependentUpdate(m_store, m_tables.specials(), m_tables.maps(), station,
                                                     channelIndexOf(channel), reg, raw, scratch);
    if (changes.empty())
        return out;
    const auto owners = m_tables.registerOwners(true);
    const vok::ValueFormatter before(m_store, m_tables.specials());
    const vok::ValueFormatter after(scratch, m_tables.specials());
    for (const vok::DependentChange& c : changes) {
        Consequence q;
        if (auto it = owners.find(c.reg); it != owners.end()) {
            // Owners give a channel 0-3 within the station, and this turns it into the formatter's
            // channel number: station 2, channel 1 gives 5.
            const int ch = 4 * (station - 1) + it->second.channel;
            q.name = it->second.definition.moduleWide
                ? it->second.definition.name
                : vok::say(added::NameOnChannel, {it->second.definition.name, std::to_string(it->second.channel + 1)});
            q.before = before.formatValue(ch, c.before, it->second.definition);
            q.after = after.formatValue(ch, c.after, it->second.definition);
        } else {
            q.name = vok::say(added::RegisterNumber, {std::to_string(c.reg)});
            q.before = std::to_string(static_cast<std::int16_t>(c.before));
            q.after = std::to_string(static_cast<std::int16_t>(c.after));
        }
        out.push_back(std::move(q));
    }
    return out;
}

// Returns Refused when the confirmation callback declines, Failed when the store does not take the
// value, and Accepted otherwise. Confirmation is asked only for a real change and only when the
// callback is set; offline, beforeOfflineChange receives the zero-based station before the store
// changes.
Editor::Result Editor::write(int channel, const vok::ParameterDefinition& d, std::uint16_t current, std::uint16_t raw)
{
    const int station = stationOf(channel);
    const int reg = registerOf(d, channel);
    const bool online = m_settings.online != 0;
    // A change that rescales or resets other values says which before it happens.
    if (raw != current && confirmConsequences) {
        if (const auto list = consequences(channel, d, raw); !list.empty() && !confirmConsequences(channel, d, list))
            return Result::Refused;
    }
    if (!online && beforeOfflineChange)
        beforeOfflineChange(station - 1);
    // Codes -1 and kCommOpenFailed are not reported again here; any other nonzero code is passed
    // on with text 121.
    const int rc = m_store.setValue(station, reg, raw);
    if (rc != 0) {
        // setValue said text 115 itself; a port that did not open said text 100.
        if (rc != -1 && rc != vok::kCommOpenFailed && onWriteFailed)
            onWriteFailed(121, rc);
        return Result::Failed;
    }
    // Writing back the same value is not marked as an edit.
    if (raw != current)
        m_store.markEdited(station - 1, reg);
    if (onChanged)
        onChanged();
    return Result::Accepted;
}

// Refuses with text 116, before anything is written, an unreadable time (-1) in the view, a value
// that does not fit its word, or a value the formatter disallows. Online, an unchanged value is
// accepted without a write; offline it is still written.
Editor::Result Editor::commitValue(int channel, const vok::ParameterDefinition& d, std::uint16_t current, std::int64_t value,
                                   Mode mode)
{
    const vok::ValueFormatter f = formatter();
    const bool percent = percentMode(f, channel, d);
    // A time that is no time is refused at once; every value must fit the word it goes to.
    const bool refusedTime = mode == Mode::View && d.dataType == 5 && !percent && value == -1;
    if (refusedTime || !fitsWord(value, d.dataType, percent) || !f.isValueAllowed(channel, static_cast<std::uint16_t>(value), d)) {
        if (onRefused)
            onRefused(116);
        return Result::Refused;
    }
    const auto raw = static_cast<std::uint16_t>(value);
    if (m_settings.online && raw == current)
        return Result::Accepted;
    const Result r = write(channel, d, current, raw);
    if (r != Result::Accepted)
        return r;
    const int reg = registerOf(d, channel);
    const bool changed = raw != current;
    // In the view, a changed value is recalculated first, and dependentUpdate can run a second
    // time once a command monitor has started; the detail screen runs it at most once.
    if (mode == Mode::View) {
        if (changed)
            dependentUpdate(channel, reg, current);
        if (commandFollowUp(channel, reg, raw))
            dependentUpdate(channel, reg, current);
    } else {
        // The detail screen follows the command first; a changed range, decimal point, unit,
        // input type or alarm type is brought into line as in the view, or the next download
        // would write the stale values back.
        const bool followed = commandFollowUp(channel, reg, raw);
        if (followed || changed)
            dependentUpdate(channel, reg, current);
    }
    // Offline, the change is handed on together with the undo label for a value input.
    if (!m_settings.online && afterOfflineChange)
        afterOfflineChange(stationOf(channel) - 1, vok::say(added::UndoValueInput));
    return Result::Accepted;
}

// A code found in the channel's value list is refused, with text 116 in the view and 128 on the
// detail screen, while an absent list lets every code through. Unlike commitValue, the follow-up
// and dependentUpdate run even when the code did not change.
Editor::Result Editor::commitCode(int channel, const vok::ParameterDefinition& d, std::uint16_t current, int code, Mode mode)
{
    const auto& list = d.valueLists[static_cast<std::size_t>(channelIndexOf(channel))];
    if (list && std::find(list->begin(), list->end(), code) != list->end()) {
        if (onRefused)
            onRefused(mode == Mode::View ? 116 : 128);
        return Result::Refused;
    }
    const auto raw = static_cast<std::uint16_t>(code);
    if (m_settings.online && raw == current)
        return Result::Accepted;
    const Result r = write(channel, d, current, raw);
    if (r != Result::Accepted)
        return r;
    const int reg = registerOf(d, channel);
    commandFollowUp(channel, reg, raw);
    dependentUpdate(channel, reg, current);
    if (!m_settings.online && afterOfflineChange)
        afterOfflineChange(stationOf(channel) - 1, vok::say(added::UndoCodeInput));
    return Result::Accepted;
}

// Returns false, with no refresh, when reg defines nothing for the channel; otherwise it refreshes
// the tree and returns true. Online, row -1 asks for the channel to be read back; offline, event
// stations are left as they are.
bool Editor::dependentUpdate(int channel, int reg, std::uint16_t oldValue)
{
    const vok::SpecialRegisters& sp = m_tables.specials();
    const int station = stationOf(channel);
    const int c = channelIndexOf(channel);
    if (vok::dependencyKind(sp, c, reg) == vok::DependencyKind::None)
        return false;
    if (m_settings.online) {
        // The module recalculates the channel itself; read it back.
        if (openCommunication)
            openCommunication(station, c, -1);
    } else if (station <= vok::kControlStations) {
        // Offline, the rules are those of a control module; an event module's own
        // recalculation is only ever read back from it.
        vok::applyDependentUpdate(m_store, sp, m_tables.maps(), station, c, reg, oldValue, true);
    }
    if (refreshTree)
        refreshTree();
    return true;
}

// Runs only online and for a nonzero value: it starts a command monitor on the register and opens
// communication on the row returned, and returns false when that row is negative.
bool Editor::commandFollowUp(int channel, int reg, std::uint16_t value)
{
    if (!m_settings.online || value == 0)
        return false;
    const int station = stationOf(channel);
    const int row = m_workers.startCommandMonitor(station, channelIndexOf(channel), reg, true);
    if (row < 0)
        return false;
    if (openCommunication)
        openCommunication(station, channelIndexOf(channel), row);
    return true;
}

} // namespace edit
