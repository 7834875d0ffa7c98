// The bookkeeping of the kept directory handles (path.cc): found by the
// hash of their path, and the least recently used let go first, each in
// constant time however many thousands are kept.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

// Slot numbers by the hash of their key: open addressing with linear
// probing, and removal by shifting the entries after back (no marks left,
// so that a table that sees every directory of a package once stays fast).
class VyrSlotIndex {
public:
    // Empty; it grows with the slots it holds.
    void Free(void) {
        std::vector<Entry>().swap(vEntry);
        cHeld = 0;
    }
    void Add(int iSlot, uint32_t uHash) {
        if ((cHeld + 1) * 2 > vEntry.size())
            Grow();
        cHeld++;
        Put(Entry{uHash, iSlot});
    }
    void Remove(int iSlot, uint32_t uHash) {
        if (vEntry.empty())
            return;
        size_t cMask = vEntry.size() - 1;
        size_t i = uHash & cMask;
        for (; vEntry[i].iSlot != iSlot; i = (i + 1) & cMask)
            if (vEntry[i].iSlot < 0)
                return;
        cHeld--;
        // Each entry after it, up to a free one, moves into the hole when
        // its own place does not lie between the hole and it.
        for (size_t j = (i + 1) & cMask;; j = (j + 1) & cMask) {
            if (vEntry[j].iSlot < 0)
                break;
            size_t iHome = vEntry[j].uHash & cMask;
            if (((j - iHome) & cMask) >= ((j - i) & cMask)) {
                vEntry[i] = vEntry[j];
                i = j;
            }
        }
        vEntry[i] = Entry{0, -1};
    }
    // The first slot of hash uHash for which fnMatch(iSlot) holds, or -1.
    template <typename F>
    int Find(uint32_t uHash, F fnMatch) const {
        if (vEntry.empty())
            return -1;
        size_t cMask = vEntry.size() - 1;
        for (size_t i = uHash & cMask; vEntry[i].iSlot >= 0; i = (i + 1) & cMask)
            if (vEntry[i].uHash == uHash && fnMatch(vEntry[i].iSlot))
                return vEntry[i].iSlot;
        return -1;
    }

private:
    struct Entry {
        uint32_t uHash;
        int iSlot;  // -1: free
    };
    void Grow(void) {
        std::vector<Entry> vOld(vEntry.empty() ? 64 : vEntry.size() * 2, Entry{0, -1});
        vOld.swap(vEntry);
        for (const Entry &e : vOld)
            if (e.iSlot >= 0)
                Put(e);
    }
    void Put(Entry e) {
        size_t cMask = vEntry.size() - 1;
        size_t i = e.uHash & cMask;
        while (vEntry[i].iSlot >= 0)
            i = (i + 1) & cMask;
        vEntry[i] = e;
    }
    std::vector<Entry> vEntry;  // a power of two long, at most half full
    size_t cHeld = 0;
};

// The slots in order of use, the least recently used first: a list
// through two arrays of slot numbers.
class VyrSlotOrder {
public:
    // Room for the slots below cSlots, as they come into use.
    void Extend(int cSlots) {
        if ((size_t)cSlots > vLink.size())
            vLink.resize((size_t)cSlots, Link{-1, -1, false});
    }
    void Free(void) {
        std::vector<Link>().swap(vLink);
        iOldest = iNewest = -1;
    }
    bool Listed(int i) const {
        return vLink[i].fListed;
    }
    int Oldest(void) const {
        return iOldest;
    }
    void PushNewest(int i) {
        vLink[i] = Link{iNewest, -1, true};
        (iNewest >= 0 ? vLink[iNewest].iNewer : iOldest) = i;
        iNewest = i;
    }
    void Unlink(int i) {
        if (!vLink[i].fListed)
            return;
        (vLink[i].iOlder >= 0 ? vLink[vLink[i].iOlder].iNewer : iOldest) = vLink[i].iNewer;
        (vLink[i].iNewer >= 0 ? vLink[vLink[i].iNewer].iOlder : iNewest) = vLink[i].iOlder;
        vLink[i] = Link{-1, -1, false};
    }

private:
    struct Link {
        int iOlder, iNewer;
        bool fListed;
    };
    std::vector<Link> vLink;
    int iOldest = -1, iNewest = -1;
};
