/*
 * Checks the command-line parser by comparing a text rendering of its result with an expected
 * string. DumpLine parses a line and renders its words, quote flags and redirections command by
 * command, or gives ERR for a refusal, so one comparison covers the split, the quoting and the
 * order together. The tables go from ordinary lines through edge cases of quotes and blanks to
 * refusals and to values holding shell characters. Nothing here runs a command, so the paths in
 * the lines need not exist.
 */
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <string>

// A parsed line as text: words as {word} (q{word} when quoted), then the
// redirections, the commands joined by " | "; or "ERR" on a refusal.
static std::string DumpLine(const char *pszLine) {
    // The parsed words point into line.achText, so they are copied into str before line goes out
    // of scope.
    CmdLine line;
    char achErr[128];
    if (ParseCmdLine(pszLine, &line, achErr, sizeof achErr) != 0) {
        // achErr starts uninitialised, so this holds only if the parser writes a reason on
        // refusal. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_NE(achErr[0], 0) << "a refusal gives a reason: " << pszLine;
        return "ERR";
    }
    std::string str;
    for (int s = 0; s < line.cStage; s++) {
        const CmdStage &stage = line.aStage[s];
        if (s > 0)
            str += " | ";
        for (int a = 0; a < stage.cArg; a++) {
            if (a > 0)
                str += " ";
            str += std::string(stage.afQuoted[a] ? "q{" : "{") + stage.apszArg[a] + "}";
        }
        // The stored order is kept because it matters: ">nul 2>&1" silences both descriptors,
        // while "2>&1 >nul" leaves descriptor 2 on the old target of descriptor 1.
        for (int r = 0; r < stage.cRedir; r++) {
            str += " " + std::to_string(stage.aRedir[r].iFd) + ">";
            str += stage.aRedir[r].iTarget == CMD_TO_NUL
                       ? std::string("nul")
                       : "&" + std::to_string(stage.aRedir[r].iTarget);
        }
    }
    return str;
}

TEST(CmdLine, InstallerLines) {
    struct {
        const char *pszLine, *pszWant;
    } aCase[] = {
        {"attrib -r C:\\opt\\* /s >nul 2>&1", "{attrib} {-r} {C:\\opt\\*} {/s} 1>nul 2>&1"},
        {"unpack \"E:\\KIT\"\\base C:", "{unpack} q{E:\\KIT\\base} {C:}"},
        {"unpack \"E:\\KIT\"\\toolfat C:\\opt\\dcelocal\\include\\dce.fat\\",
         "{unpack} q{E:\\KIT\\toolfat} {C:\\opt\\dcelocal\\include\\dce.fat\\}"},
        {"echo y | xcopy C:\\opt\\dcelocal\\examples.fat\\* C:\\opt\\dcelocal\\examples /s /e "
         ">nul 2>&1",
         "{echo} {y} | {xcopy} {C:\\opt\\dcelocal\\examples.fat\\*} {C:\\opt\\dcelocal\\examples} "
         "{/s} {/e} 1>nul 2>&1"},
        {"dir \"E:\\KIT\"\\base >nul 2>&1", "{dir} q{E:\\KIT\\base} 1>nul 2>&1"},
        {"start rpcd", "{start} {rpcd}"},
        {"start /N /FS /B /MIN \"RPC Daemon\" rpcd",
         "{start} {/N} {/FS} {/B} {/MIN} q{RPC Daemon} {rpcd}"},
    };
    for (const auto &c : aCase)
        EXPECT_EQ(DumpLine(c.pszLine), c.pszWant) << c.pszLine;
}

