/*
 * Exports the parameters of the stations in a DataStore as CSV or JSON rows by key and name, and
 * imports such a CSV back into the store. namedValues decides per station which definition of its
 * list, cached per list type by DefinitionCache, names which register on which channel; exportRows
 * adds raw record bytes and left-over non-zero or edited registers. importCsv empties the store,
 * then applies '#' record lines first, since presence and module class decide the lists, and named
 * lines after, resolved through namedValues or findNamed. A register set twice is rejected;
 * typed-over display values come back as changes.
 */
#include "byname.h"

#include "format.h"
#include "paralist.h"
#include "textcodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace vok {

namespace {

// Lowers ASCII letters only; bytes of multi-byte UTF-8 characters pass unchanged.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// The edit distance of two texts, for the nearest names of an unknown one.
std::size_t distance(const std::string& a, const std::string& b)
{
    // Levenshtein distance kept in one row: row[j] is the distance from the first i characters of
    // a to the first j of b, and previous holds the diagonal cell; "bps" against "bsp" gives 2.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t previous = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t keep = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, previous + (a[i - 1] == b[j - 1] ? 0 : 1)});
            previous = keep;
        }
    }
    return row[b.size()];
}

std::string hex(const std::uint8_t* bytes, std::size_t n)
{
    // Two lowercase digits per byte, high nibble first: 0x3A gives "3a".
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

bool unhex(const std::string& text, std::uint8_t* bytes, std::size_t n)
{
    // The text must hold exactly two digits per byte; either case is accepted, and bytes before a
    // bad digit are already written.
    if (text.size() != 2 * n)
        return false;
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

// One line of the export: a parameter, or ("#..." keys) the rest of a station's record.
struct Row {
    int station;
    std::string channel; // "1"-"4", or empty
    // raw is the decimal register value on parameter and "#reg" lines, and hexadecimal bytes on
    // "#code" and "#reserved" lines.
    std::string key, name, value, unit, raw;
    std::string edited; // "0", "1" or empty
};

std::string csvField(const std::string& f)
{
    // Quotes only when a comma, quote or line break occurs, doubling inner quotes: a"b becomes
    // "a""b".
    if (f.find_first_of(",\"\n\r") == std::string::npos)
        return f;
    std::string out = "\"";
    for (char c : f) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool recordIsBlank(const StationRecord& r)
{
    // Compares every byte of the record, padding included, against zero.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    return std::all_of(p, p + sizeof r, [](std::uint8_t b) { return b == 0; });
}

std::vector<Row> exportRows(DefinitionTables& tables, const DataStore& store, int family, const std::vector<int>& stations)
{
    std::vector<Row> rows;
    DefinitionCache cache(tables);
    for (int station = 1; station <= kStations; ++station) {
        const int i = station - 1;
        // An empty station list means every station.
        if (!stations.empty() && std::find(stations.begin(), stations.end(), station) == stations.end())
            continue;
        const StationRecord& rec = store.record(i);
        // A station is skipped only when it is absent and its whole record is zero; an absent
        // station with data still gets its record lines.
        if (!store.stationPresent[static_cast<std::size_t>(i)] && recordIsBlank(rec))
            continue;
        rows.push_back({station, "", "#present", "", std::to_string(store.stationPresent[static_cast<std::size_t>(i)]), "", "", ""});
        std::string code;
        // Each word of the module code is shown as a character when it is printable ASCII, else
        // '?'; the raw field keeps the exact bytes so an import restores them.
        for (std::uint16_t w : rec.identification)
            code += w >= 0x20 && w < 0x7F ? static_cast<char>(w) : '?';
        rows.push_back({station, "", "#code", "", code, "",
                        hex(reinterpret_cast<const std::uint8_t*>(rec.identification), sizeof rec.identification), ""});
        std::string reserved = hex(rec.reserved1, sizeof rec.reserved1) + hex(rec.reserved2, sizeof rec.reserved2);
        rows.push_back({station, "", "#reserved", "", "", "", reserved, ""});
        if (store.incomplete(i))
            rows.push_back({station, "", "#incomplete", "", "1", "", "", ""});
        // Marks the registers exported by name, so the trailing loop does not write them again as
        // "#reg" lines.
        std::vector<std::uint8_t> covered(kLastStoredRegister - kFirstStoredRegister + 1, 0);
        if (store.stationPresent[static_cast<std::size_t>(i)]) {
            for (const NamedValue& v : namedValues(cache, store, family, station)) {
                std::uint16_t raw = 0;
                store.getStoredValue(station, v.reg, raw);
                covered[static_cast<std::size_t>(v.reg - kFirstStoredRegister)] = 1;
                const bool holding = v.reg >= kFirstHolding;
                // The channel column is filled only for kinds with more than one channel; its
                // 1-based number matches what importCsv looks up.
                rows.push_back({station, channelsOfKind(stationKind(store, family, i)) > 1 ? std::to_string(v.channel + 1) : "",
                                v.definition.key, utf8(v.definition.name), shownValue(tables, store, v),
                                unitOf(tables, store, v), std::to_string(raw),
                                holding ? (store.isEdited(i, v.reg) ? "1" : "0") : ""});
            }
        }
        for (int reg = kFirstStoredRegister; reg <= kLastStoredRegister; ++reg) {
            if (covered[static_cast<std::size_t>(reg - kFirstStoredRegister)])
                continue;
            std::uint16_t raw = 0;
            store.getStoredValue(station, reg, raw);
            const bool holding = reg >= kFirstHolding;
            const bool edited = holding && store.isEdited(i, reg);
            // Left-over registers are written only when non-zero or edited, since importCsv zeroes
            // every record before reading.
            if (raw == 0 && !edited)
                continue;
            rows.push_back({station, "", "#" + std::to_string(reg), "", "", "", std::to_string(raw),
                            holding ? (edited ? "1" : "0") : ""});
        }
    }
    return rows;
}

// The fields of one CSV line (quotes as the export writes them); false when it is malformed.
bool splitCsv(const std::string& line, std::vector<std::string>& fields)
{
    // A quote opens a field only as its first character; inside, a doubled quote is one quote and
    // a single one closes it, and text after the closing quote is appended, so "a"b gives ab. A
    // quote elsewhere or an unclosed field makes the line malformed; an empty line gives one empty
    // field.
    fields.clear();
    std::string f;
    bool quoted = false, wasQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                f += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                f += c;
            }
        } else if (c == '"' && f.empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.push_back(f);
            f.clear();
            wasQuoted = false;
        } else if (c == '"') {
            return false;
        } else {
            f += c;
        }
    }
    if (quoted)
        return false;
    fields.push_back(f);
    return true;
}

