// Which devices a walk holds its deleted files on; see holdrule.h.
//
// While a device is undecided, its files go alternately held and plain,
// and the walk's own cost of each step is timed: plain, the unlink (and
// the close of a probe's handle, which then frees the file); held, the
// open of the hold, the unlink and the hand-over of the handle. After
// kcSample of each, the medians decide (one step in ten was over 4x the
// median here, on a busy host). Measured on this kind of host, 16-byte
// files, medians:
//   ext4 with discard     plain 90-130 us  held 8-24 us
//   ext4 without discard  plain 21-25 us   held 22-23 us
//   tmpfs                 plain 6-8 us     held 17-19 us
// So the hold goes where the plain step costs twice the held one, and
// over 40 us: a gain of microseconds is not worth the closer threads'
// time. The device is looked at again after some thousands of files,
// less often while the answer stays the same, so that a decision made on
// a cold cache or a device whose behaviour changes is not kept forever.
#include "platform/holdrule.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "platform/file_testing.h"

enum {
    kcSample = 16,        // steps of each way before a decision
    kcLookFirst = 4096,   // files held or not before the first look again
    kcLookMost = 65536,   // and at most, while the answer stays
    kiPlainOverHeld = 2,  // the plain step's cost over the held one's
};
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
    BOOL fHold = llPlain > kiPlainOverHeld * llHeld && llPlain > kllPlainFloorNs;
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

int64_t VyrNsNow(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void VyrForgetHoldRules(void) {
    gvRules.clear();
    giLast = 0;
}
