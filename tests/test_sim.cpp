// The simulated line against our master over a pseudo-terminal, and against an
// independent master (mbpoll).

#include "control.h"
#include "dependent.h"
#include "linefile.h"
#include "recalc.h"
#include "storeutil.h"
#include "texttable.h"
#include "simfixture.h"

#include <chrono>
#include <cstdio>
#include <tuple>
#include <gtest/gtest.h>

using namespace vok;
using vok::test::SimulatedLine;

namespace {

const char* kCodeA = "VOKA112N01000";
const char* kCodeE = "VOKE100N01000";
const char* kCodeV = "VOKV100N01000";

sim::LineConfig demoConfig()
{
    sim::LineConfig c;
    // Stations at addresses 1, 2, 4 and 17 with their module codes, plus modules at addresses 64
    // and 128.
    c.stations = {{1, kCodeA}, {2, kCodeA}, {4, kCodeV}, {17, kCodeE}};
    c.modules = {{64, "VOKP100N01000"}, {128, "VOKC100N01000"}};
    // A command register written here falls back to 0 after this delay.
    // CommandRegisterFallsBackToZero polls for that.
    c.commandResetMs = 200;
    c.extraStation = 4;
    return c;
}

// Each of the 13 identification words holds one character. The cast to char keeps only the low
// byte.
std::string codeOf(const std::uint16_t (&words)[13])
{
    std::string s;
    for (std::uint16_t w : words)
        s.push_back(static_cast<char>(w));
    return s;
}

} // namespace

TEST(Sim, ReadsAndWritesEveryStationKind)
{
    SimulatedLine line(demoConfig());
    ASSERT_TRUE(line.started()) << line.error();
    std::uint16_t id[13] = {};
    for (auto [station, code] : {std::pair{1, kCodeA}, {4, kCodeV}, {17, kCodeE}, {64, "VOKP100N01000"}, {128, "VOKC100N01000"}}) {
        // Registers 30901 to 30913 hold the module code for every kind: stations and the modules
        // at 64 and 128.
        EXPECT_EQ(line.read(station, 30901, id, 13), kCommOk) << station;
        EXPECT_EQ(codeOf(id), code) << station;
    }
    // Defaults of the language folder: input type 0, decimal point 1, range 0-150.0.
    std::uint16_t v[8] = {};
    ASSERT_EQ(line.read(1, 41001, v, 8), kCommOk);
    EXPECT_EQ(v[2], 1u);
    EXPECT_EQ(v[3], 1500u);
    // The written value is checked twice: once read back over the line and once straight from the
    // simulator's store.
    EXPECT_EQ(line.write(1, 41100, 123), kCommOk);
    EXPECT_EQ(line.read(1, 41100, v), kCommOk);
    EXPECT_EQ(v[0], 123u);
    EXPECT_EQ(*line.sim().registerValue(1, 41100), 123u);
    // An event module: module-wide registers; a process value moves on its own.
    EXPECT_EQ(line.read(17, 40001, v, 2), kCommOk);
    EXPECT_EQ(line.read(1, 31001, v), kCommOk);
    EXPECT_NE(v[0], 0u) << "the process value swings around the set value";

    // Each failure maps to its own master result: Modbus exception 2 for an undefined register or
    // a channel block the event module lacks, and no answer for an empty address.
    EXPECT_EQ(line.read(1, 40999, v), exceptionResult(2)) << "not a defined register";
    EXPECT_EQ(line.write(17, 41001, 1), exceptionResult(2)) << "an event module has no channel blocks";
    EXPECT_EQ(line.read(3, 40001, v), kCommNoAnswer) << "nobody at address 3";
}