bool parseNumber(const std::string& s, long long lo, long long hi, long long& out)
{
    // Accepts plain decimal digits only, no sign or spaces; the twelve-digit cap keeps v well
    // inside long long before the range check.
    if (s.empty() || s.size() > 12)
        return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// importCsv demands this exact first non-blank line.
constexpr const char* kHeader = "station,channel,key,name,value,unit,raw,edited";

} // namespace

int stationKind(const DataStore& store, int family, int stationIndex)
{
    // Families 1 and 2 fix the kind to 6 or 7 whatever the module; otherwise the module class
    // decides, and 0 means no list covers the station.
    if (family == 1 || family == 2)
        return family == 1 ? 6 : 7;
    switch (store.modelClass(stationIndex)) {
    case kClassA:
    case kClassB: return 1;
    case kClassE: return 2;
    case kClassV: return 3;
    case kClassN: return 4;
    case kClassT: return 5;
    default: return 0;
    }
}

int channelsOfKind(int kind)
{
    // Kind 2 has one channel; every other kind, 0 included, counts four.
    return kind == 2 ? 1 : 4;
}

std::string utf8(const std::string& folderText)
{
    return decodeText(folderText).toStdString();
}

DefinitionCache::DefinitionCache(DefinitionTables& tables) : m_tables(tables) {}

