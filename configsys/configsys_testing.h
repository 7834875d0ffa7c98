// The generator of random start-up files that the plan's differential
// tests use, for every test that runs the plan over many files.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

// A random start-up file, and the merge variables it assigns.
struct GenFile {
    // Lines end in a mix of CR LF and bare LF, so compare this text byte for byte and don't
    // normalize it.
    std::string strText;
    // Holds the upper-case spelling from apszMerged even where the file has the name in lower
    // case; the apszReplaced names are never entered here.
    std::set<std::string> setAssigned;
};

// Every choice is drawn from the caller's rng, so adding, dropping or reordering a draw changes
// all later files made from the same seed.
inline GenFile MkRandomConfigSys(std::mt19937 &rng) {
    // Entries that no plan value merely begins: such an entry would end
    // the search for older copies before the real one, on every run.
    static const char *const apszEntries[] = {".",
                                              "C:\\VURT",
                                              "C:\\VURT\\DLL",
                                              "c:\\vurt\\system",
                                              "C:\\TCPIP\\BIN",
                                              "C:\\TOOLS",
                                              "D:\\OPT\\DCELOCAL\\BIN",
                                              "E:\\OPT\\DCELOCAL\\LIB",
                                              "c:\\opt\\dcelocal\\etc",
                                              "C:\\OPT\\DCELOCAL\\INCLUDE",
                                              "D:\\OPT\\DCELOCAL\\NLS\\MSG\\%L\\%N",
                                              "C:\\X\\OPT\\DCELOCAL\\BIN",
                                              "C:\\OPT\\DCELOCAL\\LIB"};
    static const char *const apszMerged[] = {"LIBPATH", "PATH",    "DPATH",
                                             "NLSPATH", "INCLUDE", "LIB"};
    static const char *const apszReplaced[] = {"DCELOCAL", "LANG", "IEEE", "RPC_SUPPORTED_PROTSEQS",
                                               "NIDLDIR"};
    // Includes near misses of a real assignment, such as a PATH behind REM and "SET X PATH=1";
    // none of these lines adds to setAssigned.
    static const char *const apszOther[] = {"BUFFERS=90",
                                            "REM SET PATH=C:\\OLD",
                                            "SET HELP=C:\\VURT\\HELP;",
                                            "",
                                            "   ",
                                            "\t",
                                            "REM a\rlone CR",
                                            "CLOCK=YES",
                                            "SET X PATH=1",
                                            "SET PROMPT=[$p]",
                                            "DEVICE=C:\\LANNET\\PROTMAN.SYS"};
    // Gives 0 to n-1, so n must not be 0; used as a condition, Pick(4) holds three times in four.
    auto Pick = [&](size_t n) { return (size_t)(rng() % n); };
    auto Cased = [&](const std::string &s) {
        std::string t = s;
        if (Pick(3) == 0)
            for (char &c : t)
                c = (char)tolower((unsigned char)c);
        return t;
    };
    GenFile gen;
    std::vector<std::string> vLines;
    for (const char *pszOther : apszOther)
        if (Pick(2))
            vLines.push_back(pszOther);
    for (const char *pszVar : apszMerged) {
        // The draw comes before each copy: no copy half the time, one a quarter, two a quarter.
        for (int iCopy = 0; iCopy < 2 && Pick(2); iCopy++) {
            std::string strLine = strcmp(pszVar, "LIBPATH") == 0 ? "" : Cased("SET ");
            strLine += Cased(pszVar) + (Pick(4) ? "=" : " = ");
            size_t cEntries = Pick(5);
            // The 13 must equal the number of apszEntries: too large reads past the array, too
            // small leaves the last entries unused.
            for (size_t i = 0; i < cEntries; i++)
                strLine += std::string(i ? ";" : "") + apszEntries[Pick(13)];
            // Independent of the entry count, so with no entries the value can be a lone ";".
            if (Pick(2))
                strLine += ";";
            if (Pick(6) == 0)
                strLine += "\rtail";
            vLines.push_back(strLine);
            gen.setAssigned.insert(pszVar);
        }
    }
    for (const char *pszVar : apszReplaced)
        if (Pick(2))
            vLines.push_back(Cased(std::string("SET ") + pszVar + "=old"));
    // Separates the two copies of a variable and puts them in any order.
    std::shuffle(vLines.begin(), vLines.end(), rng);
    for (size_t i = 0; i < vLines.size(); i++)
        gen.strText += vLines[i] + (Pick(4) ? "\r\n" : "\n");
    // The Ctrl-Z end-of-file mark follows the last line end, so such a text does not end in '\n'.
    if (Pick(4) == 0)
        gen.strText += "\x1A";
    return gen;
}
