// The directories that UNPACK has made or found, by two 64-bit hashes of
// their folded Vyr path: 16 bytes each, so that a package spread over
// tens of thousands of directories looks at each of them once. Two paths
// would have to share both hashes to be taken for each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class KnownDirs {
public:
    // The key of the first cch bytes of pch.
    struct Key {
        uint64_t u1, u2;
    };
    static Key KeyOf(const char *pch, size_t cch) {
        uint64_t u1 = 14695981039346656037ull, u2 = 0x9e3779b97f4a7c15ull;
        for (size_t i = 0; i < cch; i++) {
            u1 = (u1 ^ (unsigned char)pch[i]) * 1099511628211ull;
            u2 = (u2 + (unsigned char)pch[i] + 1) * 0xff51afd7ed558ccdull;
            u2 ^= u2 >> 29;
        }
        return Key{u1 | 1, u2};  // u1 never 0: an empty slot
    }
    bool Has(Key k) const {
        if (vSlot.empty())
            return false;
        size_t cMask = vSlot.size() - 1;
        for (size_t i = k.u1 & cMask; vSlot[i].u1; i = (i + 1) & cMask)
            if (vSlot[i].u1 == k.u1 && vSlot[i].u2 == k.u2)
                return true;
        return false;
    }
    void Add(Key k) {
        if (Has(k))
            return;
        if ((c + 1) * 2 > vSlot.size())
            Grow();
        size_t cMask = vSlot.size() - 1;
        size_t i = k.u1 & cMask;
        while (vSlot[i].u1)
            i = (i + 1) & cMask;
        vSlot[i] = k;
        c++;
    }
    void Clear() {
        std::vector<Key>().swap(vSlot);
        c = 0;
    }
    size_t Count() const {
        return c;
    }

private:
    void Grow() {
        std::vector<Key> vOld;
        vOld.swap(vSlot);
        vSlot.assign(vOld.empty() ? 64 : vOld.size() * 2, Key{0, 0});
        c = 0;
        for (const Key &k : vOld)
            if (k.u1)
                Add(k);
    }
    std::vector<Key> vSlot;  // open addressing, a power of two long
    size_t c = 0;
};
