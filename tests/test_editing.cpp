// Editing one value without windows: conversion, limits, writability, the prompt, the code
// entries, and the write with its follow-ups, offline in the store and online on the
// simulated line.

#include "editing.h"
#include "undo.h"
#include "simfixture.h"
#include "workers.h"

#include <gtest/gtest.h>

using namespace vok;
using vok::test::SimulatedLine;

namespace {

// Written byte by byte into the 13 identification bytes of station 1.
const char* kCodeA = "VOKA112N01000";

// Builds a definition with no table row behind it: the given data type, decimals and limits, key
// "K", and channel registers 41500 to 44500.
ParameterDefinition def(int type, int decimals = 0, double min = 0, double max = 0)
{
    ParameterDefinition d;
    d.dataType = type;
    d.decimals = decimals;
    d.minimum = min;
    d.maximum = max;
    d.key = "K";
    d.registers = {41500, 42500, 43500, 44500};
    return d;
}

} // namespace

TEST(Convert, TypedTextByDataType)
{
    struct Case {
        const char* text;
        int type;
        int decimals;
        int channelDecimals;
        bool percent;
        std::int64_t raw;
    };
    // The fields are the text, data type, definition decimals, channel decimals, percent mode and
    // expected raw value. −1 stands for text with no valid value of that form. A time is read as
    // hours · 100 + minutes, so 7:05 gives 705 and 12:3 gives 1203.
    const Case cases[] = {
        {"12.34", 0, 1, 0, false, 123},  // truncated toward zero
        {"-0.5", 0, 1, 0, false, -5},
        {"0.29", 0, 2, 0, false, 29},    // not 28: the float's error is not the user's
        {" 12.5xyz", 0, 1, 0, false, 125}, // as atof reads it
        {"abc", 0, 1, 0, false, 0},
        {"1e2", 0, 0, 0, false, 100},
        {"12.34", 1, 0, 1, false, 123},  // the channel's decimal point
        {"12.5", 8, 1, 0, true, 125},    // percent mode: the definition's decimals
        {"07:30", 5, 0, 0, false, 730},
        {"7:05", 5, 0, 0, false, 705},
        {"12:3", 5, 0, 0, false, 1203},  // 12 hours 3 minutes, not 1:23
        {"7:60", 5, 0, 0, false, -1},
        {"1230", 5, 0, 0, false, -1},    // no colon
        {"0101", 6, 0, 0, false, 5},
        {"101", 6, 0, 0, false, 16},
        {"BEEF", 4, 0, 0, false, 0xBEEF},
        {"-5", 3, 0, 0, false, -1},
        {"65536", 3, 0, 0, false, 65536},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edit::convert(c.text, c.type, c.decimals, c.channelDecimals, c.percent), c.raw) << c.text << " type " << c.type;
    EXPECT_FALSE(edit::convert("1", 2, 0, 0, false)) << "a choice is not typed";

    // A number too large for its word is refused rather than wrapped.
    EXPECT_TRUE(edit::fitsWord(-32768, 0, false));
    EXPECT_FALSE(edit::fitsWord(40000, 0, false));
    // Type 3 is unsigned, so 40000 fits. A hexadecimal word (type 4) ends at 65535, and a time
    // (type 5) cannot be negative.
    EXPECT_TRUE(edit::fitsWord(40000, 3, false));
    EXPECT_FALSE(edit::fitsWord(65536, 4, false));
    EXPECT_FALSE(edit::fitsWord(-1, 5, false));
}

