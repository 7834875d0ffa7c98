// The installer's entry point: the few options of the command line, then
// start-up and the main menu, or an unattended session.
#include <getopt.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "menus/answers.h"
#include "menus/menus.h"
#include "platform/console.h"
#include "platform/lock.h"
#include "platform/machine.h"
#include "platform/overlay.h"
#include "platform/record.h"
#include "settings/settings.h"

#if !defined(KV_VERSION) || !defined(KV_YEAR)
#error "KV_VERSION and KV_YEAR come from the project's version and date in CMakeLists.txt"
#endif

// Values of the long options that have no short one.
enum { OPT_HELP = 256, OPT_VERSION, OPT_ANSWERS, OPT_PRINT_ANSWERS, OPT_DRY_RUN };

struct OPTIONROW {
    const char *pszName;  // the long name, without "--"
    int iHasArg;          // no_argument or required_argument
    int iVal;             // OPT_... or the short option's character
    const char *pszArg;   // the argument's name in --help, or nullptr
    const char *pszHelp;  // its line in --help
};

// One row per option; ParseOptions has one case per row.
static const OPTIONROW aOptions[] = {
    {"help", no_argument, OPT_HELP, nullptr, "display this help and exit"},
    {"version", no_argument, OPT_VERSION, nullptr, "output version information and exit"},
    {"answers", required_argument, OPT_ANSWERS, "FILE",
     "run unattended from the answers in FILE (- for standard input)"},
    {"print-answers", no_argument, OPT_PRINT_ANSWERS, nullptr,
     "write the answers this machine was last set up with (else start-up's), and exit"},
    {"dry-run", no_argument, OPT_DRY_RUN, nullptr,
     "show what the actions would do; change nothing on the machine"},
};
static const int cOptions = (int)(sizeof aOptions / sizeof aOptions[0]);

static void PrintOptions(void) {
    char achLeft[64];
    for (int i = 0; i < cOptions; i++) {
        const OPTIONROW *pRow = &aOptions[i];
        const char *pszArg = pRow->pszArg ? pRow->pszArg : "";
        const char *pszEq = pRow->pszArg ? "=" : "";
        if (pRow->iVal < 256)
            snprintf(achLeft, sizeof achLeft, "-%c, --%s%s%s", pRow->iVal, pRow->pszName, pszEq,
                     pszArg);
        else
            snprintf(achLeft, sizeof achLeft, "    --%s%s%s", pRow->pszName, pszEq, pszArg);
        printf("  %-23s %s\n", achLeft, pRow->pszHelp);
    }
}

static void PrintHelp(void) {
    printf("Usage: %s [OPTION]... [ACTION]...\n", achProgram);
    fputs(
        "Install, configure, start and remove the Kelvane runtime on a Vyr machine.\n"
        "\n"
        "With no option and no action the interactive session starts at the main\n"
        "menu. Keys are taken without Enter; typed answers end at Enter. Standard\n"
        "input may be a file or a pipe that holds a whole session. Menus and the\n"
        "runs' messages go to standard output, the program's own messages to\n"
        "standard error.\n"
        "\n"
        "  main menu                1 Install, 2 Configure, 3 Start RPCD,\n"
        "                           4 Start CDSLITED, 5 Remove entire \\OPT tree\n"
        "  install and config menu  1-9 change that line, Enter installs or configures\n"
        "  every menu               Esc returns to the main menu, or ends the installer\n"
        "\n"
        "Actions given as operands run unattended, in their order, in place of the\n"
        "answers file's actions line; without --answers every value is start-up's:\n"
        "  install         install the packages chosen (the install menu's Enter)\n"
        "  configure       configure this host (the configuration menu's Enter)\n"
        "  start-rpcd      start the RPC daemon (main menu 3)\n"
        "  start-cdslited  start the cdslited daemon (main menu 4)\n"
        "  remove          remove the target drive's \\OPT tree (main menu 5)\n"
        "  unconfigure     take back what the configuration runs did\n"
        "\n"
        "Options:\n",
        stdout);
    PrintOptions();
    fputs(
        "\n"
        "Environment:\n"
        "  VYR_MACHINE             the machine directory (default: ~/.vyr, from HOME)\n"
        "  DCELOCAL                its first character is the default target drive\n"
        "  RPC_SUPPORTED_PROTSEQS  the protocol sequences in use (default: all five)\n"
        "  HOSTNAME                the host name when no lan0 interface gives one\n"
        "  LANG                    the value of LANG written into CONFIG.SYS\n"
        "  PATH                    where Start RPCD and Start CDSLITED find the daemons\n"
        "\n"
        "Exit status:\n"
        "  0  the session ended (a failed command is reported on the console);\n"
        "     unattended, every action ran and succeeded\n"
        "  1  unattended, a check refused or an action failed (or printed an\n"
        "     error); or output could not be written\n"
        "  2  a bad option or operand, a bad answers file, a machine that\n"
        "     cannot be loaded, or a dry run that cannot keep it apart\n"
        "  3  with --dry-run, nothing to do: by the machine's record, every\n"
        "     action already ran and succeeded as asked, and its files are as\n"
        "     it left them\n"
        "\n"
        "Full documentation: man kelvane-install\n",
        stdout);
}