TEST(Sim, ConnectionCheckRegistersAndCommands)
{
    SimulatedLine line(demoConfig());
    ASSERT_TRUE(line.started()) << line.error();
    std::uint16_t v[2] = {};
    // Address 63 answers on its own. Its register 40990 keeps a written value, here 0xF864.
    EXPECT_EQ(line.read(63, 40990, v), kCommOk);
    EXPECT_EQ(line.write(63, 40990, 0xF864), kCommOk);
    EXPECT_EQ(line.read(63, 40990, v), kCommOk);
    EXPECT_EQ(v[0], 0xF864);
    ASSERT_EQ(line.read(63, 30941, v, 2), kCommOk);
    // The two words are a bitmask of present stations. 0x000B sets bits 0, 1 and 3, which are
    // stations 1, 2 and 4. Bit 0 of the second word, bit 16 overall, is station 17.
    EXPECT_EQ(v[0], 0x000Bu) << "stations 1, 2 and 4";
    EXPECT_EQ(v[1], 0x0001u) << "station 17";
    EXPECT_EQ(line.read(63, 30943, v), kCommOk);
    EXPECT_EQ(v[0], 4u);

}

TEST(Sim, CommandRegisterFallsBackToZero)
{
    SimulatedLine line(demoConfig());
    ASSERT_TRUE(line.started()) << line.error();
    vok::TextTable texts;
    texts.load(vok::test::kSampleLanguage, "");
    vok::DefinitionTables tables(vok::test::kSampleLanguage);
    tables.loadSpecialRegisters(texts);
    // The special register tables give the address of the first command register of channel index
    // 1. Zero would mean the role has no register.
    const int at = tables.specials().reg(SpecialRole::Command1, 1); // channel 2
    ASSERT_NE(at, 0);
    EXPECT_EQ(line.write(2, at, 1), kCommOk);
    std::uint16_t v = 0;
    EXPECT_EQ(line.read(2, at, &v), kCommOk);
    EXPECT_EQ(v, 1u);
    const auto t0 = std::chrono::steady_clock::now();
    // Polls every 50 ms for up to 3 s until the simulated module clears the command back to 0.
    while (v != 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line.read(2, at, &v);
    }
    EXPECT_EQ(v, 0u);

    // A new range upper makes the module rescale the set value of the channel.
    const int upper = tables.specials().reg(SpecialRole::RangeUpper, 0);
    const int sv = tables.specials().reg(SpecialRole::LimitedValue, 0);
    // On the default range of 0 to 1500, a set value of 500 is a third of the span. Raising the
    // range upper to 3000 rescales it to a third of 3000, which is 1000.
    ASSERT_EQ(line.write(1, sv, 500), kCommOk);
    ASSERT_EQ(line.write(1, upper, 3000), kCommOk);
    EXPECT_EQ(line.read(1, sv, &v), kCommOk);
    EXPECT_EQ(v, 1000u);
}

TEST(Sim, EachFaultGivesTheMastersResult)
{
    struct Case {
        const char* fault;
        const char* arg;
        int result;
    };
    const Case cases[] = {
        {"silent", "", kCommNoAnswer},
        {"crc", "1", kCommCrcError},
        {"wrong-address", "", kCommWrongAddress},
        {"exception", "6", exceptionResult(6)},
        {"truncate", "", kCommCrcError},
        {"garbage", "5", kCommOk},
    };
    SimulatedLine line(demoConfig());
    ASSERT_TRUE(line.started()) << line.error();
    for (const Case& c : cases) {
        std::string error;
        // Each fault is set on station 2 only. Station 1 is then read to show the line still
        // answers others, and the fault is cleared before the next case.
        ASSERT_TRUE(line.sim().setFault(2, c.fault, c.arg, true, &error)) << error;
        std::uint16_t v[4] = {};
        EXPECT_EQ(line.read(2, 41001, v, 4), c.result) << c.fault;
        EXPECT_EQ(line.read(1, 41001, v, 4), kCommOk) << "the line recovers after " << c.fault;
        line.sim().clearFaults(2);
    }
    // Another identity: the module reports a different code.
    ASSERT_TRUE(line.sim().setFault(0, "ident", "VOKB200N01R00", true, nullptr));
    std::uint16_t id[13] = {};
    EXPECT_EQ(line.read(1, 30901, id, 13), kCommOk);
    EXPECT_EQ(codeOf(id), "VOKB200N01R00");
}