// Typed text that is not a number of the form its data type takes is refused before any
// conversion, with a message that names the form.
TEST(Convert, OnlyTheExpectedFormIsTaken)
{
    struct Case {
        const char* text;
        int type;
        bool percent;
        const char* refusal; // nullptr: taken; else a part of the message
    };
    // convert reads "1e2" and " 12.5xyz" the way atof does, so formProblem is what turns such text
    // away. A refusal case passes when the message contains the given fragment.
    const Case cases[] = {
        {"12.5", 0, false, nullptr},  {"-12", 1, false, nullptr},    {" +0.5 ", 7, false, nullptr},
        {".5", 8, false, nullptr},    {"12.", 10, false, nullptr},   {"abc", 0, false, "not a number"},
        {"12abc", 1, false, "not a number"}, {"12,5", 1, false, "not a comma"}, {"1 2", 0, false, "not a number"},
        {"", 0, false, "not a number"}, {"1.2.3", 0, false, "not a number"}, {"1e3", 0, false, "not a number"},
        {"-", 0, false, "not a number"}, {".", 8, false, "not a number"}, {"50", 8, true, nullptr},
        {"x", 8, true, "not a number"}, {"120", 3, false, nullptr},  {"-5", 3, false, "whole number"},
        {"abc", 4, false, nullptr},   {"1F", 4, false, nullptr},     {"12g", 4, false, "hexadecimal"},
        {"0x1F", 4, false, "hexadecimal"}, {"7:05", 5, false, nullptr}, {"07:59", 5, false, nullptr},
        {"7:60", 5, false, "a time"}, {"7:5", 5, false, "a time"},   {"705", 5, false, "a time"},
        {"0101", 6, false, nullptr},  {"0121", 6, false, "bit pattern"}, {"101", 6, false, "bit pattern"},
    };
    for (const Case& c : cases) {
        const std::string problem = edit::formProblem(c.text, c.type, c.percent);
        if (!c.refusal)
            EXPECT_EQ(problem, "") << "\"" << c.text << "\" type " << c.type;
        else
            EXPECT_NE(problem.find(c.refusal), std::string::npos) << "\"" << c.text << "\" type " << c.type << ": " << problem;
    }
}

// A channel of station 1 with its defining registers, as in the sample folder.
class EditChannel : public ::testing::Test {
protected:
    // Marks station 1 present with kCodeA as its identification and fills it with the function
    // list's defaults. The callbacks only record what the editor reports, so the tests can check
    // refusals, failed writes, opened windows and offline-change hooks.
    void SetUp() override
    {
        texts.load(vok::test::kSampleLanguage, "");
        tables.loadSpecialRegisters(texts);
        tables.buildRegisterMaps();
        store.stationPresent[0] = 1;
        for (int i = 0; i < 13; ++i)
            store.record(0).identification[i] = static_cast<unsigned char>(kCodeA[i]);
        tables.applyDefaults(ListType::Function, store);
        editor.onRefused = [this](int id) { refused.push_back(id); };
        editor.onWriteFailed = [this](int id, int rc) { failed.push_back({id, rc}); };
        editor.openCommunication = [this](int station, int channel, int row) { windows.push_back({station, channel, row}); };
        editor.beforeOfflineChange = [this](int) { ++before; };
        editor.afterOfflineChange = [this](int, const std::string&) { ++after; };
    }
    ParameterDefinition find(const char* key)
    {
        ParameterDefinition d;
        EXPECT_EQ(tables.findDefinition(ListType::Function, key, d), kTableOk) << key;
        return d;
    }
    // Channel n lives on station n / 4 + 1 in register slot n % 4; the value is read back signed.
    int value(const ParameterDefinition& d, int channel = 0)
    {
        std::uint16_t v = 0;
        store.getStoredValue(channel / 4 + 1, d.registers[channel % 4], v);
        return static_cast<std::int16_t>(v);
    }
    void set(const ParameterDefinition& d, int v, int channel = 0)
    {
        store.setStoredValue(channel / 4 + 1, d.registers[channel % 4], static_cast<std::uint16_t>(v));
    }
    // Follows the path of typed input: percent mode and the channel's decimals come from the
    // formatter, then convert, then commitValue with the stored value as the old one. The
    // converted result is dereferenced, so every text passed here must be one that convert
    // accepts.
    edit::Editor::Result commit(const ParameterDefinition& d, const char* text, edit::Mode mode = edit::Mode::View)
    {
        const ValueFormatter f = editor.formatter();
        const bool percent = edit::percentMode(f, 0, d);
        const auto raw = edit::convert(text, d.dataType, d.decimals, f.channelDecimals(0, d.decimals), percent);
        return editor.commitValue(0, d, static_cast<std::uint16_t>(value(d)), *raw, mode);
    }

    TextTable texts;
    DefinitionTables tables{vok::test::kSampleLanguage};
    DataStore store;
    CommSettings settings;
    NullReporter reporter;
    // Members are constructed in declaration order, and each of these takes the ones above it:
    // link uses settings, master uses link, ctx uses master, workers uses ctx, and editor uses
    // them all.
    Link link{settings, reporter};
    ModbusMaster master{link};
    TransferContext ctx{master, store, tables, reporter};
    Workers workers{ctx};
    edit::Editor editor{store, tables, workers, settings};
    std::vector<int> refused;
    std::vector<std::pair<int, int>> failed;
    std::vector<std::array<int, 3>> windows;
    int before = 0, after = 0;
};

