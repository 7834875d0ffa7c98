// The menus' screens as the tests expect them, built from the values shown.
#pragma once

#include <string>

// The main menu.
inline std::string MainScreen(void) {
    // Adjacent literals join into one string, so the spaces, blank lines and final newline are all
    // part of the expected text.
    return "\n\n\nKelvane Install/Config Options:\n\n"
           "1) Install\n"
           "2) Configure\n"
           "3) Start RPCD\n"
           "4) Start CDSLITED\n"
           "5) Remove entire \\OPT tree\n\n"
           "<ESC> to exit\n";
}

// The values of the install menu.
struct InstallValues {
    // The defaults give a complete screen: source ".", drive C:, runtime code "Yes" and the other
    // choices "No".
    std::string strSource = ".";
    // Holds the letter alone; InstallScreen adds the colon, so 'C' is shown as "C:".
    char chDrive = 'C';
    // This pointer and the four below are not owned and must not be null: InstallScreen appends
    // their text unchanged, so spelling and case count.
    const char *pszRuntime = "Yes";
    const char *pszFAT = "No";
    const char *pszHPFS = "No";
    const char *pszFATExamples = "No";
    const char *pszHPFSExamples = "No";
};

// Builds the screen from top to bottom in option order. Dots pad each numbered label to 30
// characters before its colon, so the values line up; a changed label needs its dots recounted.
inline std::string InstallScreen(const InstallValues &v) {
    std::string s = "\n\n\nKelvane Install Options:\n\n";
    s += "1) Source Path................: " + v.strSource + "\n";
    // The one-character string makes this a concatenation; adding the char straight to the literal
    // would move a pointer instead.
    s += "2) Destination Drive..........: " + std::string(1, v.chDrive) + ":\n";
    // Two C strings cannot be added with +, so the label becomes a std::string first. The source
    // line needs no such step, as strSource already is one.
    s += std::string("3) Install Runtime Code.......: ") + v.pszRuntime + "\n";
    s += std::string("4) Install FAT Tools Code.....: ") + v.pszFAT + "\n";
    s += std::string("5) Install HPFS Tools Code....: ") + v.pszHPFS + "\n";
    s += std::string("6) Install FAT Example Code...: ") + v.pszFATExamples + "\n";
    s += std::string("7) Install HPFS Example Code..: ") + v.pszHPFSExamples + "\n\n";
    s += "Type the number of the option that you would like to change.\n\n";
    s += "<Enter> to install.\n";
    s += "<Esc> to return to Main menu.\n";
    return s;
}

// The values of the configuration menu.
struct ConfigValues {
    // "-none-" is plain text to ConfigScreen; an empty string would leave nothing after the colon.
    std::string strCell = "-none-";
    std::string strHost = "-none-";
    std::string strIP = "-none-";
    std::string strNB = "-none-";
    char chDrive = 'C';
    unsigned long ulCache = 4096;
    unsigned long ulAdaptor = 0;
    const char *pszCdslited = "No";
    const char *pszInitNS = "No";
};

// Works like InstallScreen, but its labels are padded to 29 characters, one fewer.
inline std::string ConfigScreen(const ConfigValues &v) {
    std::string s = "\n\n\nKelvane Base Config Options:\n\n";
    s += "1) Cellname..................: " + v.strCell + "\n";
    s += "2) Local Hostname............: " + v.strHost + "\n";
    s += "3) Cdslited IP Address.......: " + v.strIP + "\n";
    s += "4) Cdslited NetBIOS Name.....: " + v.strNB + "\n";
    s += "5) Target Drive..............: " + std::string(1, v.chDrive) + ":\n";
    // Plain decimal digits without grouping or padding: 4096 gives "4096".
    s += "6) Cache Size (bytes)........: " + std::to_string(v.ulCache) + "\n";
    s += "7) NetBIOS Adaptor Number....: " + std::to_string(v.ulAdaptor) + "\n";
    s += std::string("8) Run CDSLITED Locally......: ") + v.pszCdslited + "\n";
    s += std::string("9) Create Initial Namespace..: ") + v.pszInitNS + "\n\n";
    s += "Type the number of the option that you would like to change.\n\n";
    s += "<Enter> to configure.\n";
    s += "<Esc> to return to Main menu.\n";
    return s;
}

// The questions of the prompts, with their sample lines.
#define DRIVE_QUESTION "\nPlease type the target drive letter [c-z]\n"
// Holds the question and sample line as one literal, since Ask prints the two back to back; a
// change to either text in GetSource must be repeated here.
#define SOURCE_QUESTION "\nWhat is the path to the source build.\nFor example 'r:\\dce'\n"
#define CELL_QUESTION "\nWhat is the cellname?\nFor example 'mycell'\n"
#define HOST_QUESTION "\nWhat is the local hostname?\nFor example 'node7.mycell.example.com'\n"
#define IP_QUESTION \
    "\nWhat is the ip address of the machine running cdslited.exe?\nFor example '192.168.1.20'\n"
// The literal is split in mid-sentence only for width; the parts join without a line break.
#define NB_QUESTION                                                                 \
    "\nWhat is the NetBIOS name of the machine running cdslited.exe?\nFor example " \
    "'02608c2f4e1a'\n"
#define CACHE_QUESTION "\nWhat is the cache size in bytes?\nTo disable the cache enter '0'.\n"
#define ADAPTOR_QUESTION \
    "\nWhat adaptor number would you like to use for NetBIOS?(0-7)\nFor example '0'.\n"
