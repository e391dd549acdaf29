/*
 * Turns one kind's main list and the stored station values into the comma-separated parameter
 * list, and supplies the print control line and a splitter for printing. listTypeOfKind and
 * valueColumns fix the list type and the station/channel columns. buildList first calls
 * listProblem and returns empty text when there is one. It then reads the main list's rows,
 * resolves each key through the additional list, and formats one cell per column with a
 * ValueFormatter. cellsOf splits text in the same CR LF and comma layout back into cells.
 */
#include "paralist.h"

#include "addedtexts.h"
#include "fileutil.h"
#include "format.h"
#include "paramtree.h"
#include "store.h"
#include "texttable.h"

namespace paralist {

// Kind 1 and any number outside 2-7 both give Function.
vok::ListType listTypeOfKind(int kind)
{
    switch (kind) {
    case 2: return vok::ListType::Event;
    case 3: return vok::ListType::Analog;
    case 4: return vok::ListType::AnalogAi;
    case 5: return vok::ListType::AnalogAo;
    case 6: return vok::ListType::Com;
    case 7: return vok::ListType::ProfCom;
    default: return vok::ListType::Function;
    }
}

// Family 1 gives 6, family 2 gives 7, and any other family keeps `chosen`; for example family 0
// with chosen 3 gives 3.
int kindOfFamily(int family, int chosen)
{
    return family == 1 ? 6 : family == 2 ? 7 : chosen;
}

namespace {

// Kind 1 accepts two model classes. Any kind outside 1-5, such as the communication kinds 6 and 7,
// needs kClassC.
bool fits(int modelClass, int kind)
{
    switch (kind) {
    case 1: return modelClass == vok::kClassA || modelClass == vok::kClassB;
    case 2: return modelClass == vok::kClassE;
    case 3: return modelClass == vok::kClassV;
    case 4: return modelClass == vok::kClassN;
    case 5: return modelClass == vok::kClassT;
    default: return modelClass == vok::kClassC;
    }
}

} // namespace

std::vector<Column> valueColumns(const vok::DataStore& store, int kind)
{
    std::vector<Column> out;
    for (int i = 0; i < vok::kStations; ++i) {
        if (!store.stationPresent[static_cast<std::size_t>(i)] || !fits(store.modelClass(i), kind))
            continue;
        // For example, with stations 1 and 3 present and fitting kind 3, the columns are
        // (1,0)…(1,3) then (3,0)…(3,3). For events (kind 2) they are just (1,0) and (3,0).
        for (int c = 0; c < (kind == 2 ? 1 : 4); ++c)
            out.push_back({i + 1, c});
    }
    return out;
}

// The checks run in this order: the file must exist, and any resolved key makes the list usable.
// Only a list with no keys is examined for its line ends.
std::string listProblem(vok::DefinitionTables& tables, int kind)
{
    const vok::ListType type = listTypeOfKind(kind);
    const std::string path = vok::joinPath(tables.folder(), vok::DefinitionTables::mainListName(type));
    auto main = vok::readWholeFile(path);
    if (!main)
        return vok::say(added::FolderFileMissing, {path});
    if (!tables.mainListKeys(type).empty())
        return {};
    const std::string_view text = main->view();
    // The line ends count as lone when no CR LF pair occurs but some CR or LF does. The message
    // names LF when any LF is present, otherwise CR. Text with no line break at all is reported as
    // having no parameter.
    if (text.find("\r\n") == std::string_view::npos && text.find_first_of("\r\n") != std::string_view::npos)
        return vok::say(added::FolderLoneLineEnds, {path, text.find('\n') != std::string_view::npos ? "LF" : "CR"});
    return vok::say(added::FolderNoParameter, {path});
}

std::string buildList(vok::DefinitionTables& tables, const vok::DataStore& store, int kind, const std::string& comment,
                      bool spreadsheet)
{
    const vok::ListType type = listTypeOfKind(kind);
    auto main = vok::readWholeFile(vok::joinPath(tables.folder(), vok::DefinitionTables::mainListName(type)));
    if (!main || !listProblem(tables, kind).empty())
        return {};
    const std::vector<Column> columns = valueColumns(store, kind);
    vok::ValueFormatter formatter(store, tables.specials());
    formatter.setSpreadsheetMode(spreadsheet);
    const vok::SpecialRegisters& sp = tables.specials();

    // Column headings: events show the station number, kinds 6 and 7 an empty heading, and the
    // others "station - (channel+1)". For example, station 3 channel 1 gives "3 - (2),".
    std::string out = comment + ",\r\n,\r\n[1],[2],[3],";
    for (const Column& c : columns)
        out += kind == 2 ? std::to_string(c.station) + "," : kind >= 6 ? std::string(",")
                                                                         : std::to_string(c.station) + " - (" + std::to_string(c.channel + 1) + "),";
    out += "unit,\r\n";

    const std::string_view text = main->view();
    std::string line;
    // Rows start where the list header ends. readLine returns the position after the line, or a
    // negative value when no line is left.
    for (long long after, pos = static_cast<long long>(tree::readListHeader(text).end);
         (after = vok::readLine(text, line, static_cast<std::size_t>(pos))) >= 0; pos = after) {
        std::size_t cur = 0;
        bool end = false;
        std::string fields[3];
        // Reads at most three fields. A line that ends early leaves the later fields empty, so
        // such a row gets no values.
        for (int i = 0; i < 3 && !end; ++i)
            vok::readField(line, cur, vok::kNameLength, fields[i], end);
        out += fields[0] + "," + fields[1] + ",";
        vok::ParameterDefinition d;
        // Only an item the additional list resolves (and whose row parses) gets its values.
        if (fields[2].empty() || tables.findDefinition(type, fields[2], d) != vok::kTableOk) {
            out += "\r\n";
            continue;
        }
        out += d.name + ",";
        int unitChannel = -1;
        for (const Column& c : columns) {
            // This flattened channel number is what the formatter is keyed by; for example,
            // station 3 channel 1 gives 4·2+1 = 9.
            const int channel = 4 * (c.station - 1) + c.channel;
            // A zero register means the definition has none for this channel, and the cell stays
            // empty.
            const int reg = d.registers[static_cast<std::size_t>(c.channel)];
            const int index = c.station - 1;
            std::string cell;
            if (reg == 0 || !store.stationPresent[static_cast<std::size_t>(index)]) {
                cell.clear();
            } else if (store.commError(index, reg)) {
                cell = "-";
            } else if (store.modelClass(index) == vok::kClassB && c.channel >= 2 && d.channelLimit <= c.channel) {
                cell = " "; // the parameter does not apply to this channel
            } else {
                std::uint16_t raw = 0;
                store.getStoredValue(c.station, reg, raw);
                cell = formatter.formatValue(channel, raw, d);
                // The unit is taken from the first channel whose value was actually formatted.
                if (unitChannel < 0)
                    unitChannel = channel;
            }
            out += cell + ",";
        }
        out += ",";
        // Types 1, 7 and 8 read the unit setting of that channel. Settings 0-3 index unitNames; an
        // out-of-range or failed setting falls back to unitNames[0]. With no formatted channel,
        // the unit cell stays empty. Type 2 gets no unit, and the other types use the definition's
        // fixed unit text.
        if (d.dataType == 1 || d.dataType == 7 || d.dataType == 8) {
            if (unitChannel >= 0) {
                const int u = formatter.settingOf(unitChannel, vok::SpecialRole::Unit);
                const bool failed = formatter.settingFailed(unitChannel, vok::SpecialRole::Unit);
                out += (u >= 0 && u <= 3 && !failed) ? sp.unitNames[static_cast<std::size_t>(u)] : sp.unitNames[0];
            }
        } else if (d.dataType != 2) {
            out += d.unitText;
        }
        out += "\r\n";
    }
    return out;
}

int printColumnCount(const vok::DataStore& store, int kind)
{
    // Kinds 6 and 7 have a fixed width. For the others, the channel list's count is taken once per
    // entry for events and four times otherwise. For example, kind 3 with 2 entries gives 4 + 8 =
    // 12.
    if (kind >= 6)
        return 4 + 4;
    const vok::ChannelList& list = store.channelList(kind - 1);
    return 4 + (kind == 2 ? list.count : 4 * list.count);
}

std::string printControl(const std::string& workingDir, const std::string& printer, int columns)
{
    // An empty printer name becomes "1".
    return "0/" + workingDir + "/DATA/ParameterOutputList.csv/LDPrint/" + (printer.empty() ? "1" : printer) + "/"
        + std::to_string(columns) + "/0/END";
}

std::vector<std::vector<std::string>> cellsOf(const std::string& list)
{
    std::vector<std::vector<std::string>> rows;
    std::size_t at = 0;
    // Only text ended by CR LF is taken, so anything after the last CR LF is dropped.
    for (std::size_t end; (end = list.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::vector<std::string> cells;
        const std::string line = list.substr(at, end - at);
        std::size_t from = 0;
        // A trailing comma adds no empty last cell: "a,,b,\r\n" gives {"a", "", "b"}. An empty
        // line gives a row with no cells.
        for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
            cells.push_back(line.substr(from, comma - from));
        if (from < line.size())
            cells.push_back(line.substr(from));
        rows.push_back(std::move(cells));
    }
    return rows;
}

} // namespace paralist