TEST_F(EditChannel, WritabilityOfInputAndRangeRegisters)
{
    const ParameterDefinition pv = find("PV"), rangeUpper = find("RNGH"), sv = find("SV"), inputType = find("INTYP");
    EXPECT_EQ(edit::refusal(store, tables.specials(), 0, pv), 115) << "an input register is read-only";
    EXPECT_EQ(edit::refusal(store, tables.specials(), 0, sv), 0);
    // Range upper is refused while channel 1's input type is 20 or below, which fixes the range,
    // and is open from 21 up. Channel 2's type stays 0 throughout.
    for (auto [type, refusal] : {std::pair{0, 115}, {20, 115}, {21, 0}, {30, 0}}) {
        set(inputType, type);
        EXPECT_EQ(edit::refusal(store, tables.specials(), 0, rangeUpper), refusal) << "input type " << type;
        EXPECT_EQ(edit::refusal(store, tables.specials(), 1, rangeUpper), 115) << "channel 2 keeps its own type 0";
    }
}

TEST_F(EditChannel, PromptByDataType)
{
    const ParameterDefinition sv = find("SV"), p = find("P"), pvf = find("PVF"), al1 = find("AL1"), cyc = find("CYC");
    set(find("DP"), 1);
    set(find("RNGL"), 0);
    set(find("RNGH"), 4000);
    set(find("SVL"), 100);
    set(find("SVH"), 900);
    set(find("UNIT"), 1);
    const ValueFormatter f = editor.formatter();
    auto prompt = [&](const ParameterDefinition& d) { return edit::rangePrompt(f, tables.specials(), texts, 0, d); };
    // SVL and SVH hold 100 and 900, which the decimal point of 1 shows as 10.0 and 90.0.
    EXPECT_EQ(prompt(sv), "10.0 to 90.0 degF") << "the limited value's limits, the channel's unit";
    EXPECT_EQ(prompt(pvf), "0.0 to 900.0 s");
    EXPECT_EQ(prompt(cyc), "1 to 150 s");
    EXPECT_EQ(prompt(p), "0.0  to  400.0 degF") << "percent of the span as reals";
    set(find("AL1TYP"), 7); // deviation: minus to plus span
    EXPECT_EQ(prompt(al1), "-400.0 to 400.0 degF");
    set(find("AL1TYP"), 37); // a -30 pair: percent mode
    EXPECT_TRUE(edit::percentMode(f, 0, al1));
    EXPECT_EQ(prompt(al1), "-3.0  to  103.0 %");
}

TEST_F(EditChannel, CodeEntriesAndPreselection)
{
    const ValueFormatter f = editor.formatter();
    // Type 2 is a choice with minimum 0 and maximum 3, which gives four entries (0 to 3); raising
    // the minimum to 1 leaves three.
    ParameterDefinition d = def(2, 0, 0, 3);
    d.choices = {"1:a", "2:b", "3:c"};
    EXPECT_EQ(edit::codeEntryCount(f, tables.specials(), d, 0, "DP"), 4);
    d.minimum = 1;
    EXPECT_EQ(edit::codeEntryCount(f, tables.specials(), d, 0, "DP"), 3);
    EXPECT_EQ(edit::codePreselection(d, 9, 3), 0) << "above the maximum: the first entry";
    EXPECT_EQ(edit::codePreselection(d, 2, 3), 2);
    EXPECT_EQ(edit::codePreselection(d, 3, 3), -1) << "a value the list does not reach: none";

    // The decimal point offers the positions the input type and unit allow.
    const ParameterDefinition dp = find("DP");
    for (auto [type, unit, entries] : {std::tuple{0, 0, 2}, {1, 1, 1}, {9, 0, 1}, {25, 0, 3}}) {
        set(find("INTYP"), type);
        set(find("UNIT"), unit);
        EXPECT_EQ(edit::codeEntryCount(f, tables.specials(), dp, 0, "DP"), entries) << type << " " << unit;
    }
}

