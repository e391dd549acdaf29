/*
 * Loads the language folder's text table and its additional table and answers lookups by id.
 * TextTableReader walks a table forward once, so ids are asked in ascending order and each search
 * starts where the last found line ended. TextTable spreads the ids into plain texts, fixed-length
 * slots and named texts, with some slots swapped for fields of AddContList.csv. TrendTextTable
 * reads the copies that TextTable::load writes for Trend. say formats an added text through the
 * table last set by setSayingTable, else through the built-in English.
 */
#include "texttable.h"

#include "textcodec.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "addedtexts.h"
#include "fileutil.h"

#include <cstring>

namespace vok {

const std::string TextTable::s_empty;
const std::string TrendTextTable::s_empty;

std::optional<std::string_view> TextTableReader::next(int id)
{
    const std::string key = std::to_string(id) + ",";
    // The search starts at m_pos, the end of the last line found, so earlier lines are never found
    // again; a missing id leaves m_pos where it was.
    std::size_t at = m_pos;
    // The key must open a line: a plain substring search would take "12," for id 2 when id 2
    // is missing and then skip every id up to 12.
    for (;;) {
        at = m_data.find(key, at);
        if (at == std::string_view::npos)
            return std::nullopt;
        // at == 0 accepts a key at the very start of the table.
        if (at == 0 || m_data[at - 1] == '\n')
            break;
        ++at;
    }
    const std::size_t textStart = at + key.size();
    const std::size_t end = m_data.find("\r\n", textStart);
    // A key with no text before its CR LF, or a last line without CR LF, counts as missing and
    // m_pos does not move.
    if (end == std::string_view::npos || end == textStart)
        return std::nullopt;
    m_pos = end + 2;
    std::string_view text = m_data.substr(textStart, end - textStart);
    // A NUL byte ends a text, as a terminator would.
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    // The view points into the table's bytes, which must outlive it.
    return text;
}

namespace {

std::string cutToSlot(std::string_view text)
{
    // Keeps the first kTextSlotLength bytes, or the whole text when it is shorter.
    return std::string(text.substr(0, kTextSlotLength));
}

// The field that follows ",name," in "AddContList.csv", up to the next comma or line end.
std::optional<std::string> translateTrendItem(std::string_view addContList, const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    const std::string needle = "," + name + ",";
    // The name must lie whole between commas; e.g. name "Temp" in "5,Temp,Temperatur" gives
    // "Temperatur", cut to the slot length.
    std::size_t at = addContList.find(needle);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t start = at + needle.size();
    std::size_t end = addContList.find_first_of(",\r\n", start);
    if (end == std::string_view::npos)
        end = addContList.size();
    return cutToSlot(addContList.substr(start, end - start));
}

} // namespace

void TextTable::loadFromBytes(std::string_view table, std::optional<std::string_view> addContList)
{
    *this = TextTable();
    // The reset above leaves ids missing from this table empty rather than holding texts of an
    // earlier load.
    m_loaded = true;
    TextTableReader reader(table);
    // The passes go in ascending id order, as the reader needs; an id asked after a higher one
    // would not be found behind m_pos.
    auto pass = [&reader](int first, int last, auto&& store) {
        for (int id = first; id <= last; ++id) {
            if (auto text = reader.next(id))
                store(id, *text);
        }
    };
    auto storeText = [this](int id, std::string_view text) { m_texts[id] = std::string(text); };
    auto storeSlot = [this](int id, std::string_view text) { m_slots[id - kFirstSlot] = cutToSlot(text); };

    pass(1, 99, storeText);
    pass(100, 175, storeText);
    pass(200, 234, storeSlot);
    if (addContList) {
        // Slots 231-234, already read, take their AddContList field when the name is found there;
        // an empty slot is kept as it is.
        for (int id = 231; id <= 234; ++id) {
            if (auto field = translateTrendItem(*addContList, m_slots[id - kFirstSlot]))
                m_slots[id - kFirstSlot] = *field;
        }
    }
    pass(240, 242, storeSlot);
    for (int id = kFirstNamed; id <= kLastNamed; ++id) {
        // Ids 271-274 are skipped without reading; 284-286 are stored three places lower, where
        // ids 281-283 go, so a text for 284-286 takes the place of one read for 281-283.
        if (id >= 271 && id <= 274)
            continue;
        if (auto text = reader.next(id)) {
            int place = (id >= 284 && id <= 286) ? id - 3 : id;
            m_named[place - kFirstNamed] = std::string(*text);
        }
    }
}

namespace {

// The lines "id,text" of an additional table, with what is wrong with them.
std::vector<std::pair<int, std::string_view>> addedLines(std::string_view bytes, std::vector<std::string>* problems)
{
    std::vector<std::pair<int, std::string_view>> out;
    int previous = 0;
    std::size_t at = 0;
    int lineNo = 0;
    while (at < bytes.size()) {
        ++lineNo;
        const std::size_t end = bytes.find("\r\n", at);
        // A last line without CR LF is reported and the reading stops there.
        if (end == std::string_view::npos) {
            if (problems)
                problems->push_back("line " + std::to_string(lineNo) + " does not end with CR LF and is not read");
            break;
        }
        const std::string_view line = bytes.substr(at, end - at);
        at = end + 2;
        if (line.empty())
            continue;
        const std::size_t comma = line.find(',');
        int id = 0;
        bool number = comma != std::string_view::npos && comma > 0;
        for (std::size_t i = 0; number && i < comma; ++i) {
            number = line[i] >= '0' && line[i] <= '9';
            // The id is capped at 100000 so a long run of digits cannot overflow int.
            id = number ? std::min(id * 10 + (line[i] - '0'), 100000) : id;
        }
        auto problem = [&](const std::string& what) {
            if (problems)
                problems->push_back("line " + std::to_string(lineNo) + ": " + what);
        };
        if (!number) {
            problem("not \"id,text\"");
            continue;
        }
        if (id < TextTable::kFirstAdded || id > TextTable::kLastAdded) {
            problem("id " + std::to_string(id) + " is outside " + std::to_string(TextTable::kFirstAdded) + "-"
                    + std::to_string(TextTable::kLastAdded));
            continue;
        }
        // Ids must rise strictly: a repeated or lower id is reported and dropped, while previous
        // keeps the highest id accepted.
        if (id <= previous) {
            problem("id " + std::to_string(id) + " does not come after " + std::to_string(previous));
            continue;
        }
        previous = id;
        // An id with no text is dropped, so the table never stores an empty text.
        if (line.size() == comma + 1) {
            problem("id " + std::to_string(id) + " has no text");
            continue;
        }
        out.emplace_back(id, line.substr(comma + 1));
    }
    return out;
}

} // namespace

std::vector<std::string> TextTable::addedTableProblems(std::string_view bytes)
{
    std::vector<std::string> problems;
    // The places (%1 ...) a text fills in must be those of the program's own text, or a
    // number would land in the wrong place or be lost.
    auto places = [](std::string_view t) {
        std::string out;
        // Each digit after a % counts once, sorted: "%2 of %1, %1" gives "12".
        for (std::size_t i = 0; i + 1 < t.size(); ++i) {
            if (t[i] == '%' && t[i + 1] >= '1' && t[i + 1] <= '9' && out.find(t[i + 1]) == std::string::npos)
                out += t[i + 1];
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const auto& [id, text] : addedLines(bytes, &problems)) {
        const std::string_view english = added::english(id);
        // An id inside the range that added::english does not know is reported.
        if (english.empty())
            problems.push_back("id " + std::to_string(id) + " is not a text the programs show");
        else if (places(text) != places(english))
            problems.push_back("id " + std::to_string(id) + " fills in " + (places(text).empty() ? "nothing" : "%" + places(text))
                               + " where the program's text fills in "
                               + (places(english).empty() ? "nothing" : "%" + places(english)));
    }
    return problems;
}

void TextTable::loadAddedFromBytes(std::string_view bytes)
{
    // Problems are not collected here; a bad line is only left out.
    m_added.clear();
    for (const auto& [id, text] : addedLines(bytes, nullptr))
        m_added.emplace(id, std::string(text));
}

const std::string& TextTable::added(int id) const
{
    auto it = m_added.find(id);
    return it == m_added.end() ? s_empty : it->second;
}

std::string TextTable::say(int id, const std::vector<std::string>& args) const
{
    const std::string& own = added(id);
    // The table's own text is decoded from the file's encoding to UTF-8 through QString; without
    // one the English is used.
    const std::string text = own.empty() ? std::string(added::english(id)) : decodeText(own).toStdString();
    return added::fill(text, args);
}

bool TextTable::load(const std::string& languageFolder, const std::string& trendCopyPath)
{
    const std::string path = joinPath(languageFolder, "NameStringTBL.csv");
    const std::string addedPath = joinPath(languageFolder, "NameStringTBL_add.csv");
    // The copies for Trend are made before reading and their success is not checked; without an
    // additional table the older copy is removed, so Trend does not keep its texts.
    if (!trendCopyPath.empty()) {
        copyFile(path, trendCopyPath);
        const std::string addedCopy = addedTableCopyPath(trendCopyPath);
        if (fileExists(addedPath))
            copyFile(addedPath, addedCopy);
        else
            std::remove(addedCopy.c_str());
    }
    auto table = readWholeFile(path);
    // Without the main table everything is cleared and false is returned; the additional table and
    // AddContList are optional.
    if (!table) {
        *this = TextTable();
        return false;
    }
    auto addedBytes = readWholeFile(addedPath);
    m_added.clear();
    auto addCont = readWholeFile(joinPath(languageFolder, "AddContList.csv"));
    std::optional<std::string_view> addView;
    if (addCont)
        addView = addCont->view();
    loadFromBytes(table->view(), addView);
    if (addedBytes)
        loadAddedFromBytes(addedBytes->view());
    return true;
}

const std::string& TextTable::text(int id) const
{
    return (id >= 1 && id <= 175) ? m_texts[id] : s_empty;
}

const std::string& TextTable::slot(int id) const
{
    // Ids 235-239 lie between the two slot passes and give the empty text.
    if (id < kFirstSlot || id > kLastSlot || (id > 234 && id < 240))
        return s_empty;
    return m_slots[id - kFirstSlot];
}

const std::string& TextTable::named(int id) const
{
    if (id < kFirstNamed || id > kLastNamed || (id >= 271 && id <= 274))
        return s_empty;
    return m_named[(id >= 284 && id <= 286 ? id - 3 : id) - kFirstNamed];
}

void TrendTextTable::loadFromBytes(std::string_view table)
{
    m_texts = {};
    TextTableReader reader(table);
    for (int id = 1; id <= kLastId; ++id) {
        if (auto text = reader.next(id))
            m_texts[id] = std::string(*text);
    }
}

std::string addedTableCopyPath(const std::string& copyPath)
{
    std::string p = copyPath;
    // e.g. "trend/names.csv" gives "trend/names_add.csv"; a path not ending in ".csv" just gets
    // "_add.csv" appended.
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".csv") == 0)
        p.resize(p.size() - 4);
    return p + "_add.csv";
}

