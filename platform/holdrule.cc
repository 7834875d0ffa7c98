// Which devices a walk holds its deleted files on; see holdrule.h.
//
// While a device is undecided, its files go alternately held and plain,
// and the walk's own cost of each step is timed: plain, the unlink (and
// the close of a probe's handle, which then frees the file); held, the
// open of the hold, the unlink and the hand-over of the handle. After
// kcSample of each, the medians decide (one step in ten cost 4x the
// median on a busy host). Medians of the installer's removals of 10,000
// files of 16 bytes on this kind of host, in us, plain / held:
//   ext4 with discard     119-492 / 9-16   (9x-40x)
//   ext4 without discard  19-31 / 8-12     (2.2x-2.7x)
//   tmpfs                 6-10 / 4-9       (1.0x-1.5x)
// A whole removal with the hold took half the time on both ext4 drives,
// as the freeing went to the closer threads, and 10-25% less on tmpfs,
// for two host calls per file and the closers' time, which a busy host
// lends. Only where the freeing waits for the device does a walk without
// it fall behind rm (1.2x over 1,000,000 files), so the lines below take
// in the drive that discards alone, with room on both counts. The device
// is looked at again after some thousands of files, less often while the
// answer stays the same, so that a decision taken on a cold cache or a
// device whose behaviour changes is not kept.
#include "platform/holdrule.h"

#include <algorithm>
#include <vector>

#include "platform/file_testing.h"

enum {
    kcSample = 16,       // steps of each way before a decision
    kcLookFirst = 4096,  // files held or not before the first look again
    kcLookMost = 65536,  // and at most, while the answer stays
};
static const double kdPlainOverHeld = 3;  // the plain step's cost over the held one's
static const int64_t kllPlainFloorNs = 40000;

struct DevRule {
    dev_t dev;
    BOOL fDeciding;
    BOOL fDecided;  // once: fHold is an answer
    BOOL fHold;
    ULONG cLeft;  // files before the next look
    ULONG cLookGap;
    int cHeld, cPlain;
    int64_t allHeld[kcSample], allPlain[kcSample];
};
static std::vector<DevRule> gvRules;
static size_t giLast;  // the rule used last: a walk stays on one device

static DevRule *RuleOf(dev_t dev) {
    if (giLast < gvRules.size() && gvRules[giLast].dev == dev)
        return &gvRules[giLast];
    for (giLast = 0; giLast < gvRules.size(); giLast++)
        if (gvRules[giLast].dev == dev)
            return &gvRules[giLast];
    DevRule rule = {};
    rule.dev = dev;
    rule.fDeciding = TRUE;
    gvRules.push_back(rule);
    return &gvRules[giLast];
}

static int64_t Median(int64_t *pll, int c) {
    std::sort(pll, pll + c);
    return (pll[(c - 1) / 2] + pll[c / 2]) / 2;
}

BOOL VyrHoldNext(dev_t dev, BOOL *pfSample) {
    DevRule *pRule = RuleOf(dev);
    *pfSample = pRule->fDeciding;
    if (pRule->fDeciding)
        return pRule->cHeld < kcSample && (pRule->cHeld <= pRule->cPlain);
    if (--pRule->cLeft == 0) {
        pRule->fDeciding = TRUE;
        pRule->cHeld = pRule->cPlain = 0;
    }
    return pRule->fHold;
}

void VyrNoteHoldCost(dev_t dev, BOOL fHeld, int64_t llNs) {
    DevRule *pRule = RuleOf(dev);
    if (!pRule->fDeciding)
        return;
    if (fHeld && pRule->cHeld < kcSample)
        pRule->allHeld[pRule->cHeld++] = llNs;
    else if (!fHeld && pRule->cPlain < kcSample)
        pRule->allPlain[pRule->cPlain++] = llNs;
    if (pRule->cHeld < kcSample || pRule->cPlain < kcSample)
        return;
    int64_t llHeld = Median(pRule->allHeld, kcSample);
    int64_t llPlain = Median(pRule->allPlain, kcSample);
    BOOL fHold = (double)llPlain > kdPlainOverHeld * (double)llHeld && llPlain > kllPlainFloorNs;
    // The same answer again: looked at less often.
    if (pRule->fDecided && fHold == pRule->fHold)
        pRule->cLookGap = std::min<ULONG>(2 * pRule->cLookGap, kcLookMost);
    else
        pRule->cLookGap = kcLookFirst;
    pRule->cLeft = pRule->cLookGap;
    pRule->fHold = fHold;
    pRule->fDecided = TRUE;
    pRule->fDeciding = FALSE;
}

void VyrForgetHoldRules(void) {
    gvRules.clear();
    giLast = 0;
}