TEST_F(EditChannel, OfflineValueIsStoredMarkedAndItsChannelFollows)
{
    const ParameterDefinition inputType = find("INTYP"), rangeUpper = find("RNGH"), sv = find("SV"), p = find("P");
    set(find("DP"), 0);
    set(inputType, 21); // a linear input: the range is free
    set(find("RNGL"), 0);
    set(rangeUpper, 1000);
    set(find("SVH"), 1000);
    set(sv, 500);
    set(p, 100);
    // Clears the edit marks so that only the marks the commit makes are checked.
    store.clearEditedFlags();
    // RNGH goes from 1000 to 2000 with RNGL at 0, so SV moves from 500 to 1000 and P from 100 to
    // 200.
    EXPECT_EQ(commit(rangeUpper, "2000"), edit::Editor::Result::Accepted);
    EXPECT_EQ(value(rangeUpper), 2000);
    EXPECT_EQ(value(sv), 1000) << "a set value follows the range";
    EXPECT_EQ(value(p), 200) << "a percentage of the span follows it";
    EXPECT_TRUE(store.isEdited(0, rangeUpper.registers[0]));
    EXPECT_TRUE(store.isEdited(0, sv.registers[0]));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1) << "one step with its dependent update";
    EXPECT_TRUE(windows.empty()) << "offline: no window";
    // The detail screen brings the channel into line as the view does.
    EXPECT_EQ(commit(rangeUpper, "1000", edit::Mode::Detail), edit::Editor::Result::Accepted);
    EXPECT_EQ(value(sv), 500);
    EXPECT_EQ(value(p), 100);

    // A register that defines nothing changes itself only.
    const ParameterDefinition pvf = find("PVF");
    // PVF has one decimal in the sample tables, so "12.34" is truncated to 123.
    EXPECT_EQ(commit(pvf, "12.34"), edit::Editor::Result::Accepted);
    EXPECT_EQ(value(pvf), 123);
}

// A range change with its rescaled registers is one step: undone, every register and flag of
// the station is as before; redone, as after.
TEST_F(EditChannel, UndoAndRedoOfARangeChangeWithItsRescaling)
{
    UndoHistory history(store);
    // The offline hooks open an undo step for the station before each change and close it with the
    // change's label after it.
    editor.beforeOfflineChange = [&](int s) { history.begin({s}); };
    editor.afterOfflineChange = [&](int, const std::string& what) { history.commit(what); };
    const ParameterDefinition rangeUpper = find("RNGH"), sv = find("SV");
    set(find("DP"), 0);
    set(find("INTYP"), 21);
    set(find("RNGL"), 0);
    set(rangeUpper, 1000);
    set(find("SVH"), 1000);
    set(sv, 500);
    store.clearEditedFlags();
    store.markEdited(0, 41500);     // an edit from before stays an edit
    store.setCommError(0, 41600, 1); // and a failure stays one
    // Packs each register from 30001 to 49999 of station 1 into one word: the value in bits 0 to
    // 15, the edit mark in bit 16 and the comm error in bit 17. One comparison then covers values
    // and flags together.
    auto image = [&] {
        std::vector<std::uint32_t> out;
        for (int reg = 30001; reg <= 49999; ++reg) {
            std::uint16_t v = 0;
            store.getStoredValue(1, reg, v);
            out.push_back(v | (static_cast<std::uint32_t>(store.isEdited(0, reg)) << 16)
                          | (static_cast<std::uint32_t>(store.commError(0, reg) != 0) << 17));
        }
        return out;
    };
    const auto before = image();
    ASSERT_EQ(commit(rangeUpper, "2000"), edit::Editor::Result::Accepted);
    ASSERT_EQ(value(sv), 1000);
    const auto after = image();
    EXPECT_EQ(history.undoLabel(), "value input");

    ASSERT_TRUE(history.undo());
    EXPECT_TRUE(image() == before) << "every register and flag as before the change";
    EXPECT_FALSE(history.canUndo());
    ASSERT_TRUE(history.redo());
    EXPECT_TRUE(image() == after);
    ASSERT_TRUE(history.undo());

    // A new change drops what could be redone; a change that changes nothing is no step.
    ASSERT_EQ(commit(sv, "300"), edit::Editor::Result::Accepted);
    EXPECT_FALSE(history.canRedo());
    // The second 300 matches the stored value and adds no step, so a single undo returns SV to its
    // 500 and leaves nothing to undo.
    ASSERT_EQ(commit(sv, "300"), edit::Editor::Result::Accepted);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(value(sv), 500);
    EXPECT_FALSE(history.canUndo());
}

