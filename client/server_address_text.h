// How the handshake's log records show the server's address and port.
#ifndef QVNT_CLIENT_SERVER_ADDRESS_TEXT_H_
#define QVNT_CLIENT_SERVER_ADDRESS_TEXT_H_

#include <cstdint>
#include <string>

namespace qvnet {

// The four values after the attempt index in "Retry %d times ...": the
// address's network-order bytes read as a little-endian signed 32-bit number,
// the port's network-order bytes read as a little-endian unsigned 16-bit
// number, the dotted text, and the port in host order. 192.168.1.10:8000
// gives 167880896, 16415, "192.168.1.10", 8000.
struct ServerAddressText {
  int32_t address;
  int32_t port;
  std::wstring dotted;
  int32_t hostPort;
};

// `address_be` and `port_be` hold network-order bytes in memory, as a host
// passes them to Connect.
ServerAddressText DescribeServerAddress(uint32_t address_be, uint16_t port_be);

}  // namespace qvnet

#endif  // QVNT_CLIENT_SERVER_ADDRESS_TEXT_H_
