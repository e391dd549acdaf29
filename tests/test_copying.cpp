// Channel copy and station copy in the store: what is copied, what is refused, and what the
// next download will see as changed.

#include "copying.h"
#include "store.h"
#include "storeutil.h"

#include <gtest/gtest.h>

using namespace vok;

namespace {

using vok::test::defineStation;

// The word starts at 0, so the tests compare registers nothing was stored in against 0.
std::uint16_t valueOf(const DataStore& store, int station, int reg)
{
    std::uint16_t v = 0;
    store.getStoredValue(station, reg, v);
    return v;
}

} // namespace

TEST(ChannelCopy, OneChannelOntoTheOthersOfItsStation)
{
    DataStore store;
    defineStation(store, 5, "VOKA112N01000");
    // Channel c fills registers 40000 + 1000c through 40000 + 1000c + 999 with c·1000 + i % 7, so
    // every channel differs; channel 2's register 42010 holds 2003.
    for (int c = 1; c <= 4; ++c) {
        for (int i = 0; i < 1000; ++i)
            store.setStoredValue(5, 40000 + 1000 * c + i, static_cast<std::uint16_t>(c * 1000 + i % 7));
    }
    store.setStoredValue(5, 43010, 2000 + 10 % 7); // already equal to channel 2's: not a change
    store.setCommError(4, 42020, 1);                 // never read on channel 2
    // The arguments are station 5, source channel 2 and target channels 1 to 4; the source channel
    // itself is left out of the copy.
    const CopyCount n = copyChannel(store, 5, 2, 1, 4);
    EXPECT_EQ(n.result, CopyResult::Done);
    for (int c : {1, 3, 4}) {
        EXPECT_EQ(valueOf(store, 5, 40000 + 1000 * c + 10), 2000 + 10 % 7) << c;
        EXPECT_EQ(valueOf(store, 5, 40000 + 1000 * c + 999), 2000 + 999 % 7) << c;
        EXPECT_TRUE(store.isEdited(4, 40000 + 1000 * c + 999)) << c;
        // Source register 42020 failed to read, so at offset 20 each target takes on the failed
        // state instead of a value and gets no edit mark.
        EXPECT_FALSE(store.isEdited(4, 40000 + 1000 * c + 20)) << "a value never read is not the user's";
        EXPECT_TRUE(store.commError(4, 40000 + 1000 * c + 20)) << "and stays failed";
    }
    EXPECT_FALSE(store.isEdited(4, 43010));
    EXPECT_EQ(valueOf(store, 5, 42500), 2000 + 500 % 7);
    EXPECT_FALSE(store.isEdited(4, 42500)) << "the source channel is unchanged";
    // Each of the 3 target channels has 1000 registers. Offset 20 is not counted, which leaves 999
    // each, and 43010 already held 2003, so the total is 3 · 999 − 1 = 2996.
    EXPECT_EQ(n.changed, 3 * 999 - 1);
    EXPECT_EQ(valueOf(store, 5, 40001), 0u) << "nothing outside the channel blocks";

    // A range given as 4..2 and a station with no definition are both refused through the result
    // code, before anything is copied.
    EXPECT_EQ(copyChannel(store, 5, 1, 4, 2).result, CopyResult::Reversed);
    EXPECT_EQ(copyChannel(store, 6, 1, 1, 4).result, CopyResult::NoStation);
}

TEST(StationCopy, ModelLettersRangesAndState)
{
    struct Case {
        const char* what;
        const char* from;
        const char* first;
        const char* last;
        int firstStation;
        int lastStation;
        bool check;
        CopyResult result;
    };
    // Each case defines source station 1 and the two target stations with the given codes. With
    // check false, a model letter the source does not share is still copied, as the last case
    // shows.
    const Case cases[] = {
        {"B onto A..B", "VOKB200N01R00", "VOKA112N01000", "VOKB200N01R00", 2, 3, true, CopyResult::Done},
        {"V onto V..N", "VOKV100N01000", "VOKV100N01000", "VOKN100N01000", 2, 3, true, CopyResult::Incompatible},
        {"A onto V", "VOKA112N01000", "VOKV100N01000", "VOKA112N01000", 2, 3, true, CopyResult::Incompatible},
        {"T onto T", "VOKT100N01000", "VOKT100N01000", "VOKT100N01000", 2, 3, true, CopyResult::Done},
        {"E unchecked", "VOKE100N01000", "VOKA112N01000", "VOKV100N01000", 2, 3, true, CopyResult::Done},
        {"reversed 3..2", "VOKA112N01000", "VOKA112N01000", "VOKA112N01000", 3, 2, true, CopyResult::Reversed},
        {"incompatible before reversed", "VOKV100N01000", "VOKN100N01000", "VOKN100N01000", 3, 2, true,
         CopyResult::Incompatible},
        {"event stations unchecked", "VOKA112N01000", "VOKV100N01000", "VOKN100N01000", 2, 3, false, CopyResult::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataStore store;
        defineStation(store, 1, c.from);
        defineStation(store, c.firstStation, c.first);
        defineStation(store, c.lastStation, c.last);
        // 41011 and 49999 are holding registers that get copied; 31000 is an input register, and
        // each target keeps its own value there.
        store.setStoredValue(1, 41011, 777);
        store.setStoredValue(1, 49999, 5);
        store.setStoredValue(1, 31000, 99);
        for (int t : {2, 3})
            store.setStoredValue(t, 31000, static_cast<std::uint16_t>(t));
        // Keeps the first target's identification so the test can show that the copy does not
        // touch it.
        const auto& ident = store.record(c.firstStation - 1).identification;
        const std::vector<std::uint16_t> firstId(std::begin(ident), std::end(ident));
        const CopyCount n = copyStation(store, 1, c.firstStation, c.lastStation, c.check);
        EXPECT_EQ(n.result, c.result);
        const bool copied = c.result == CopyResult::Done;
        for (int t : {2, 3}) {
            EXPECT_EQ(valueOf(store, t, 41011), copied ? 777u : 0u) << t;
            EXPECT_EQ(valueOf(store, t, 49999), copied ? 5u : 0u) << t;
            EXPECT_EQ(store.isEdited(t - 1, 41011), copied) << t;
            EXPECT_EQ(valueOf(store, t, 31000), t) << t << ": an input register is the module's own";
        }
        EXPECT_EQ(std::vector<std::uint16_t>(std::begin(ident), std::end(ident)), firstId)
            << "the identification stays the target's";
        // Four changes: 41011 and 49999 on each of the two targets.
        EXPECT_EQ(n.changed, copied ? 4 : 0);
    }
}

TEST(StationCopy, AnIncompleteSourceMakesIncompleteTargets)
{
    DataStore store;
    for (int s : {1, 2, 3, 4})
        defineStation(store, s, "VOKA112N01000");
    // Station 1 (index 0) is marked incomplete and its 41011 failed. Station 3 (index 2) starts
    // with its own 41012 failed.
    store.setIncomplete(0, true);
    store.setCommError(0, 41011, 1);
    store.setCommError(2, 41012, 1); // read now from the source
    ASSERT_EQ(copyStation(store, 1, 2, 4, true).result, CopyResult::Done);
    for (int t : {2, 3, 4}) {
        EXPECT_TRUE(store.incomplete(t - 1)) << t;
        EXPECT_TRUE(store.commError(t - 1, 41011)) << t;
        // 41012 read fine on the source, so the target's failure is replaced by the source's
        // value.
        EXPECT_FALSE(store.commError(t - 1, 41012)) << t;
    }
    EXPECT_TRUE(store.isEdited(2, 41012)) << "a failed register given a read value is a change";
}
