// A host program that closed its standard input, output and error before it
// connects a client to 127.0.0.1:<port>; it then looks at its own open
// descriptors. Exit codes: 0 the client's sockets took none of 0 to 2 and are
// all close-on-exec; 1 the connect failed; 2 a bad command line; 3 a socket
// sits on 0, 1 or 2; 4 a socket would be inherited by programs the host runs.
// Written, like any host, against the public header alone (POSIX only).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "QVNetTrans.h"

namespace {

int32_t QVNT_STDCALL IgnoreTraffic(int32_t, int32_t, NetTransPacket*, uint32_t) { return 0; }

bool IsSocket(int fd) {
  char link[64];
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(path.c_str(), link, sizeof(link) - 1);
  if (length <= 0) return false;
  link[length] = '\0';
  return std::strncmp(link, "socket:", 7) == 0;
}

// 0 when every socket of the process is above 2 and close-on-exec.
int CheckSockets() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 4;
  const int own = dirfd(folder);
  int result = 0;
  for (dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own || !IsSocket(fd)) continue;
    if (fd <= 2) result = 3;
    if (result == 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) result = 4;
  }
  closedir(folder);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int port = std::atoi(argv[1]);
  if (port <= 0 || port > 65535) return 2;
  close(0);
  close(1);
  close(2);
  INetTransCOM* client = nullptr;
  if (CreateNetTransClient(&client, IgnoreTraffic) != 0) return 1;
  client->SetUserInfo(1, 2, 4242, 0, 0x1234);
  if (client->Connect(inet_addr("127.0.0.1"), htons(static_cast<uint16_t>(port))) != 0) {
    client->Release();
    return 1;
  }
  const int result = CheckSockets();
  client->Release();
  return result;
}
