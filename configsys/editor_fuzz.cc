// The CONFIG.SYS editor on arbitrary file bytes, names, values and write
// faults, checked against a model of what must come back.
//
// Input: byte 0 holds the mode (bit 0 merge, bit 1 no prefix, bit 2 no
// anchor, bit 3 a write fault, bits 4-7 the variable), byte 1 the value's
// length, byte 2 the fault's byte budget / 8; then the value, then (for
// variables 10-15) a name of 1 to 6 bytes, then the file.
//
// "Unchanged" for a line that does not assign the variable means: the
// line as the text-mode reader gives it (CR LF is one LF, a lone CR is a
// character), up to its first NUL, where the first Ctrl-Z of the file
// counts as a NUL; written back with a CR LF. Every such line comes back
// so, at its place. A replaced line comes back as the assignment; a merged
// one as the line with entries taken out (only for a path list that held
// the directory) and the value with its semicolon put in. A failed write
// leaves the file byte for byte as it was.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "configsys/configsys.h"
#include "platform/os.h"
#include "platform/syscall.h"
#include "platform/textfile.h"
#include "testing/harness.h"

static const char kFile[] = "C:\\CONFIG.SYS";

// The fuzzed writes need not be durable, and an fsync would slow each run.
static int NoFsync(int) {
    return 0;
}

// The fuzzer's own handlers (its timer among them) stay: the cleanup of the
// temporary files would otherwise take over every signal that ends a run.
static int KeepSignals(int, const struct sigaction *, struct sigaction *) {
    errno = EINVAL;
    return -1;
}

static void Check(bool f, const char *pszWhat) {
    if (!f) {
        fprintf(stderr, "editor_fuzz: %s\n", pszWhat);
        abort();
    }
}

static void WriteFile(const std::string &str) {
    FILE *pf = VyrFopen(kFile, "wb");
    Check(pf != nullptr, "cannot write the file");
    fwrite(str.data(), 1, str.size(), pf);
    Check(fclose(pf) == 0, "cannot close the file");
}

static std::string ReadFile(void) {
    FILE *pf = VyrFopen(kFile, "rb");
    Check(pf != nullptr, "the file is gone");
    std::string str;
    char ach[4096];
    size_t cb;
    while ((cb = fread(ach, 1, sizeof ach, pf)) > 0)
        str.append(ach, cb);
    fclose(pf);
    return str;
}

/*
** A string up to its first control character.
*/
static std::string GetOneLine(const std::string &s) {
    size_t i = 0;
    while (i < s.size() && (unsigned char)s[i] >= 0x20 && s[i] != 0x7F)
        i++;
    return s.substr(0, i);
}

static std::string MapUpper(std::string s) {
    static const COUNTRYCODE cc = {0, 0};
    if (!s.empty())
        DosMapCase((ULONG)s.size(), &cc, &s[0]);
    return s;
}

/*
** The model's own reading of an assignment: the first token, or the
** second unless the first is REM, is the name.
*/
static bool IsAssigning(const std::string &strText, const std::string &strName) {
    std::string s = MapUpper(strText);
    size_t i = 0;
    for (int iTok = 0; iTok < 2; iTok++) {
        i = s.find_first_not_of(" \t=", i);
        if (i == std::string::npos)
            return false;
        size_t j = s.find_first_of(" \t=", i);
        std::string strTok = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (strTok == strName)
            return true;
        if (iTok == 0 && strTok == "REM")
            return false;
        i = j == std::string::npos ? s.size() : j;
    }
    return false;
}

/*
** The file as the text-mode reader gives it: each CR LF a single LF.
*/
static std::string GetImage(const std::string &strRaw) {
    std::string s;
    for (size_t i = 0; i < strRaw.size(); i++)
        if (!(strRaw[i] == '\r' && i + 1 < strRaw.size() && strRaw[i + 1] == '\n'))
            s += strRaw[i];
    return s;
}