TEST(Sim, GatewayFramesAndTheirStatus)
{
    // The third argument gives a line whose frames carry a status. A zstatus fault makes a read
    // return that status, 3 here, and a silent station gives kCommNoZAnswer instead of
    // kCommNoAnswer.
    SimulatedLine line(demoConfig(), SimulatedLine::fastTiming(), true);
    ASSERT_TRUE(line.started()) << line.error();
    std::uint16_t v[4] = {};
    EXPECT_EQ(line.read(1, 41001, v, 4), kCommOk);
    EXPECT_EQ(v[3], 1500u);
    EXPECT_EQ(line.write(1, 41100, 77), kCommOk);
    EXPECT_EQ(*line.sim().registerValue(1, 41100), 77u);
    line.sim().setFault(1, "zstatus", "3", true, nullptr);
    EXPECT_EQ(line.read(1, 41001, v), 3);
    line.sim().setFault(1, "silent", "", true, nullptr);
    EXPECT_EQ(line.read(1, 41001, v), kCommNoZAnswer);
}

TEST(Sim, FamilyOneAnswersStation1At128)
{
    sim::LineConfig c;
    c.family = 1;
    c.stations = {{1, "VOKC100N01000"}};
    SimulatedLine line(c);
    ASSERT_TRUE(line.started()) << line.error();
    // The master must be told the family too, so that it addresses station 1 the same way the
    // simulated family 1 line answers it.
    line.master->setModuleFamily(1);
    std::uint16_t v = 0;
    EXPECT_EQ(line.read(1, 40001, &v), kCommOk);
    EXPECT_EQ(v, 1u) << "host address default";
}

TEST(Sim, ResynchronisesAfterGarbage)
{
    SimulatedLine line(demoConfig());
    ASSERT_TRUE(line.started()) << line.error();
    PortHandle port = line.open();
    // Noise, a half frame and a frame for another address, then silence.
    const std::uint8_t noise[] = {0x5A, 0xFF, 0x01, 0x03, 0x00};
    // The bytes go straight onto the port, bypassing the master: noise, then a full request for
    // address 9 that the simulator must not answer.
    port->writeBytes(noise, sizeof noise);
    const auto other = modbus::readRequest(9, 40001, 1);
    port->writeBytes(other.data(), static_cast<int>(other.size()));
    // This pause leaves silence on the line before the next request, so that request starts a
    // clean frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::uint16_t v[4] = {};
    EXPECT_EQ(line.read(1, 41001, v, 4), kCommOk);
    EXPECT_EQ(v[3], 1500u);
}

