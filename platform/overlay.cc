// The machine behind a private overlay; see overlay.h.
#include "platform/overlay.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/state.h"
#include "platform/syscall.h"

static BOOL gfOverlaid;

// One directory that gets an overlay, and the handles of its layers.
struct OverlayRoot {
    std::string strPath;
    int fdLower = -1;
    int fdUpper = -1;
    int fdWork = -1;
    BOOL fReadOnly = FALSE;  // its volume is mounted read-only
};

/*
** Reads the whole host file pszPath (a file of /proc) into *pstr. Returns 0
** or an errno.
*/
static int ReadProcFile(const char *pszPath, std::string *pstr) {
    VyrFd fd(osOpenat(AT_FDCWD, pszPath, O_RDONLY | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        return errno;
    char ach[4096];
    ssize_t n;
    while ((n = osRead(fd.Get(), ach, sizeof ach)) > 0)
        pstr->append(ach, (size_t)n);
    return n < 0 ? errno : 0;
}

static int WriteProcFile(const char *pszPath, const char *pszText) {
    VyrFd fd(osOpenat(AT_FDCWD, pszPath, O_WRONLY | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        return errno;
    size_t cch = strlen(pszText);
    return osWrite(fd.Get(), pszText, cch) == (ssize_t)cch ? 0 : (errno ? errno : EIO);
}

/*
** A mount point of /proc/self/mountinfo as the kernel escapes it (\040 for
** a blank, \011, \012, \134), back as it is.
*/
static std::string Unescape(const std::string &str) {
    std::string strOut;
    for (size_t i = 0; i < str.size(); i++) {
        if (str[i] == '\\' && i + 3 < str.size() && str[i + 1] >= '0' && str[i + 1] <= '3') {
            strOut += (char)((str[i + 1] - '0') * 64 + (str[i + 2] - '0') * 8 + (str[i + 3] - '0'));
            i += 3;
        } else {
            strOut += str[i];
        }
    }
    return strOut;
}

static bool IsBelow(const std::string &strPath, const std::string &strTop) {
    return strPath.size() > strTop.size() && strPath.compare(0, strTop.size(), strTop) == 0 &&
           (strTop == "/" || strPath[strTop.size()] == '/');
}

/*
** The directories that need an overlay, in the order of their paths, so
** parents before what lies below them: the machine directory (also into
** *pstrMachine), each drive directory that lies outside it
** (its links resolved), and every mount point below any of these, which an
** overlay of its parent would not show. Returns 0 or an errno.
*/
static int FindRoots(std::vector<OverlayRoot> *pvRoots, std::string *pstrMachine) {
    char achReal[PATH_MAX];
    if (osRealpath(VyrMachineDir(), achReal) == nullptr)
        return errno;
    std::vector<std::string> vTops = {achReal};
    *pstrMachine = achReal;
    for (char ch = 'A'; ch <= 'Z'; ch++) {
        char achDir[PATH_MAX];
        if (VyrDriveDir(ch, achDir, sizeof achDir) == NO_ERROR && osRealpath(achDir, achReal))
            vTops.push_back(achReal);
    }
    std::string strInfo;
    int iErr = ReadProcFile("/proc/self/mountinfo", &strInfo);
    if (iErr)
        return iErr;
    std::vector<std::string> vMounts;
    size_t iLine = 0;
    while (iLine < strInfo.size()) {
        size_t iEnd = strInfo.find('\n', iLine);
        if (iEnd == std::string::npos)
            iEnd = strInfo.size();
        // The fifth field is the mount point.
        size_t i = iLine;
        for (int cField = 0; cField < 4 && i < iEnd; cField++)
            i = strInfo.find(' ', i) + 1;
        size_t iStop = strInfo.find(' ', i);
        if (i > iLine && iStop < iEnd)
            vMounts.push_back(Unescape(strInfo.substr(i, iStop - i)));
        iLine = iEnd + 1;
    }

    std::vector<std::string> vPaths = vTops;
    for (const std::string &strMount : vMounts)
        for (const std::string &strTop : vTops)
            if (IsBelow(strMount, strTop))
                vPaths.push_back(strMount);
    std::sort(vPaths.begin(), vPaths.end());
    vPaths.erase(std::unique(vPaths.begin(), vPaths.end()), vPaths.end());
    // A directory below another root needs one of its own only when a
    // volume is mounted there; the machine directory always has one.
    for (const std::string &strPath : vPaths) {
        bool fCovered = false;
        for (const OverlayRoot &root : *pvRoots)
            fCovered = fCovered || IsBelow(strPath, root.strPath);
        if (fCovered && strPath != vTops[0] &&
            std::find(vMounts.begin(), vMounts.end(), strPath) == vMounts.end())
            continue;
        OverlayRoot root;
        root.strPath = strPath;
        pvRoots->push_back(root);
    }
    return 0;
}

/*
** A mount namespace of our own, in a user namespace of our own for a user
** that is not root, with the same user and group inside it, so that files
** keep their owners; *pfUser says whether it took one. Returns 0 or an
** errno.
*/
static int EnterNamespace(BOOL *pfUser, const char **ppszStep) {
    uid_t uid = osGeteuid();
    gid_t gid = osGetegid();
    *ppszStep = "unshare";
    if (osUnshare(CLONE_NEWNS | (*pfUser ? CLONE_NEWUSER : 0)) != 0) {
        // Root in a container may lack the right to a mount namespace of
        // its own yet be given one in a user namespace.
        if (*pfUser || errno != EPERM || osUnshare(CLONE_NEWNS | CLONE_NEWUSER) != 0)
            return errno;
        *pfUser = TRUE;
    }
    BOOL fUser = *pfUser;
    if (fUser) {
        char ach[64];
        *ppszStep = "uid_map";
        int iErr = WriteProcFile("/proc/self/setgroups", "deny");
        snprintf(ach, sizeof ach, "%lu %lu 1", (unsigned long)uid, (unsigned long)uid);
        if (!iErr)
            iErr = WriteProcFile("/proc/self/uid_map", ach);
        snprintf(ach, sizeof ach, "%lu %lu 1", (unsigned long)gid, (unsigned long)gid);
        if (!iErr)
            iErr = WriteProcFile("/proc/self/gid_map", ach);
        if (iErr)
            return iErr;
    }
    *ppszStep = "mount";
    if (osMount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;
    return 0;
}

/*
** Every capability given up: inside a user namespace of our own they would
** let the session write where the user may not.
*/
static int DropCapabilities(void) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct aData[2];
    memset(aData, 0, sizeof aData);
    return osCapset(&header, aData) == 0 ? 0 : errno;
}

static int OpenDir(const char *pszPath) {
    return osOpenat(AT_FDCWD, pszPath, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

static void CloseRoots(std::vector<OverlayRoot> *pvRoots) {
    for (OverlayRoot &root : *pvRoots)
        for (int *pfd : {&root.fdLower, &root.fdUpper, &root.fdWork})
            if (*pfd >= 0) {
                osClose(*pfd);
                *pfd = -1;
            }
}

/*
** The layers in a tmpfs over the machine directory strMachine, then one
** overlay per root, parents first. Returns 0 or an errno.
*/
static int MountOverlays(std::vector<OverlayRoot> *pvRoots, const std::string &strMachine,
                         BOOL fUser, const char **ppszStep) {
    *ppszStep = "open";
    for (OverlayRoot &root : *pvRoots) {
        if ((root.fdLower = OpenDir(root.strPath.c_str())) < 0)
            return errno;
        struct statvfs vfs;
        root.fReadOnly = osFstatvfs(root.fdLower, &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
    }
    // Every other mount read-only for us, so that nothing outside the
    // overlays can change whatever a service does.
    *ppszStep = "mount_setattr";
    struct mount_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.attr_set = MOUNT_ATTR_RDONLY;
    if (osMountSetattr(AT_FDCWD, "/", AT_RECURSIVE, &attr, sizeof attr) != 0)
        return errno;
    *ppszStep = "tmpfs";
    if (osMount("kelvane-dry-run", strMachine.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                "mode=0700") != 0)
        return errno;
    {
        VyrFd fdTmp(OpenDir(strMachine.c_str()));
        if (fdTmp.Get() < 0)
            return errno;
        for (size_t i = 0; i < pvRoots->size(); i++) {
            OverlayRoot &root = (*pvRoots)[i];
            for (const char *pszKind : {"u", "w"}) {
                std::string strName = pszKind + std::to_string(i);
                int fd = -1;
                if (osMkdirat(fdTmp.Get(), strName.c_str(), 0700) == 0)
                    fd =
                        osOpenat(fdTmp.Get(), strName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
                if (fd < 0)
                    return errno;
                // The root keeps it until its overlay is mounted.
                (*pszKind == 'u' ? root.fdUpper : root.fdWork) = fd;
            }
        }
    }
    *ppszStep = "overlay";
    for (OverlayRoot &root : *pvRoots) {
        // The layers by their handles: a path in the options could hold a
        // comma or a colon, and the lower one may be hidden by now.
        char achOptions[256];
        snprintf(achOptions, sizeof achOptions,
                 "lowerdir=/proc/self/fd/%d,upperdir=/proc/self/fd/%d,workdir=/proc/self/fd/%d%s",
                 root.fdLower, root.fdUpper, root.fdWork, fUser ? ",userxattr" : "");
        // A volume that the real run cannot write to stays so.
        if (osMount("kelvane-dry-run", root.strPath.c_str(), "overlay",
                    MS_NOSUID | MS_NODEV | (root.fReadOnly ? MS_RDONLY : 0), achOptions) != 0)
            return errno;
    }
    return 0;
}

// The roots with their lower layers, kept for VyrOpenLower.
static std::vector<OverlayRoot> gvRoots;

int VyrOverlayMachine(const char **ppszStep) {
    *ppszStep = "machine";
    if (VyrMachineLoad() != 0)
        return ENOENT;
    std::vector<OverlayRoot> vRoots;
    std::string strMachine;
    *ppszStep = "mountinfo";
    int iErr = FindRoots(&vRoots, &strMachine);
    if (iErr)
        return iErr;
    // The working directory, to be looked up again through the overlays.
    char achCwd[PATH_MAX];
    if (osGetcwd(achCwd, sizeof achCwd) == nullptr)
        achCwd[0] = 0;
    BOOL fRoot = osGeteuid() == 0;
    BOOL fUser = !fRoot;
    iErr = EnterNamespace(&fUser, ppszStep);
    if (!iErr)
        iErr = MountOverlays(&vRoots, strMachine, fUser, ppszStep);
    // The lower layers stay open: another program's lock is on them.
    for (OverlayRoot &root : vRoots)
        for (int *pfd : {&root.fdUpper, &root.fdWork})
            if (*pfd >= 0) {
                osClose(*pfd);
                *pfd = -1;
            }
    if (iErr)
        CloseRoots(&vRoots);
    else
        gvRoots = vRoots;
    if (!iErr && !fRoot) {
        *ppszStep = "capset";
        iErr = DropCapabilities();
    }
    if (iErr)
        return iErr;
    if (achCwd[0] && osChdir(achCwd) != 0) {
        *ppszStep = "chdir";
        return errno;
    }
    // Whatever was held was taken on the machine itself.
    VyrPathReset();
    VyrStateReset();
    gfOverlaid = TRUE;
    return 0;
}

BOOL VyrIsOverlaid(void) {
    return gfOverlaid;
}

int VyrOpenLower(int fdDir, const char *pszName) {
    if (!gfOverlaid)
        return -1;
    char achProc[CB_FD_PATH];
    char achDir[PATH_MAX];
    VyrFdPath(fdDir, achProc);
    if (osRealpath(achProc, achDir) == nullptr)
        return -1;
    std::string strDir = achDir;
    const OverlayRoot *pRoot = nullptr;
    for (const OverlayRoot &root : gvRoots)
        if ((strDir == root.strPath || IsBelow(strDir, root.strPath)) &&
            (pRoot == nullptr || root.strPath.size() > pRoot->strPath.size()))
            pRoot = &root;
    if (pRoot == nullptr)
        return -1;
    std::string strRel = strDir.substr(pRoot->strPath.size());
    while (!strRel.empty() && strRel[0] == '/')
        strRel.erase(0, 1);
    strRel += (strRel.empty() ? "" : "/") + std::string(pszName);
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return (int)osOpenat2(pRoot->fdLower, strRel.c_str(), &how, sizeof how);
}