static std::vector<std::string> GetSegments(const std::string &s) {
    std::vector<std::string> v;
    size_t i = 0, j;
    while ((j = s.find('\n', i)) != std::string::npos) {
        v.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    v.push_back(s.substr(i));
    return v;
}

/*
** TRUE when strSub can be had from str by leaving characters out.
*/
static bool IsSubsequence(const std::string &strSub, const std::string &str) {
    size_t i = 0;
    for (size_t j = 0; i < strSub.size() && j < str.size(); j++)
        if (strSub[i] == str[j])
            i++;
    return i == strSub.size();
}

/*
** A merged line: strText with the value and its semicolon put in (with a
** semicolon in front when appended), and, when fMayRemove, characters
** taken out.
*/
static bool IsMerged(const std::string &strOut, const std::string &strText,
                     const std::string &strValue, bool fMayRemove) {
    for (const std::string &strIns : {strValue + ";", ";" + strValue + ";"}) {
        if (fMayRemove) {
            for (size_t i = strOut.find(strIns); i != std::string::npos;
                 i = strOut.find(strIns, i + 1)) {
                if (IsSubsequence(strOut.substr(0, i) + strOut.substr(i + strIns.size()), strText))
                    return true;
            }
            continue;
        }
        if (strOut.size() != strText.size() + strIns.size())
            continue;
        size_t cchHead = 0, cchTail = 0;
        while (cchHead < strText.size() && strOut[cchHead] == strText[cchHead])
            cchHead++;
        while (cchTail < strText.size() &&
               strOut[strOut.size() - 1 - cchTail] == strText[strText.size() - 1 - cchTail])
            cchTail++;
        for (size_t j = strText.size() - cchTail; j <= cchHead; j++)
            if (strOut.compare(j, strIns.size(), strIns) == 0)
                return true;
    }
    return false;
}

// The entries of drive C beside "." and "..": CONFIG.SYS alone, after an
// edit that went through or failed.
static int CountEntries(void) {
    DIR *pDir = opendir((std::string(FuzzMachineDir()) + "/C").c_str());
    if (!pDir)
        return -1;
    int c = 0;
    while (struct dirent *pde = readdir(pDir))
        c += strcmp(pde->d_name, ".") != 0 && strcmp(pde->d_name, "..") != 0;
    closedir(pDir);
    return c;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    static const char *const apszNames[] = {"PATH",    "DPATH", "INCLUDE", "LIB", "LIBPATH",
                                            "NLSPATH", "LANG",  "HELP",    "REM", "SET"};
    if (cb < 3)
        return 0;
    MkFuzzMachine();
    VyrSetSyscall("fsync", (VyrSyscallPtr)NoFsync);
    VyrSetSyscall("sigaction", (VyrSyscallPtr) static_cast<decltype(osSigaction)>(KeepSignals));
    BOOL fInsert = pb[0] & 1;
    BOOL fVarOnly = (pb[0] >> 1) & 1;
    const char *pszPrereq = (pb[0] & 4) ? nullptr : "\\VURT";
    bool fFault = (pb[0] >> 3) & 1;
    size_t iName = pb[0] >> 4;
    size_t cchValue = pb[1];
    size_t cbBudget = (size_t)pb[2] * 8;
    size_t off = 3;
    if (cchValue > cb - off)
        cchValue = cb - off;
    std::string strValue = GetOneLine(std::string((const char *)pb + off, cchValue));
    off += cchValue;
    std::string strName;
    if (iName < 10) {
        strName = apszNames[iName];
    } else {
        size_t cchName = iName - 9 < cb - off ? iName - 9 : cb - off;
        strName = GetOneLine(std::string((const char *)pb + off, cchName));
        off += cchName;
    }
    std::string strRaw((const char *)pb + off, cb - off);

    WriteFile(strRaw);
    if (fFault) {
        gcbBudget = cbBudget;
        VyrSetSyscall("write", (VyrSyscallPtr)BudgetWrite);
    }
    ULONG ulRC =
        ModConfigSysPathVar(strName.c_str(), strValue.c_str(), pszPrereq, kFile, fInsert, fVarOnly);
    VyrSetSyscall("write", nullptr);
    Check(CountEntries() == 1, "a temporary file is left");
    std::string strOut = ReadFile();
    if (ulRC != 0) {
        Check(fFault, "failed without a fault");
        Check(strOut == strRaw, "a failed edit changed the file");
        return 0;
    }

    // Every line end on disk is CR LF, and no NUL is written.
    for (size_t i = 0; i < strOut.size(); i++) {
        Check(strOut[i] != 0, "NUL written");
        Check(strOut[i] != '\n' || (i > 0 && strOut[i - 1] == '\r'), "LF without CR");
    }

    std::string strImage = GetImage(strRaw);
    size_t iCtrlZ = strImage.find('\x1A');
    if (iCtrlZ != std::string::npos)
        strImage[iCtrlZ] = 0;
    std::vector<std::string> vIn = GetSegments(strImage);
    std::string strUpName = MapUpper(strName);
    std::string strAssign = (fVarOnly ? "" : "SET ") + strUpName + "=" + strValue;
    bool fPathList = false;
    for (size_t i = 0; i < 6; i++)
        if (strUpName == apszNames[i])
            fPathList = true;
    std::string strSearch = strValue.size() > 2 ? MapUpper(strValue).substr(2) : "";

    // The expected lines; a merged line is checked on its own.
    std::vector<std::string> vWant;
    std::vector<int> vMerged;  // index into vIn, or -1
    bool fAssigned = false, fLastMatch = false;
    for (size_t i = 0; i < vIn.size(); i++) {
        std::string strText = vIn[i].substr(0, vIn[i].find('\0'));
        fLastMatch = IsAssigning(strText, strUpName);
        fAssigned = fAssigned || fLastMatch;
        vWant.push_back(fLastMatch && !fInsert ? strAssign : strText);
        vMerged.push_back(fLastMatch && fInsert ? (int)i : -1);
    }
    if (!fAssigned) {
        // The new line starts a line of its own and ends with its LF.
        if (!vWant.back().empty())
            vWant.push_back("");
        vWant.back() = strAssign;
        vWant.push_back("");
        vMerged.resize(vWant.size(), -1);
    } else if (fLastMatch && !fInsert) {
        // A replaced last line gains a line end.
        vWant.push_back("");
        vMerged.push_back(-1);
    }

    std::vector<std::string> vOut = GetSegments(GetImage(strOut));
    Check(vOut.size() == vWant.size(), "lines added or lost");
    for (size_t i = 0; i < vOut.size(); i++) {
        if (vMerged[i] < 0) {
            Check(vOut[i] == vWant[i], "a line changed");
            continue;
        }
        const std::string &strText = vWant[i];
        bool fMayRemove = fPathList && !strSearch.empty() &&
                          MapUpper(strText).find(strSearch) != std::string::npos;
        Check(IsMerged(vOut[i], strText, strValue, fMayRemove), "a merged line is wrong");
    }
    return 0;
}
