// STUB: replaced by the TCP/IP library.
#include "platform/tcpip.h"
#include "platform/syscall_defaults.h"
int sock_init(void) { return 1; }
int TcpSocket(int, int, int) { return -1; }
int TcpIoctl(int, int, char *, int) { return -1; }
int soclose(int) { return 0; }
char *TcpInetNtoa(struct in_addr) { return nullptr; }
in_addr_t TcpInetAddr(const char *) { return 0; }
struct hostent *TcpGetHostByAddr(const void *, socklen_t, int) { return nullptr; }
struct hostent *TcpGetHostByName(const char *) { return nullptr; }
int VyrDefaultSockInit(void) { return 1; }
int VyrDefaultSocket(int, int, int) { return -1; }
int VyrDefaultIfaddr(const char *, unsigned char *) { return -1; }
struct hostent *VyrDefaultGetHostByAddr(const void *, socklen_t, int) { return nullptr; }
struct hostent *VyrDefaultGetHostByName(const char *) { return nullptr; }
