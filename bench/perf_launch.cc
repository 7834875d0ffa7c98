// The benchmarks' launcher: runs one program as its child and writes the
// child's own peak memory to descriptor 3. A child forked straight from a
// large benchmark would carry the benchmark's high-water mark across its
// exec; this small process stands between them.
//
// perf-launch [--no-inotify] [--netns RESOLV] [--argv0 NAME] program args...
//   --no-inotify  in a user namespace of its own whose inotify watch
//                 limit is 0, as on a host whose watches are used up
//   --netns       in network and mount namespaces of its own, loopback up,
//                 RESOLV (a file) as /etc/resolv.conf and a name server on
//                 127.0.0.1 that never answers; exits 125 when the
//                 namespaces are refused
//   --own-pids    in a PID namespace of its own, as in a container: the
//                 host's lock table then cannot show every process's locks
//   --argv0       NAME is the program's argv[0] in place of its path
// The exit status is the child's (128 + signal when it died of one).
#include <fcntl.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

static bool WriteProcFile(const char *pszPath, const char *pszText) {
    int fd = open(pszPath, O_WRONLY);
    if (fd < 0)
        return false;
    bool fOk = write(fd, pszText, strlen(pszText)) == (ssize_t)strlen(pszText);
    close(fd);
    return fOk;
}

static bool NoInotify(void) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER) != 0)
        return false;
    char ach[64];
    WriteProcFile("/proc/self/setgroups", "deny\n");
    snprintf(ach, sizeof ach, "%u %u 1\n", (unsigned)uid, (unsigned)uid);
    if (!WriteProcFile("/proc/self/uid_map", ach))
        return false;
    snprintf(ach, sizeof ach, "%u %u 1\n", (unsigned)gid, (unsigned)gid);
    WriteProcFile("/proc/self/gid_map", ach);
    return WriteProcFile("/proc/sys/user/max_inotify_watches", "0\n");
}

static bool OwnNetwork(const char *pszResolv) {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(pszResolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strcpy(ifr.ifr_name, "lo");
    bool fOk = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    fOk = fOk && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (s >= 0)
        close(s);
    // A name server that takes every question and never answers: without
    // it, the refused port would answer at once.
    int sDns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(53);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fOk && sDns >= 0 && bind(sDns, (struct sockaddr *)&sin, sizeof sin) == 0;
}

int main(int argc, char **argv) {
    int i = 1;
    char *pszArgv0 = nullptr;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "--no-inotify") == 0) {
            if (!NoInotify())
                return 125;
        } else if (strcmp(argv[i], "--netns") == 0 && i + 1 < argc) {
            if (!OwnNetwork(argv[++i]))
                return 125;
        } else if (strcmp(argv[i], "--own-pids") == 0) {
            // The next child forked is the namespace's first process.
            if (unshare(CLONE_NEWPID) != 0)
                return 125;
        } else if (strcmp(argv[i], "--argv0") == 0 && i + 1 < argc) {
            pszArgv0 = argv[++i];
        } else {
            break;
        }
    }
    if (i >= argc) {
        fprintf(stderr, "usage: perf-launch [options] program args...\n");
        return 126;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(3);
        const char *pszPath = argv[i];
        if (pszArgv0)
            argv[i] = pszArgv0;
        execv(pszPath, argv + i);
        _exit(127);
    }
    int iStatus = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    if (pid < 0 || wait4(pid, &iStatus, 0, &ru) != pid)
        return 126;
    char ach[32];
    int cch = snprintf(ach, sizeof ach, "%ld\n", ru.ru_maxrss);
    if (write(3, ach, (size_t)cch) != cch) {
        // No one to tell: the status still says how the child ended.
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}
