// Packages of the benchmarks: plain tar files written through libarchive,
// the member names and sizes laid out by the caller.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

struct PerfMember {
    std::string strName;  // '/' separated
    size_t cb;
    bool fReadOnly;
};

/*
** Writes the members in their order to a tar at strPath (compressed with
** iFilter), each file's data a slice of one pseudo-random block: random
** bytes, or with fText words such as a source tree holds, which compress
** as text does. Returns 0 or 1.
*/
static inline int PerfMkPackage(const std::string &strPath, const std::vector<PerfMember> &vMember,
                                int iFilter = ARCHIVE_FILTER_NONE, bool fText = false) {
    struct archive *pArc = archive_write_new();
    archive_write_set_format_pax_restricted(pArc);
    archive_write_add_filter(pArc, iFilter);
    if (archive_write_open_filename(pArc, strPath.c_str()) != ARCHIVE_OK) {
        archive_write_free(pArc);
        return 1;
    }
    std::vector<char> vData((1 << 20) + 4096);
    unsigned uSeed = 12345;
    for (size_t i = 0; i < vData.size(); i++) {
        unsigned u = (uSeed = uSeed * 1103515245 + 12345) >> 16;
        // Text: words of 2 to 9 letters from 16, and blanks between them.
        vData[i] = fText ? (u % 6 == 0 ? ' ' : (char)('a' + u % 16)) : (char)u;
    }
    int iRc = 0;
    for (size_t i = 0; i < vMember.size() && iRc == 0; i++) {
        const PerfMember &m = vMember[i];
        struct archive_entry *pEntry = archive_entry_new();
        archive_entry_set_pathname(pEntry, m.strName.c_str());
        archive_entry_set_filetype(pEntry, AE_IFREG);
        archive_entry_set_perm(pEntry, m.fReadOnly ? 0444 : 0644);
        archive_entry_set_size(pEntry, (la_int64_t)m.cb);
        archive_entry_set_mtime(pEntry, 1000000000, 0);
        if (archive_write_header(pArc, pEntry) != ARCHIVE_OK)
            iRc = 1;
        for (size_t off = 0; off < m.cb && iRc == 0;) {
            size_t cbPart = m.cb - off < (1u << 20) ? m.cb - off : (1u << 20);
            if (archive_write_data(pArc, vData.data() + (off + i) % 4096, cbPart) < 0)
                iRc = 1;
            off += cbPart;
        }
        archive_entry_free(pEntry);
    }
    if (archive_write_close(pArc) != ARCHIVE_OK)
        iRc = 1;
    archive_write_free(pArc);
    return iRc;
}

// The kit as it ships: about 200 MB in 10,000 files of varied sizes, spread
// over 400 directories three levels deep, one directory after another in
// turn as its build writes them.
enum { kcKitFiles = 10000, kcKitDirs = 400, kcbKit = 200 << 20 };

static inline std::vector<PerfMember> PerfKitMembers(void) {
    std::vector<PerfMember> v;
    size_t cbAverage = kcbKit / kcKitFiles;
    for (int i = 0; i < kcKitFiles; i++) {
        int iDir = i % kcKitDirs;
        char achName[128];
        snprintf(achName, sizeof achName, "opt/dcelocal/d%02d/s%02d/t%03d/file%05d.dat", iDir % 7,
                 iDir % 13, iDir, i);
        size_t cb = (i % 10 == 0) ? cbAverage * 8 : cbAverage * 2 / 9 + (size_t)(i % 97) * 64;
        v.push_back({achName, cb, i % 5 == 0});
    }
    return v;
}