TEST(CmdLine, QuotesBlanksAndRedirections) {
    // A quote switches grouping on or off inside a word, so "a b"c" d" is the single word a bc d,
    // and an empty pair of quotes still counts as a word.
    struct {
        const char *pszLine, *pszWant;
    } aCase[] = {
        {"  DIR\tx  ", "{DIR} {x}"},
        {"dir \"a b\"c\" d\"", "{dir} q{a bc d}"},
        {"dir \"\"", "{dir} q{}"},
        {"dir \"a|b>c&d<e\"", "{dir} q{a|b>c&d<e}"},
        {"dir x>nul", "{dir} {x} 1>nul"},
        {"dir x 1>NUL 2> nul", "{dir} {x} 1>nul 2>nul"},
        {"dir x 2>&1 >nul", "{dir} {x} 2>&1 1>nul"},
        {"dir x >\"nul\"", "{dir} {x} 1>nul"},
        {"dir x2>nul", "{dir} {x2} 1>nul"},  // a handle digit only opens a word
        {"dir 12>nul", "{dir} {12} 1>nul"},
        {"echo y|dir x", "{echo} {y} | {dir} {x}"},
        {"echo >nul | dir x", "{echo} 1>nul | {dir} {x}"},
        {"\"echo\" a", "q{echo} {a}"},
    };
    for (const auto &c : aCase)
        EXPECT_EQ(DumpLine(c.pszLine), c.pszWant) << c.pszLine;
}

TEST(CmdLine, Refusals) {
    const char *apszLine[] = {
        "",
        "   ",
        "dir x & start evil",
        "dir x && dir y",
        "dir x&start",
        "dir x || dir y",
        "echo a | dir x | dir y",
        "dir x | dir y",  // only ECHO feeds a pipe
        "| dir x",
        "echo a |",
        "dir < x",
        "dir x >y",
        "dir x >nul.txt",
        "dir x >>nul",
        "dir x 2>&3",
        "dir x 2>&",
        "dir x 2>&1&start",
        "dir x >",
        "dir \"x",
        "dir x\"y",
        "dir x\nstart evil",
        "dir \"x\ry\"",
        ">nul",
        "0>nul dir",
    };
    for (const char *psz : apszLine)
        EXPECT_EQ(DumpLine(psz), "ERR") << psz;
    // One byte over the limit: 4097 bytes against CMD_MAX_LINE of 4096.
    EXPECT_EQ(DumpLine(std::string(CMD_MAX_LINE + 1, 'a').c_str()), "ERR");
    std::string strMany = "echo";
    // The name and 64 arguments make 65 words, one more than CMD_MAX_ARGS. The line is only 132
    // bytes long, so the length limit is not what refuses it.
    for (int i = 0; i < CMD_MAX_ARGS; i++)
        strMany += " a";
    EXPECT_EQ(DumpLine(strMany.c_str()), "ERR");
}

// Outside values quoted by the installer stay one word whatever they hold;
// raw, they either stay the one intended command or the line is refused.
TEST(CmdLine, HostileValues) {
    // The first three rows quote the value and keep one word; the others leave it raw or with a
    // stray quote. "x>nul\base" is refused because the target is then nul\base and not nul.
    struct {
        const char *pszLine, *pszWant;
    } aCase[] = {
        {"dir \"x&start\"\\base >nul 2>&1", "{dir} q{x&start\\base} 1>nul 2>&1"},
        {"dir \"x|dir\"\\base >nul 2>&1", "{dir} q{x|dir\\base} 1>nul 2>&1"},
        {"dir \"x>y\"\\base >nul 2>&1", "{dir} q{x>y\\base} 1>nul 2>&1"},
        {"dir x&start\\base >nul 2>&1", "ERR"},
        {"dir x|dir\\base >nul 2>&1", "ERR"},
        {"dir x>y\\base >nul 2>&1", "ERR"},
        {"dir x\"y\\base >nul 2>&1", "ERR"},
        {"unpack x|echo\\base C:", "ERR"},
        {"dir x>nul\\base >nul 2>&1", "ERR"},
        {"dir x\"&start\\base >nul 2>&1", "ERR"},
    };
    for (const auto &c : aCase)
        EXPECT_EQ(DumpLine(c.pszLine), c.pszWant) << c.pszLine;
}
