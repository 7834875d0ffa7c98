#include "platform/dirslots.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// After any mix of additions and removals, with hashes that collide and
// wrap around the table's end, each slot still held is found by its hash
// and no slot removed is: a removal that left a hole in a run of probes
// would hide the entries after it, and one that left its entry behind
// would hand out a slot no longer kept.
TEST(SlotIndex, FindsExactlyTheSlotsHeldAfterAnyRemovals) {
    struct {
        const char *pszName;
        uint32_t uHashMask;  // few bits: long runs of one hash
        int cStep;           // removal order: every cStep-th (prime to cSlots), round and round
    } aCase[] = {{"distinct", 0xffffffffu, 7},
                 {"four hashes", 3, 13},
                 {"one hash", 0, 17},
                 {"at the table's end", 0x3fu | 0xffff0000u, 11}};
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszName);
        VyrSlotIndex index;
        const int cSlots = 300;
        auto HashOf = [&](int i) { return ((uint32_t)i * 2654435761u | 63u) & c.uHashMask; };
        for (int i = 0; i < cSlots; i++)
            index.Add(i, HashOf(i));
        std::set<int> setHeld;
        for (int i = 0; i < cSlots; i++)
            setHeld.insert(i);
        for (int iRemoved = 0, i = 0; iRemoved < cSlots * 2 / 3; iRemoved++) {
            do
                i = (i + c.cStep) % cSlots;
            while (!setHeld.count(i));
            index.Remove(i, HashOf(i));
            setHeld.erase(i);
            for (int j = 0; j < cSlots; j++) {
                int iFound = index.Find(HashOf(j), [&](int iSlot) { return iSlot == j; });
                ASSERT_EQ(iFound, setHeld.count(j) ? j : -1) << "slot " << j;
            }
        }
    }
}

// The least recently used slot is the one let go, whatever was taken out
// of the order in between.
TEST(SlotOrder, GivesTheLeastRecentlyUsedFirst) {
    VyrSlotOrder order;
    order.Extend(8);
    EXPECT_EQ(order.Oldest(), -1);
    for (int i : {3, 1, 4, 5, 2})
        order.PushNewest(i);
    order.Unlink(3);  // held by a path
    order.Unlink(3);  // and again: no harm
    EXPECT_EQ(order.Oldest(), 1);
    order.Unlink(1);
    order.PushNewest(1);  // used again
    order.PushNewest(3);  // given back
    std::vector<int> vSeen;
    for (int i; (i = order.Oldest()) >= 0;) {
        vSeen.push_back(i);
        order.Unlink(i);
    }
    EXPECT_EQ(vSeen, (std::vector<int>{4, 5, 2, 1, 3}));
}

}  // namespace