bool TrendTextTable::load(const std::string& path)
{
    // Cleared first with empty bytes, so a missing copy leaves no texts of an earlier load.
    m_added.loadAddedFromBytes({});
    if (auto added = readWholeFile(addedTableCopyPath(path)))
        m_added.loadAddedFromBytes(added->view());
    auto table = readWholeFile(path);
    if (!table) {
        m_texts = {};
        return false;
    }
    loadFromBytes(table->view());
    return true;
}

const std::string& TrendTextTable::text(int id) const
{
    // Ids from kFirstAdded up are looked up only in the additional table.
    if (id >= TextTable::kFirstAdded)
        return m_added.added(id);
    return (id >= 1 && id <= kLastId) ? m_texts[id] : s_empty;
}

namespace {
// Atomic, so say on any thread sees either a whole pointer or none; the table itself must stay
// alive while it is set.
std::atomic<const TextTable*> g_saying{nullptr};
}

void setSayingTable(const TextTable* texts)
{
    g_saying = texts;
}

void forgetSayingTable(const TextTable* texts)
{
    // Clears only while texts is still the current table, so forgetting an old table does not
    // unset one set after it.
    g_saying.compare_exchange_strong(texts, nullptr);
}

std::string say(int id, const std::vector<std::string>& args)
{
    const TextTable* t = g_saying;
    // Without a table, the English of the id is filled in.
    return t ? t->say(id, args) : added::fill(added::english(id), args);
}

} // namespace vok