TEST_F(EditChannel, RefusedValuesLeaveTheStoreAsItWas)
{
    const ParameterDefinition pvf = find("PVF"), sv = find("SV"), inputType = find("INTYP");
    set(find("SVL"), 0);
    set(find("SVH"), 500);
    set(find("DP"), 0);
    // time is type 5 limited to 0..9959 and bits is type 6 limited to 0..15. Each case lies
    // outside its limits or its form: 900.1 and −0.1 lie outside PVF's 0.0..900.0, 501 and 70000
    // lie above SVH's 500, and "101" converts to 16.
    ParameterDefinition time = def(5, 0, 0, 9959), bits = def(6, 0, 0, 15);
    struct Case {
        const ParameterDefinition* d;
        const char* text;
    };
    const Case cases[] = {{&pvf, "900.1"}, {&pvf, "-0.1"}, {&sv, "501"}, {&time, "7:60"}, {&bits, "101"}, {&sv, "70000"}};
    store.clearEditedFlags();
    for (const Case& c : cases) {
        refused.clear();
        const int was = value(*c.d);
        EXPECT_EQ(commit(*c.d, c.text), edit::Editor::Result::Refused) << c.text;
        // Every refusal reports 116 exactly once, stores nothing and marks nothing.
        EXPECT_EQ(refused, std::vector<int>{116}) << c.text;
        EXPECT_EQ(value(*c.d), was) << c.text;
        EXPECT_FALSE(store.isEdited(0, c.d->registers[0])) << c.text;
    }
    // A choice in the channel's value list: 116 from the view, 128 from the detail screen.
    refused.clear();
    EXPECT_EQ(editor.commitCode(1, inputType, 0, 29, edit::Mode::View), edit::Editor::Result::Refused);
    EXPECT_EQ(editor.commitCode(1, inputType, 0, 29, edit::Mode::Detail), edit::Editor::Result::Refused);
    EXPECT_EQ(refused, (std::vector<int>{116, 128}));
    EXPECT_EQ(editor.commitCode(0, inputType, 0, 29, edit::Mode::View), edit::Editor::Result::Accepted) << "channel 1 has no list";
}

// Online: the module takes the value first; the same value is not sent; a refused write
// stores nothing; a defining register and a command open the "Communication" window.
TEST(EditOnline, WritesGoToTheModuleFirst)
{
    // Station 1 with kCodeA on a simulated line. The store is attached to the line's master and
    // settings.online is set, so commits go to the module.
    sim::LineConfig c;
    c.stations = {{1, kCodeA}};
    SimulatedLine line(c);
    ASSERT_TRUE(line.started()) << line.error();
    TextTable texts;
    texts.load(vok::test::kSampleLanguage, "");
    DefinitionTables tables(vok::test::kSampleLanguage);
    tables.loadSpecialRegisters(texts);
    tables.buildRegisterMaps();
    DataStore store;
    store.attach(line.master.get(), &line.reporter);
    store.stationPresent[0] = 1;
    TransferContext ctx(*line.master, store, tables, line.reporter);
    Workers workers(ctx);
    edit::Editor editor(store, tables, workers, line.settings);
    std::vector<std::pair<int, int>> failed;
    std::vector<int> rows;
    editor.onWriteFailed = [&](int id, int rc) { failed.push_back({id, rc}); };
    editor.openCommunication = [&](int, int, int row) { rows.push_back(row); };
    editor.beforeOfflineChange = [](int) { ADD_FAILURE() << "online changes are not undoable"; };
    line.settings.online = 1;

    ParameterDefinition pvf, inputType, at;
    ASSERT_EQ(tables.findDefinition(ListType::Function, "PVF", pvf), kTableOk);
    ASSERT_EQ(tables.findDefinition(ListType::Function, "INTYP", inputType), kTableOk);
    ASSERT_EQ(tables.findDefinition(ListType::Function, "AT", at), kTableOk);
    const int reg = pvf.registers[0];
    // The module and the store both start at 50, so committing 50 has nothing to send.
    line.sim().setRegister(1, reg, 50);
    store.setStoredValue(1, reg, 50);

    line.sim().clearWrites();
    EXPECT_EQ(editor.commitValue(0, pvf, 50, 50, edit::Mode::View), edit::Editor::Result::Accepted);
    EXPECT_TRUE(line.sim().writes().empty()) << "the current value again: no write";

    EXPECT_EQ(editor.commitValue(0, pvf, 50, 75, edit::Mode::View), edit::Editor::Result::Accepted);
    EXPECT_EQ(line.sim().registerValue(1, reg), 75);
    std::uint16_t v = 0;
    store.getStoredValue(1, reg, v);
    EXPECT_EQ(v, 75);
    EXPECT_TRUE(store.isEdited(0, reg));
    EXPECT_TRUE(rows.empty()) << "no window for a register that defines nothing";

    store.clearEditedFlags();
    // Each fault makes the module answer with exception 2 or not answer at all. The commit then
    // fails, reporting 121 with the module's result code, and the store keeps 75 without an edit
    // mark.
    for (auto [fault, rc] : {std::pair{"exception", exceptionResult(2)}, {"silent", static_cast<int>(kCommNoAnswer)}}) {
        failed.clear();
        line.sim().setFault(1, fault, fault == std::string("exception") ? "2" : "", true, nullptr);
        EXPECT_EQ(editor.commitValue(0, pvf, 75, 80, edit::Mode::View), edit::Editor::Result::Failed) << fault;
        line.sim().clearFaults(1);
        EXPECT_EQ(failed, (std::vector<std::pair<int, int>>{{121, rc}})) << fault;
        store.getStoredValue(1, reg, v);
        EXPECT_EQ(v, 75) << fault;
        EXPECT_FALSE(store.isEdited(0, reg)) << fault;
    }

    // A defining register: the module recalculates, the station is read back.
    EXPECT_EQ(editor.commitCode(0, inputType, 0, 21, edit::Mode::View), edit::Editor::Result::Accepted);
    // A defining register opens the window with row −1; the command further down passes row 0.
    EXPECT_EQ(rows, std::vector<int>{-1});
    // From the detail screen too, and for an event module as for a control module.
    rows.clear();
    EXPECT_EQ(editor.commitCode(0, inputType, 21, 22, edit::Mode::Detail), edit::Editor::Result::Accepted);
    // Channel index 64 maps as elsewhere: 64 / 4 + 1 = 17, slot 0.
    EXPECT_TRUE(editor.dependentUpdate(64, inputType.registers[0], 0)) << "station 17, channel 1";
    EXPECT_EQ(rows, (std::vector<int>{-1, -1}));
    // A command: the monitor follows it.
    rows.clear();
    EXPECT_EQ(editor.commitCode(0, at, 0, 1, edit::Mode::View), edit::Editor::Result::Accepted);
    EXPECT_EQ(rows, std::vector<int>{0});
    EXPECT_TRUE(workers.monitorRunning(1, 0, 0));
    workers.stopAllWorkers();
    line.link->close();
}

