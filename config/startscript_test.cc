#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_testing.h"
#include "settings/settings.h"
#include "testing/capture.h"
#include "testing/harness.h"

// The script as it must read, with "@" for the line that fCdslited sets.
static const char kScript[] = R"(/* DCESTART.CMD */

'@echo off'

/* Components to start  */

/* 0 = do not start     */
/* 1 = start            */

CDSLITE_DAEMON=@

/* Setup Environment */

call rxfuncadd 'sysloadfuncs', 'rexxutil', 'sysloadfuncs'
call sysloadfuncs
env='VYRENVIRONMENT'

/* Start RPC daemon */

'start /N /FS /B /MIN "RPC Daemon" rpcd'

pname=rpcd
call wait_daemon
if RESULT = 1 then exit 1


if (CDSLITE_DAEMON) then do

   /* Start CDSLITE Daemon */

   'start /N /FS /B /MIN "CDSLITE Daemon" cdslited'

   pname=cdslited
   call wait_daemon
   if RESULT = 1 then exit 1

end

say 'DCESTART completed successfully.'

return 0


wait_daemon:

say 'Waiting for 'pname' to start...'

line1 = 'DCEVYR_PROCESS_NONE'

curwait = 0

do while line1 \= 'DCEVYR_PROCESS_INITED'

   call syssleep 5
   'RXQUEUE /CLEAR'
   'dcevyrpq 'pname' 2>&1 | RXQUEUE /FIFO'
   PULL dummy .
   PULL line1 .
   if (line1 = 'DCEVYR_PROCESS_INITED') then do
      say ''pname' started.'
      return 0
   end
   curwait=curwait+1
   if (curwait >= 30) then do
      say 'Timed out waiting for 'pname'.'
      say 'DCESTART has failed.'
      return 1
   end

end
)";

// The script on disk: text mode, so CR LF after every line.
static std::string ExpectedScript(BOOL fLocal) {
    std::string str;
    for (const char *pch = kScript; *pch; pch++) {
        if (*pch == '@' && pch[1] == '\n')
            str += fLocal ? '1' : '0';
        else if (*pch == '\n')
            str += "\r\n";
        else
            str += *pch;
    }
    return str;
}

static void Replace(std::string &str, const std::string &strOld, const std::string &strNew) {
    size_t off = str.find(strOld);
    ASSERT_NE(off, std::string::npos) << strOld;
    str.replace(off, strOld.size(), strNew);
}

class StartScriptTest : public ConfigMachineTest {
protected:
    void SetUp() override {
        ConfigMachineTest::SetUp();
        strPath = strMachine + "/C/opt/dcelocal/bin/dcestart.cmd";
    }
    std::string strPath;
};

TEST_F(StartScriptTest, SeventyLinesByteForByte) {
    ASSERT_EQ(std::count(kScript, kScript + sizeof kScript, '\n'), 70);
    WriteHostFile(strPath, std::string(8000, 'x'));
    for (BOOL f : {TRUE, FALSE, TRUE}) {
        SCOPED_TRACE(f ? "cdslited" : "rpcd only");
        SetFlag(&fCdslited, achCdslited, f);
        CapturedOutput capture;
        EXPECT_EQ(Mkdcestart('C'), 0);
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(ReadHostFile(strPath), ExpectedScript(f));
    }
}

// The generated script run by a REXX interpreter, with stand-ins for the
// programs it names. The interpreter hands commands to the host shell, so
// the stand-ins are shell scripts on PATH:
//   start     runs its last argument at once, and logs its arguments;
//   rpcd, cdslited  leave a mark that they ran;
//   dcevyrpq  logs the name it is asked about and reports it initialised
//             once its mark is there (header line on stderr, the state
//             word in lower case, as PULL must upper-case it);
//   RXQUEUE   only for "RXQUEUE /CLEAR": the interpreter takes a command
//             piped into RXQUEUE into its own queue, and its own queue
//             program would need a queue daemon on a TCP port;
//   @echo     the "@echo off" of the Vyr command interpreter.
// The copy that runs, CR LF line ends and all, waits 0 seconds between
// queries instead of 5 (and, for an interpreter without RexxUtil, neither
// loads nor calls it).
class RexxRun : public ::testing::Test {
protected:
    void SetUp() override {
        strRexx = FindOnPath("regina");
        fRexxUtil = !strRexx.empty();
        if (strRexx.empty())
            strRexx = FindOnPath("rexx");
        if (strRexx.empty())
            GTEST_SKIP() << "no REXX interpreter on PATH";
        strMachine = MkConfigMachine();
        strDir = strMachine + "/rexx";
        strBin = strDir + "/bin";
        StandIn("start",
                "printf '%s|' \"$@\" >>\"$LOG/start\"; echo >>\"$LOG/start\"\n"
                "for a; do last=$a; done; exec \"$last\"");
        StandIn("rpcd", "touch \"$LOG/rpcd.up\"");
        StandIn("cdslited", "touch \"$LOG/cdslited.up\"");
        StandIn("RXQUEUE", "exit 0");
        StandIn("@echo", "exit 0");
    }