static void PrintVersion(void) {
    printf("%s %s\n", achProgram, KV_VERSION);
    printf(
        "Copyright (C) %s the authors of the Kelvane installer.\n"
        "License MIT: <https://opensource.org/licenses/MIT>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n",
        KV_YEAR);
}

// What --help and --version print must have reached its reader.
static int FlushOut(void) {
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    fprintf(stderr, "%s: write error: %s\n", achProgram, strerror(errno));
    return 1;
}

__attribute__((format(printf, 1, 2))) static int Usage(const char *pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    fprintf(stderr, "%s: ", achProgram);
    vfprintf(stderr, pszFormat, args);
    va_end(args);
    fprintf(stderr, "\nTry '%s --help' for more information.\n", achProgram);
    return 2;
}

static const char *OptionName(int iVal) {
    for (int i = 0; i < cOptions; i++)
        if (aOptions[i].iVal == iVal)
            return aOptions[i].pszName;
    return nullptr;
}

/*
** Parses the options and the action operands into *pReq. Returns -1 to
** run the session, otherwise the exit status for main.
*/
static int ParseOptions(int argc, char **argv, ANSWERSREQ *pReq) {
    struct option aLong[cOptions + 1];
    char achShort[1 + 2 * cOptions + 1];
    int cchShort = 0;
    // A leading ':' tells a missing argument from an unknown option.
    achShort[cchShort++] = ':';
    for (int i = 0; i < cOptions; i++) {
        aLong[i] = {aOptions[i].pszName, aOptions[i].iHasArg, nullptr, aOptions[i].iVal};
        if (aOptions[i].iVal < 256) {
            achShort[cchShort++] = (char)aOptions[i].iVal;
            if (aOptions[i].iHasArg == required_argument)
                achShort[cchShort++] = ':';
        }
    }
    aLong[cOptions] = {nullptr, 0, nullptr, 0};
    achShort[cchShort] = 0;

    opterr = 0;
    int iOpt;
    while ((iOpt = getopt_long(argc, argv, achShort, aLong, nullptr)) != -1) {
        switch (iOpt) {
            case OPT_HELP:
                PrintHelp();
                return FlushOut();
            case OPT_VERSION:
                PrintVersion();
                return FlushOut();
            case OPT_ANSWERS:
                pReq->pszFile = optarg;
                break;
            case OPT_PRINT_ANSWERS:
                pReq->fPrint = TRUE;
                break;
            case OPT_DRY_RUN:
                pReq->fDryRun = TRUE;
                break;
            case ':':
                // getopt_long has stepped past the element that lacks it.
                if (strncmp(argv[optind - 1], "--", 2) == 0)
                    return Usage("option '--%s' requires an argument", OptionName(optopt));
                return Usage("option requires an argument -- '%c'", optopt);
            default:
                // An unknown long option leaves optopt 0; a known one here was
                // given an argument it does not take.
                if (optopt == 0)
                    return Usage("unrecognized option '%s'", argv[optind - 1]);
                if (OptionName(optopt))
                    return Usage("option '--%s' doesn't allow an argument", OptionName(optopt));
                return Usage("invalid option -- '%c'", optopt);
        }
    }
    // getopt_long has moved the operands to the end, in their order.
    for (int i = optind; i < argc; i++)
        if (!IsActionName(argv[i]))
            return Usage("extra operand '%s'", argv[i]);
    pReq->apszAction = argv + optind;
    pReq->cAction = argc - optind;
    return -1;
}

/*
** Puts the machine behind the private overlay of a dry run, once no other
** installer changes it: the lock is the machine's own, held to the end.
** Returns 0, or the exit status when there can be no dry run.
*/
static int EnterDryRun(void) {
    if (VyrLockMachine() != NO_ERROR)
        return 1;
    const char *pszStep;
    int iErr = VyrOverlayMachine(&pszStep);
    if (iErr == 0)
        return 0;
    ConWarn("--dry-run: cannot keep the machine apart (%s: %s)", pszStep, strerror(iErr));
    return 2;
}

int main(int argc, char **argv, char **envp) {
    (void)envp;
    ANSWERSREQ req = {nullptr, FALSE, FALSE, nullptr, 0};
    int iStatus = ParseOptions(argc, argv, &req);
    if (iStatus >= 0)
        return iStatus;
    if (VyrMachineInit() != 0)
        return 2;
    if (req.fDryRun && !req.fPrint && (iStatus = EnterDryRun()) != 0)
        return iStatus;
    // Keys typed during start-up are keys too; an unattended session reads
    // none and leaves the terminal alone.
    bool fUnattended = req.pszFile != nullptr || req.fPrint || req.fDryRun || req.cAction > 0;
    if (!fUnattended)
        ConInit();
    gargv = argv;
    initialize();
    // After start-up, which never reads the record; a preview must not
    // start it.
    if (!req.fDryRun)
        VyrRecordStart(AnswersForRecord);
    // Unattended: no key is read, and the status says what happened.
    if (fUnattended) {
        ConOutInit();
        return ConOutClose(AnswersSession(&req));
    }
    MainMenu();
    return 0;
}