const std::vector<ParameterDefinition>& DefinitionCache::of(ListType type)
{
    // The list of a type is built once on first request, then reused; empty or unknown keys are
    // left out, and an empty result is cached too.
    auto [it, fresh] = m_lists.try_emplace(static_cast<int>(type));
    if (fresh) {
        for (const std::string& key : m_tables.mainListKeys(type)) {
            ParameterDefinition d;
            if (!key.empty() && m_tables.findDefinition(type, key, d) == kTableOk)
                it->second.push_back(std::move(d));
        }
    }
    return it->second;
}

std::vector<NamedValue> namedValues(DefinitionTables& tables, const DataStore& store, int family, int station)
{
    // A cache for this call only; callers asking for many stations pass one of their own.
    DefinitionCache cache(tables);
    return namedValues(cache, store, family, station);
}

std::vector<NamedValue> namedValues(DefinitionCache& cache, const DataStore& store, int family, int station)
{
    std::vector<NamedValue> out;
    const int i = station - 1;
    // No values for a station number outside 1 to kStations or a station not present.
    if (station < 1 || station > kStations || !store.stationPresent[static_cast<std::size_t>(i)])
        return out;
    const int kind = stationKind(store, family, i);
    if (kind == 0)
        return out;
    const ListType type = paralist::listTypeOfKind(kind);
    // seen keeps each register to the first definition and channel that name it, in list order, so
    // no register appears twice.
    std::set<int> seen;
    for (const ParameterDefinition& d : cache.of(type)) {
        for (int c = 0; c < channelsOfKind(kind); ++c) {
            const int reg = d.registers[static_cast<std::size_t>(c)];
            // A parameter that does not apply to this channel of the module has no value there.
            if (reg == 0 || (store.modelClass(i) == kClassB && c >= 2 && d.channelLimit <= c) || !seen.insert(reg).second)
                continue;
            // Registers outside the stored span have no place in the store and are left out.
            if (reg < kFirstStoredRegister || reg > kLastStoredRegister)
                continue;
            out.push_back({station, c, type, d, reg});
        }
    }
    return out;
}

std::optional<NamedValue> findNamed(DefinitionTables& tables, const DataStore& store, int family, int station,
                                    int channel, const std::string& keyOrName, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<NamedValue> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (station < 1 || station > kStations)
        return fail("a station is 1 to 32");
    if (!store.stationPresent[static_cast<std::size_t>(station - 1)])
        return fail("station " + std::to_string(station) + " is not present");
    const int kind = stationKind(store, family, station - 1);
    const int channels = channelsOfKind(kind);
    if (kind == 0)
        return fail("station " + std::to_string(station) + " has a module code whose kind no list covers");
    // Channel 0 means none given and is taken as channel 1, so a single-channel station accepts 0
    // or 1.
    if (channel == 0)
        channel = 1;
    if (channel < 1 || channel > channels)
        return fail("station " + std::to_string(station) + " has "
                    + (channels == 1 ? std::string("no channels to name") : "channels 1 to " + std::to_string(channels)));
    // Keys are compared in ASCII lower case, names by Qt's case-insensitive compare of the decoded
    // text.
    const std::string want = lower(keyOrName);
    const QString wantName = QString::fromStdString(keyOrName);
    std::vector<NamedValue> all = namedValues(tables, store, family, station);
    for (const NamedValue& v : all) {
        if (v.channel != channel - 1)
            continue;
        if (lower(v.definition.key) == want
            || decodeText(v.definition.name).compare(wantName, Qt::CaseInsensitive) == 0)
            return v;
    }
    // A parameter of the station that has no register on this channel.
    for (const NamedValue& v : all) {
        if (lower(v.definition.key) == want || decodeText(v.definition.name).compare(wantName, Qt::CaseInsensitive) == 0)
            return fail(v.definition.key + " has no value on channel " + std::to_string(channel) + " of station "
                        + std::to_string(station));
    }
    // The nearest keys and names, for a typo.
    std::vector<std::pair<std::size_t, std::string>> near;
    std::set<std::string> named;
    for (const NamedValue& v : all) {
        const std::string name = utf8(v.definition.name);
        // One candidate per key, even when the key occurs on several channels.
        if (!named.insert(v.definition.key).second)
            continue;
        // The smaller of the distances to the key and to the name counts; the name is lowered only
        // in its ASCII letters.
        const std::size_t d = std::min(distance(want, lower(v.definition.key)), distance(want, lower(name)));
        near.push_back({d, v.definition.key + " (" + name + ")"});
    }
    // Pairs sort by distance, then by text, and the first three are offered.
    std::sort(near.begin(), near.end());
    std::string suggestion;
    for (std::size_t k = 0; k < near.size() && k < 3; ++k)
        suggestion += (k ? ", " : "") + near[k].second;
    return fail("station " + std::to_string(station) + " has no parameter \"" + keyOrName + "\""
                + (suggestion.empty() ? std::string() : "; the nearest: " + suggestion));
}

