#include "platform/membername.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstring>

#include <string>
#include <vector>

// Names of every kind of byte run a header can hold: what the tar formats
// read back must be, byte for byte and null for null, libarchive's own
// conversion of it.
TEST(MemberName, TarNamesAreLibarchivesUtf8) {
    const std::vector<std::string> vName = {
        "plain/ascii.txt",
        "d\xc3\xa9j\xc3\xa0/\xe2\x82\xac\xf0\x9f\x98\x80.txt",  // two, three, four bytes
        "edge/\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
        "over/\xc0\xaf",                      // overlong slash
        "over/\xe0\x80\xaf",                  // overlong, three bytes
        "over/\xf0\x80\x80\xaf",              // overlong, four bytes
        "sur/\xed\xa0\x80",                   // lone high surrogate
        "sur/\xed\xbf\xbf",                   // lone low surrogate
        "cesu/\xed\xa0\xbd\xed\xb8\x80.txt",  // a pair in CESU-8
        "big/\xf4\x90\x80\x80",               // above U+10FFFF
        "big/\xf5\x80\x80\x80",
        "cut/\xe2\x82",  // cut short
        "cut/\xc3",
        "latin1/caf\xe9",
        "cont/\x80\xbf",  // stray continuation bytes
        "ff/\xfe\xff",
    };
    locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
    ASSERT_NE(loc, (locale_t)0);
    locale_t locOld = uselocale(loc);
    for (int iFormat : {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FORMAT_TAR_GNUTAR,
                        ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE}) {
        std::vector<char> vBuf(1 << 20);
        size_t cbUsed = 0;
        struct archive *pOut = archive_write_new();
        ASSERT_EQ(archive_write_set_format(pOut, iFormat), ARCHIVE_OK);
        ASSERT_EQ(archive_write_open_memory(pOut, vBuf.data(), vBuf.size(), &cbUsed), ARCHIVE_OK);
        for (const std::string &str : vName) {
            struct archive_entry *pEntry = archive_entry_new();
            archive_entry_copy_pathname(pEntry, str.c_str());
            archive_entry_set_filetype(pEntry, AE_IFREG);
            archive_entry_set_perm(pEntry, 0644);
            archive_entry_set_size(pEntry, 0);
            archive_write_header(pOut, pEntry);  // pax warns of a name it keeps as binary
            archive_entry_free(pEntry);
        }
        ASSERT_EQ(archive_write_free(pOut), ARCHIVE_OK);

        // Each name read twice, by two readers, so that neither answer is
        // one the other left cached.
        struct archive *apIn[2];
        for (struct archive *&pIn : apIn) {
            pIn = archive_read_new();
            archive_read_support_format_tar(pIn);
            ASSERT_EQ(archive_read_open_memory(pIn, vBuf.data(), cbUsed), ARCHIVE_OK);
        }
        for (size_t i = 0; i < vName.size(); i++) {
            SCOPED_TRACE(std::to_string(iFormat) + " " + std::to_string(i));
            struct archive_entry *pOurs, *pTheirs;
            ASSERT_GE(archive_read_next_header(apIn[0], &pOurs), ARCHIVE_WARN);
            ASSERT_GE(archive_read_next_header(apIn[1], &pTheirs), ARCHIVE_WARN);
            const char *pszOurs = VyrMemberNameUtf8(apIn[0], pOurs);
            const char *pszTheirs = archive_entry_pathname_utf8(pTheirs);
            ASSERT_EQ(pszOurs == nullptr, pszTheirs == nullptr);
            if (pszOurs) {
                EXPECT_EQ(std::string(pszOurs), std::string(pszTheirs));
            }
        }
        for (struct archive *pIn : apIn)
            archive_read_free(pIn);
    }
    uselocale(locOld);
    freelocale(loc);
}

TEST(MemberName, StrictUtf8) {
    struct {
        const char *psz;
        bool fStrict;
    } aCase[] = {
        {"", true},
        {"abc", true},
        {"\xc2\x80\xdf\xbf", true},
        {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", true},
        {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true},
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},
        {"\xed\xa0\x80", false},
        {"\xf0\x8f\xbf\xbf", false},
        {"\xf4\x90\x80\x80", false},
        {"\xe2\x82", false},
        {"\xe2\x28\xac", false},
        {"\x80", false},
        {"\xff", false},
    };
    for (const auto &c : aCase)
        EXPECT_EQ(VyrIsStrictUtf8(c.psz, strlen(c.psz)), c.fStrict)
            << testing::PrintToString(c.psz);
}