TEST(Sim, LineFilesAndControlCommands)
{
    sim::LineDescription d;
    std::string error;
    // "fault * crc 0.5" is stored under key 0 of faults. "framing z" sets zFraming.
    ASSERT_TRUE(sim::parseLineText("family 0\nbaud 38400\nstation 3 VOKA112N01000\nfault * crc 0.5\nframing z\n",
                                   "/base", d, &error)) << error;
    EXPECT_EQ(d.timing.baud, 38400);
    EXPECT_TRUE(d.zFraming);
    EXPECT_EQ(d.config.stations.at(3), "VOKA112N01000");
    EXPECT_DOUBLE_EQ(d.config.faults.at(0).crcRate, 0.5);
    for (const char* bad : {"station 33 VOKA112N01000", "station 1 ABC", "fault 1 fire", "baud fast", "colour red"}) {
        sim::LineDescription x;
        EXPECT_FALSE(sim::parseLineText(bad, "", x, &error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
    // Every shipped line file must both parse and start as a simulated line.
    for (const char* shipped : {"demo", "full", "faulty", "com1"}) {
        sim::LineDescription x;
        EXPECT_TRUE(sim::loadLineFile(VOK_SOURCE_DIR "/sample/lines/" + std::string(shipped) + ".line", x, &error))
            << error;
        sim::SimLine l(x.config);
        EXPECT_TRUE(l.start(&error)) << shipped << ": " << error;
    }

    sim::LineConfig config = demoConfig();
    config.languageFolder = vok::test::kSampleLanguage;
    sim::SimLine l(config);
    ASSERT_TRUE(l.start(&error)) << error;
    EXPECT_EQ(sim::executeCommand(l, "fault 1 silent"), "ok");
    // status lists each station with its address, code and active faults.
    EXPECT_NE(sim::executeCommand(l, "status").find("station 1 (address 1) VOKA112N01000 silent"), std::string::npos);
    EXPECT_EQ(sim::executeCommand(l, "set 1 41100 42"), "ok");
    EXPECT_EQ(sim::executeCommand(l, "get 1 41100"), "ok 42");
    EXPECT_EQ(sim::executeCommand(l, "get 1 40999"), "error: no such register");
    EXPECT_EQ(sim::executeCommand(l, "station 5 none"), "ok");
    // Unknown commands and out-of-range stations give a reply beginning with "error".
    EXPECT_EQ(sim::executeCommand(l, "frobnicate").rfind("error", 0), 0u);
    EXPECT_EQ(sim::executeCommand(l, "fault 40 silent").rfind("error", 0), 0u);
}

TEST(Sim, IndependentMasterReadsTheSimulator)
{
    if (std::system("command -v mbpoll > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "mbpoll is not installed";
    sim::LineTiming timing;
    timing.baud = 19200;
    SimulatedLine line(demoConfig(), timing);
    ASSERT_TRUE(line.started()) << line.error();
    // Holding registers 41001-41004 of station 1 (mbpoll counts references from 1).
    const std::string cmd = "mbpoll -m rtu -a 1 -b 19200 -P none -t 4 -r 1001 -c 4 -1 -0 -q " + line.path() + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    // pclose returns mbpoll's exit status, and 0 means it succeeded.
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_NE(out.find("1500"), std::string::npos) << out;
}

// The module's own recalculation against figures worked out by hand from the rules.
TEST(SimModule, RecalculationRulesByHand)
{
    struct Rescale {
        int v, b1, s1, b2, s2, out;
    };
    // Worked by hand: 300 on a range starting at 200 with a span of 1000 is 10 %, giving 100 on 0
    // plus 1000. 2500 of 10000 is 25 %, giving 200 + 250 = 450. 750 of 1500 is 50 %, giving -1500
    // + 5000 = 3500. The cases at 100 and at -300 lie below their first range and give 0.
    for (const Rescale& r : {Rescale{500, 0, 1000, 0, 2000, 1000}, Rescale{300, 200, 1000, 0, 1000, 100},
                             Rescale{2500, 0, 10000, 200, 1000, 450}, Rescale{100, 200, 1000, 0, 1000, 0},
                             Rescale{750, 0, 1500, -1500, 10000, 3500}, Rescale{5, 0, 0, 10, 90, 100},
                             Rescale{-300, 0, 1000, 0, 3000, 0}})
        EXPECT_EQ(sim::moduleRescale(r.v, r.b1, r.s1, r.b2, r.s2), r.out) << r.v << " from " << r.b1 << "+" << r.s1;

    int maxDp = -1, lower = 0, upper = 0;
    // Each call fills maxDp, lower and upper in place. A false return marks a combination without
    // a fixed range.
    ASSERT_TRUE(sim::moduleFixedRange(4, 0, 1, maxDp, lower, upper));
    EXPECT_EQ(std::tuple(maxDp, lower, upper), std::tuple(1, -1500, 8500));
    ASSERT_TRUE(sim::moduleFixedRange(3, 1, 1, maxDp, lower, upper));
    EXPECT_EQ(std::tuple(maxDp, lower, upper), std::tuple(1, -2380, 5720));
    ASSERT_TRUE(sim::moduleFixedRange(14, 1, 0, maxDp, lower, upper));
    EXPECT_EQ(std::tuple(maxDp, lower, upper), std::tuple(0, -326, 1472));
    EXPECT_FALSE(sim::moduleFixedRange(21, 0, 0, maxDp, lower, upper));
    EXPECT_FALSE(sim::moduleFixedRange(4, 2, 0, maxDp, lower, upper));

    for (auto [type, second, cls] : {std::tuple{5, false, -100}, {35, false, -30}, {37, true, -30}, {15, true, -100},
                                     {15, false, 0}, {17, true, -100}, {60, false, 0}, {-1, true, 0}})
        EXPECT_EQ(sim::moduleAlarmClass(type, second), cls) << type << (second ? " second" : " value");
}

// The sample folder's tables with their special registers and register maps.
struct SampleTables {
    SampleTables()
    {
        // The special registers are read from the loaded texts, so texts must load first. The
        // register maps are built after them.
        texts.load(vok::test::kSampleLanguage, "");
        tables.loadSpecialRegisters(texts);
        tables.buildRegisterMaps();
    }
    vok::TextTable texts;
    // Declared after texts, so texts already exists when the constructor body uses both.
    vok::DefinitionTables tables{vok::test::kSampleLanguage};
};

// The module's conversion of an alarm value when its alarm type moves it to another class,
// with values worked out by hand on a range of 200..1200 (a lower limit other than 0, so
// that no conversion is the identity).
TEST(SimModule, AlarmValueFollowsItsClassByHand)
{
    SampleTables sample;
    vok::DefinitionTables& tables = sample.tables;
    const SpecialRegisters& sp = tables.specials();
    vok::DataStore module;
    vok::test::defineStation(module, 1, kCodeA);
    tables.applyDefaults(vok::ListType::Function, module);
    // Values are stored as uint16_t, and get() reinterprets them as int16_t, so negative alarm
    // values and limits read back signed.
    auto set = [&](SpecialRole role, int v) { module.setStoredValue(1, sp.reg(role, 0), static_cast<std::uint16_t>(v)); };
    auto get = [&](SpecialRole role) {
        std::uint16_t v = 0;
        module.getStoredValue(1, sp.reg(role, 0), v);
        return static_cast<int>(static_cast<std::int16_t>(v));
    };
    ASSERT_NE(sp.reg(SpecialRole::AlarmType1, 0), 0);
    set(SpecialRole::RangeLower, 200);
    set(SpecialRole::RangeUpper, 1200);
    set(SpecialRole::AlarmType1, 1);
    set(SpecialRole::AlarmValue1, 300);
    struct Step {
        int type, valueBefore, valueAfter;
    };
    // Absolute 300 is 100 above the lower limit; a deviation of 100 is 10.0 % of the span;
    // 25.0 % of the span is 250 above the lower limit.
    for (const Step& st : {Step{5, 300, 100}, Step{35, 100, 100}, Step{1, 250, 450}}) {
        set(SpecialRole::AlarmValue1, st.valueBefore);
        // The previous type is read before the new one is stored, because recalculate() takes the
        // old value of the changed register to decide the conversion.
        const int old = get(SpecialRole::AlarmType1);
        set(SpecialRole::AlarmType1, st.type);
        EXPECT_TRUE(sim::recalculate(module, sp, tables.maps(), 1, sp.reg(SpecialRole::AlarmType1, 0),
                                     static_cast<std::uint16_t>(old)));
        EXPECT_EQ(get(SpecialRole::AlarmValue1), st.valueAfter) << old << " -> " << st.type;
    }
}

// The loader's offline update and the module's recalculation, written apart, agree on every
// holding register of the channel through a run of changes of the sample folder.
TEST(SimModule, AgreesWithTheLoadersOfflineUpdate)
{
    SampleTables sample;
    vok::DefinitionTables& tables = sample.tables;
    const SpecialRegisters& sp = tables.specials();
    vok::DataStore loader, module;
    for (vok::DataStore* s : {&loader, &module}) {
        vok::test::defineStation(*s, 1, kCodeA);
        tables.applyDefaults(vok::ListType::Function, *s);
        // Values off the defaults, so that rescaling has something to move.
        for (int i = 0; i < kHoldingRegisters; ++i) {
            std::uint16_t v = 0;
            // Only holding registers that read back 0 and have a nonzero holdingKind for the first
            // channel are filled, with 37 * (i % 23) + 11. For example, i = 0 gives 11 and i = 24
            // gives 48. Both stores get identical values.
            if (s->getStoredValue(1, kFirstHolding + i, v) == 0 && tables.maps().holdingKind[0][i] != 0)
                s->setStoredValue(1, kFirstHolding + i, static_cast<std::uint16_t>(37 * (i % 23) + 11));
        }
    }
    struct Change {
        SpecialRole role;
        int channel;
        int value;
    };
    const Change changes[] = {
        {SpecialRole::InputType, 0, 21},  {SpecialRole::RangeUpper, 0, 2000}, {SpecialRole::RangeLower, 0, -500},
        {SpecialRole::AlarmType1, 0, 5},  {SpecialRole::AlarmType1, 0, 35},   {SpecialRole::AlarmType1, 0, 1},
        {SpecialRole::AlarmType2, 1, 17}, {SpecialRole::AlarmType2, 1, 37},   {SpecialRole::InputType, 0, 4},
        {SpecialRole::Unit, 0, 1},        {SpecialRole::DecimalPoint, 0, 0},  {SpecialRole::InputType, 1, 13},
        {SpecialRole::LimitUpper, 0, 50}, {SpecialRole::LimitLower, 0, 80},
    };
    int moved = 0;
    for (const Change& c : changes) {
        const int reg = sp.reg(c.role, c.channel);
        // A role with no register for this channel gives 0 and is skipped.
        if (reg == 0)
            continue;
        // A snapshot of the loader's registers, used after the change to count which other
        // registers moved.
        std::vector<std::uint16_t> before(kHoldingRegisters);
        for (int i = 0; i < kHoldingRegisters; ++i)
            loader.getStoredValue(1, kFirstHolding + i, before[static_cast<std::size_t>(i)]);
        SCOPED_TRACE(std::string(specialRoleName(c.role)) + " of channel " + std::to_string(c.channel + 1));
        // The old value comes from the loader. Both stores hold the same value as long as every
        // earlier change agreed.
        std::uint16_t old = 0;
        loader.getStoredValue(1, reg, old);
        for (vok::DataStore* s : {&loader, &module})
            s->setStoredValue(1, reg, static_cast<std::uint16_t>(c.value));
        applyDependentUpdate(loader, sp, tables.maps(), 1, c.channel, reg, old, false);
        EXPECT_TRUE(sim::recalculate(module, sp, tables.maps(), 1, reg, old));
        int differ = 0;
        for (int r = kFirstHolding; r < kFirstHolding + kHoldingRegisters; ++r) {
            std::uint16_t a = 0, b = 0;
            loader.getStoredValue(1, r, a);
            module.getStoredValue(1, r, b);
            // Every differing register counts, but only the first three per change are reported,
            // to keep the failure output short.
            if (a != b && ++differ <= 3)
                ADD_FAILURE() << "register " << r << ": loader " << static_cast<std::int16_t>(a) << ", module "
                              << static_cast<std::int16_t>(b);
            // Counts registers other than the written one whose loader value changed. Summed over
            // all changes this must exceed 100, so the agreement is about real rescaling and not
            // about untouched registers.
            moved += r != reg && before[static_cast<std::size_t>(r - kFirstHolding)] != a;
        }
    }
    EXPECT_GT(moved, 100) << "the changes moved other registers";
}