// A change that rescales other values lists them first and goes ahead only when confirmed;
// the list is what the update then does. The sample folder's hysteresis is a width: it
// follows the span and never turns negative.
TEST_F(EditChannel, ConsequencesAreAskedBeforeARescale)
{
    const ParameterDefinition inputType = find("INTYP"), sv = find("SV"), hysteresis = find("AL1h");
    ASSERT_EQ(value(inputType), 0);
    // Lists what input type 1 would move on channel 1 without changing anything; the commit below
    // is measured against this list.
    const auto list = editor.consequences(0, inputType, 1);
    EXPECT_EQ(list.size(), 90u) << "the sample channel's values that a range of -150..600 moves";
    EXPECT_TRUE(editor.consequences(0, find("PVF"), 5).empty()) << "a register that defines nothing";
    const int svBefore = value(sv);

    int asked = 0;
    editor.confirmConsequences = [&](int, const ParameterDefinition&, const std::vector<edit::Editor::Consequence>& l) {
        ++asked;
        EXPECT_EQ(l.size(), list.size());
        return false;
    };
    // With confirmConsequences returning false, commitCode returns Refused before anything is
    // stored or any undo hook runs.
    EXPECT_EQ(editor.commitCode(0, inputType, 0, 1, edit::Mode::View), edit::Editor::Result::Refused);
    EXPECT_EQ(value(inputType), 0);
    EXPECT_EQ(value(sv), svBefore) << "cancelled: nothing changed";
    EXPECT_EQ(before, 0) << "not even an undo step";

    editor.confirmConsequences = [&](int, const ParameterDefinition&, const std::vector<edit::Editor::Consequence>&) {
        ++asked;
        return true;
    };
    EXPECT_EQ(editor.commitCode(0, inputType, 0, 1, edit::Mode::View), edit::Editor::Result::Accepted);
    EXPECT_EQ(asked, 2);
    const ValueFormatter f = editor.formatter();
    // Each entry's "after" text must match what the update actually wrote; the set value is the
    // entry checked here.
    for (const auto& c : list) {
        if (c.name == "Set value (ch1)") {
            EXPECT_EQ(c.after, f.formatValue(0, static_cast<std::uint16_t>(value(sv)), sv));
        }
    }
    // The width is stored as 50 at one decimal; unlike a set value, it scales with the span and
    // does not shift with the base.
    EXPECT_EQ(value(hysteresis), 50) << "1.0 of a span of 150 is 5.0 of a span of 750";
}
