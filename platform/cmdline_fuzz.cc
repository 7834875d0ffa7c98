// Fuzzes the command-line grammar: any bytes parse or are refused without a
// fault, and any value that VyrQuoteArg accepts stays one word of one
// command, whatever it holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cmd.h"
#include "platform/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    std::string str((const char *)pb, cb);
    str = str.c_str();  // up to the first NUL

    static CmdLine line;
    char achErr[128];
    if (ParseCmdLine(str.c_str(), &line, achErr, sizeof achErr) == 0) {
        if (line.cStage < 1 || line.cStage > CMD_MAX_STAGES)
            abort();
        for (int s = 0; s < line.cStage; s++) {
            if (line.aStage[s].cArg < 1)
                abort();
            for (int a = 0; a < line.aStage[s].cArg; a++) {
                const char *psz = line.aStage[s].apszArg[a];
                if (psz < line.achText || psz >= line.achText + sizeof line.achText)
                    abort();
            }
        }
    } else if (achErr[0] == 0) {
        abort();
    }

    char achQuoted[CMD_MAX_LINE];
    if (VyrQuoteArg(str.c_str(), achQuoted, sizeof achQuoted) == 0) {
        std::string strLine = std::string("dir ") + achQuoted + "\\base >nul 2>&1";
        if (ParseCmdLine(strLine.c_str(), &line, achErr, sizeof achErr) != 0)
            abort();
        if (line.cStage != 1 || line.aStage[0].cArg != 2 || line.aStage[0].cRedir != 2)
            abort();
        if (std::string(line.aStage[0].apszArg[1]) != str + "\\base")
            abort();
    }
    return 0;
}
