// The installer's entry point.
#include <getopt.h>

#include <cstdio>

#include "menus/answers.h"
#include "menus/menus.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "settings/settings.h"

int main(int argc, char **argv, char **envp) {
    static const struct option aOption[] = {
        {"answers", required_argument, nullptr, 'a'},
        {"print-answers", no_argument, nullptr, 'p'},
        {nullptr, 0, nullptr, 0},
    };
    const char *pszAnswers = nullptr;
    int fPrintAnswers = 0;
    int iOpt;

    (void)envp;
    while ((iOpt = getopt_long(argc, argv, "", aOption, nullptr)) != -1) {
        switch (iOpt) {
            case 'a':
                pszAnswers = optarg;
                break;
            case 'p':
                fPrintAnswers = 1;
                break;
            default:
                return 2;
        }
    }
    if (VyrMachineInit() != 0)
        return 2;
    ConInit();
    gargv = argv;
    initialize();
    // Unattended: no key is read, and the status says what happened.
    if (pszAnswers != nullptr || fPrintAnswers)
        return AnswersSession(pszAnswers, fPrintAnswers);
    MainMenu();
    return 0;
}