std::string shownValue(const DefinitionTables& tables, const DataStore& store, const NamedValue& v)
{
    // A register with a communication error shows "-", which importCsv treats as no change.
    if (store.commError(v.station - 1, v.reg))
        return "-";
    std::uint16_t raw = 0;
    store.getStoredValue(v.station, v.reg, raw);
    const ValueFormatter formatter(store, tables.specials());
    // Channels are numbered four per station across the store: station 3, channel index 1 is 4*2+1
    // = 9.
    return utf8(formatter.formatValue(4 * (v.station - 1) + v.channel, raw, v.definition));
}

std::string unitOf(const DefinitionTables& tables, const DataStore& store, const NamedValue& v)
{
    const ParameterDefinition& d = v.definition;
    // Data types 1, 7 and 8 take their unit from the channel's Unit setting: an index 0 to 3 picks
    // from unitNames, and an out-of-range or failed setting falls back to unitNames[0]. Type 2 has
    // no unit; others use the definition's unit text.
    if (d.dataType == 1 || d.dataType == 7 || d.dataType == 8) {
        const ValueFormatter formatter(store, tables.specials());
        const int channel = 4 * (v.station - 1) + v.channel;
        const int u = formatter.settingOf(channel, SpecialRole::Unit);
        const auto& names = tables.specials().unitNames;
        return utf8(u >= 0 && u <= 3 && !formatter.settingFailed(channel, SpecialRole::Unit) ? names[static_cast<std::size_t>(u)]
                                                                                             : names[0]);
    }
    return d.dataType == 2 ? std::string() : utf8(d.unitText);
}

std::string exportCsv(DefinitionTables& tables, const DataStore& store, int family, const std::vector<int>& stations)
{
    // station, channel, raw and edited are numbers, hex or empty and are written unquoted; text
    // fields go through csvField.
    std::string out = std::string(kHeader) + "\n";
    for (const Row& r : exportRows(tables, store, family, stations)) {
        out += std::to_string(r.station) + "," + r.channel + "," + csvField(r.key) + "," + csvField(r.name) + ","
            + csvField(r.value) + "," + csvField(r.unit) + "," + r.raw + "," + r.edited + "\n";
    }
    return out;
}

std::string exportJson(DefinitionTables& tables, const DataStore& store, int family, const std::vector<int>& stations)
{
    std::string out = "[\n";
    bool first = true;
    for (const Row& r : exportRows(tables, store, family, stations)) {
        // Empty channel, raw and edited become null; raw is a JSON number except on "#code" and
        // "#reserved", whose hex is a string, and edited "1" or "0" become true or false.
        out += std::string(first ? "" : ",\n") + "{\"station\":" + std::to_string(r.station)
            + ",\"channel\":" + (r.channel.empty() ? "null" : r.channel) + ",\"key\":" + jsonText(r.key)
            + ",\"name\":" + jsonText(r.name) + ",\"value\":" + jsonText(r.value) + ",\"unit\":" + jsonText(r.unit)
            + ",\"raw\":" + (r.raw.empty() ? "null" : r.key == "#code" || r.key == "#reserved" ? jsonText(r.raw) : r.raw)
            + ",\"edited\":" + (r.edited.empty() ? "null" : r.edited == "1" ? "true" : "false") + "}";
        first = false;
    }
    return out + "\n]\n";
}