    static std::string FindOnPath(const char *pszName) {
        const char *psz = getenv("PATH");
        std::string strPath = psz ? psz : "";
        size_t off = 0;
        while (off <= strPath.size()) {
            size_t end = strPath.find(':', off);
            if (end == std::string::npos)
                end = strPath.size();
            std::string strFile = strPath.substr(off, end - off) + "/" + pszName;
            if (end > off && access(strFile.c_str(), X_OK) == 0)
                return strFile;
            off = end + 1;
        }
        return "";
    }

    void StandIn(const char *pszName, const std::string &strBody) {
        std::string strFile = strBin + "/" + pszName;
        WriteHostFile(strFile, "#!/bin/sh\n" + strBody + "\n");
        chmod(strFile.c_str(), 0755);
    }

    // Writes the script (cdslited local when fLocal) and runs a runnable copy of it.
    // Returns the exit status; the output, stdout and stderr, in strOut.
    int RunScript(BOOL fLocal, std::string &strOut) {
        SetFlag(&::fCdslited, achCdslited, fLocal);
        if (Mkdcestart('C') != 0)
            return -1;
        std::string strScript = ReadHostFile(strMachine + "/C/opt/dcelocal/bin/dcestart.cmd");
        EXPECT_EQ(strScript, ExpectedScript(fLocal));
        std::string strCopy = strScript;
        Replace(strCopy, "call syssleep 5", fRexxUtil ? "call syssleep 0" : "nop");
        if (!fRexxUtil) {
            Replace(strCopy, "call rxfuncadd 'sysloadfuncs', 'rexxutil', 'sysloadfuncs'", "nop");
            Replace(strCopy, "call sysloadfuncs", "nop");
        }
        std::string strFile = strDir + "/dcestart.cmd";
        WriteHostFile(strFile, strCopy);
        return RunRexx(strFile, strOut);
    }

    int RunRexx(const std::string &strFile, std::string &strOut) {
        int aiOut[2];
        if (pipe(aiOut) != 0)
            return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(aiOut[1], 1);
            dup2(aiOut[1], 2);
            close(aiOut[0]);
            close(aiOut[1]);
            if (chdir(strDir.c_str()) != 0)
                _exit(126);
            clearenv();
            setenv("PATH", (strBin + ":/usr/bin:/bin").c_str(), 1);
            setenv("LOG", strDir.c_str(), 1);
            execl(strRexx.c_str(), strRexx.c_str(), strFile.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(aiOut[1]);
        char ach[4096];
        ssize_t n;
        while ((n = read(aiOut[0], ach, sizeof ach)) > 0)
            strOut.append(ach, (size_t)n);
        close(aiOut[0]);
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    }

    std::string strRexx, strMachine, strDir, strBin;
    bool fRexxUtil = false;
};

TEST_F(RexxRun, StartsEachDaemonAndWaitsForIt) {
    StandIn("dcevyrpq",
            "echo \"$1\" >>\"$LOG/queries\"\n"
            "echo 'PROCESS STATE' >&2\n"
            "n=$(echo \"$1\" | tr A-Z a-z)\n"
            "if [ -f \"$LOG/$n.up\" ]; then echo dcevyr_process_inited 42\n"
            "else echo DCEVYR_PROCESS_NONE; fi");
    struct Case {
        BOOL fCdslited;
        const char *pszOut, *pszStarts, *pszQueries;
    } aCases[] = {
        {TRUE,
         "Waiting for RPCD to start...\nRPCD started.\n"
         "Waiting for CDSLITED to start...\nCDSLITED started.\n"
         "DCESTART completed successfully.\n",
         "/N|/FS|/B|/MIN|RPC Daemon|rpcd|\n/N|/FS|/B|/MIN|CDSLITE Daemon|cdslited|\n",
         "RPCD\nCDSLITED\n"},
        {FALSE, "Waiting for RPCD to start...\nRPCD started.\nDCESTART completed successfully.\n",
         "/N|/FS|/B|/MIN|RPC Daemon|rpcd|\n", "RPCD\n"},
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.fCdslited ? "cdslited" : "rpcd only");
        for (const char *psz : {"start", "queries", "rpcd.up", "cdslited.up"})
            RmHostTree(strDir + "/" + psz);
        std::string strOut;
        EXPECT_EQ(RunScript(c.fCdslited, strOut), 0);
        EXPECT_EQ(strOut, c.pszOut);
        EXPECT_EQ(ReadHostFile(strDir + "/start"), c.pszStarts);
        EXPECT_EQ(ReadHostFile(strDir + "/queries"), c.pszQueries);
    }
}

TEST_F(RexxRun, GivesUpAfterThirtyQueries) {
    StandIn("dcevyrpq",
            "echo \"$1\" >>\"$LOG/queries\"\n"
            "echo 'PROCESS STATE'\n"
            "echo DCEVYR_PROCESS_STARTING 42");
    std::string strOut;
    EXPECT_EQ(RunScript(TRUE, strOut), 1);
    EXPECT_EQ(strOut,
              "Waiting for RPCD to start...\nTimed out waiting for RPCD.\nDCESTART has failed.\n");
    std::string strQueries;
    for (int i = 0; i < 30; i++)
        strQueries += "RPCD\n";
    EXPECT_EQ(ReadHostFile(strDir + "/queries"), strQueries);
    // cdslited is never started once rpcd failed.
    EXPECT_EQ(ReadHostFile(strDir + "/start"), "/N|/FS|/B|/MIN|RPC Daemon|rpcd|\n");
}