bool importCsv(DefinitionTables& tables, DataStore& store, int family, const std::string& text,
               std::vector<ChangedLine>& changed, std::vector<std::string>& problems)
{
    // The store is emptied before the text is checked, so after any failure it holds only what was
    // read up to that point.
    changed.clear();
    problems.clear();
    for (int i = 0; i < kStations; ++i) {
        std::memset(&store.record(i), 0, sizeof(StationRecord));
        store.setIncomplete(i, false);
    }
    store.stationPresent.fill(0);
    store.clearCommErrors();
    if (!isValidUtf8(text)) {
        problems.push_back("the text is not UTF-8 (an export is; was it saved in another encoding?)");
        return false;
    }
    struct Parsed {
        int number;
        std::vector<std::string> f;
        int station;
    };
    std::vector<Parsed> records, params;
    std::size_t at = 0;
    int number = 0;
    bool header = false;
    std::map<std::string, int> seenLines;
    while (at < text.size()) {
        // Lines split at LF with a trailing CR removed; blank lines are skipped but still counted,
        // so line numbers in problems match an editor's.
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        auto bad = [&](const std::string& why) { problems.push_back("line " + std::to_string(number) + ": " + why); };
        if (!header) {
            header = true;
            // The first non-blank line must be exactly the header; anything else stops the import
            // at once.
            if (line != kHeader) {
                bad("not the header \"" + std::string(kHeader) + "\"");
                return false;
            }
            continue;
        }
        Parsed p{number, {}, 0};
        // A bad line is reported and skipped; reading goes on and the result is false at the end.
        if (!splitCsv(line, p.f) || p.f.size() != 8) {
            bad("not eight fields (station, channel, key, name, value, unit, raw, edited)");
            continue;
        }
        long long st = 0;
        if (!parseNumber(p.f[0], 1, kStations, st)) {
            bad("\"" + p.f[0] + "\" is no station 1-32");
            continue;
        }
        // Duplicates are keyed on the station and channel text plus the lowered key; lines whose
        // key starts with '#' then go to the records pass, others to the parameters.
        p.station = static_cast<int>(st);
        // Every line says one thing once: a second line for the same thing is a mistake.
        if (auto [it, fresh] = seenLines.emplace(p.f[0] + "," + p.f[1] + "," + lower(p.f[2]), number); !fresh) {
            bad("station " + p.f[0] + (p.f[1].empty() ? "" : " ch " + p.f[1]) + " " + p.f[2] + " again (first at line "
                + std::to_string(it->second) + ")");
            continue;
        }
        (p.f[2].rfind('#', 0) == 0 ? records : params).push_back(std::move(p));
    }
    if (!header)
        problems.push_back("the text is empty");
    // The records first: presence and module code decide which lists the parameters are in.
    std::map<std::pair<int, int>, int> registerLine;
    // A register of a station may be set by one line only, whether a "#reg" line or a named one; a
    // later line for it is reported and ignored.
    auto claim = [&](int station, int reg, int line) {
        auto [it, fresh] = registerLine.emplace(std::pair{station, reg}, line);
        if (!fresh)
            problems.push_back("line " + std::to_string(line) + ": station " + std::to_string(station) + " register "
                               + std::to_string(reg) + " again (first at line " + std::to_string(it->second) + ")");
        return fresh;
    };
    for (const Parsed& p : records) {
        const int i = p.station - 1;
        StationRecord& rec = store.record(i);
        const std::string& key = p.f[2];
        auto bad = [&](const std::string& why) { problems.push_back("line " + std::to_string(p.number) + ": " + why); };
        long long v = 0;
        if (key == "#present") {
            if (!parseNumber(p.f[4], 0, 1, v))
                bad("presence is 0 or 1");
            else
                store.stationPresent[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(v);
        } else if (key == "#code") {
            if (!unhex(p.f[6], reinterpret_cast<std::uint8_t*>(rec.identification), sizeof rec.identification))
                bad("the module code's raw field is not 52 hexadecimal digits");
        } else if (key == "#reserved") {
            std::uint8_t bytes[sizeof rec.reserved1 + sizeof rec.reserved2];
            if (!unhex(p.f[6], bytes, sizeof bytes)) {
                bad("the reserved bytes are not 84 hexadecimal digits");
            } else {
                std::memcpy(rec.reserved1, bytes, sizeof rec.reserved1);
                std::memcpy(rec.reserved2, bytes + sizeof rec.reserved1, sizeof rec.reserved2);
            }
        } else if (key == "#incomplete") {
            // Any value other than "1" clears the flag.
            store.setIncomplete(i, p.f[4] == "1");
        } else {
            // Any other '#' key is a bare register: "#40001" sets register 40001 when it lies in
            // the stored span.
            const std::string regText = key.substr(1);
            long long reg = 0, raw = 0;
            if (!parseNumber(regText, kFirstStoredRegister, kLastStoredRegister, reg)) {
                bad("\"" + key + "\" is neither a record line nor a register 30000-49999");
                continue;
            }
            if (!parseNumber(p.f[6], 0, 65535, raw)) {
                bad("the raw value is not 0-65535");
                continue;
            }
            if (!claim(p.station, static_cast<int>(reg), p.number))
                continue;
            store.setStoredValue(p.station, static_cast<int>(reg), static_cast<std::uint16_t>(raw));
            if (reg >= kFirstHolding && p.f[7] == "1")
                store.markEdited(i, static_cast<int>(reg));
        }
    }
    // Each record's own present field was zeroed with the record, so it is set from stationPresent
    // once all record lines are read.
    for (int i = 0; i < kStations; ++i)
        store.record(i).present = store.stationPresent[static_cast<std::size_t>(i)];
    // The parameters: each found by its key on its station and channel; its raw value first.
    DefinitionCache cache(tables);
    // Per station, lowered key and 1-based channel map to its NamedValue; the map is built on the
    // first line of that station, after presence and module code are set.
    std::map<int, std::map<std::pair<std::string, int>, NamedValue>> index;
    std::vector<std::pair<const Parsed*, NamedValue>> found;
    for (const Parsed& p : params) {
        long long ch = 0;
        if (!p.f[1].empty() && !parseNumber(p.f[1], 1, 4, ch)) {
            problems.push_back("line " + std::to_string(p.number) + ": \"" + p.f[1] + "\" is no channel 1-4");
            continue;
        }
        auto [stationIndex, fresh] = index.try_emplace(p.station);
        if (fresh) {
            for (const NamedValue& v : namedValues(cache, store, family, p.station))
                stationIndex->second.emplace(std::pair{lower(v.definition.key), v.channel + 1}, v);
        }
        std::optional<NamedValue> v;
        // An empty channel field looks up channel 1.
        if (auto it = stationIndex->second.find({lower(p.f[2]), ch == 0 ? 1 : static_cast<int>(ch)}); it != stationIndex->second.end())
            v = it->second;
        std::string error;
        if (!v)
            v = findNamed(tables, store, family, p.station, static_cast<int>(ch), p.f[2], &error);
        if (!v) {
            problems.push_back("line " + std::to_string(p.number) + ": " + error);
            continue;
        }
        long long raw = 0;
        if (!parseNumber(p.f[6], 0, 65535, raw)) {
            problems.push_back("line " + std::to_string(p.number) + ": the raw value is not 0-65535");
            continue;
        }
        if (!claim(p.station, v->reg, p.number))
            continue;
        store.setStoredValue(p.station, v->reg, static_cast<std::uint16_t>(raw));
        // Only holding registers carry the edited mark; "0" or empty leaves a register unmarked.
        if (v->reg >= kFirstHolding && p.f[7] == "1")
            store.markEdited(p.station - 1, v->reg);
        found.push_back({&p, *v});
    }
    // A value typed over the shown one is a change, converted and checked by the caller; one
    // that is still the display of its raw value is taken as it is.
    for (const auto& [p, v] : found) {
        if (p->f[4] != shownValue(tables, store, v) && p->f[4] != "-")
            changed.push_back({p->number, v, p->f[4]});
    }
    // The channel lists are rebuilt once the store holds the imported records and values.
    store.rebuildChannelLists();
    // True only without problems; changed may be filled either way.
    return problems.empty();
}

} // namespace vok
