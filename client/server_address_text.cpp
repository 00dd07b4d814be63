/*
 * Turns a network-order address and port into the four values the handshake log prints. The raw
 * bytes are read little-endian, and the port bytes are also read big-endian to give its host-order
 * value.
 */
#include "client/server_address_text.h"

#include <cstring>

#include "platform/udp_socket.h"
#include "util/byte_order.h"
#include "util/text.h"

namespace qvnet {

ServerAddressText DescribeServerAddress(uint32_t address_be, uint16_t port_be) {
  uint8_t addressBytes[4];
  uint8_t portBytes[2];
  std::memcpy(addressBytes, &address_be, sizeof(addressBytes));
  std::memcpy(portBytes, &port_be, sizeof(portBytes));
  ServerAddressText text;
  text.address = static_cast<int32_t>(qvutil::LoadLE32(addressBytes));
  text.port = qvutil::LoadLE16(portBytes);
  text.dotted = qvutil::ToWideString(qvplatform::DottedAddress(address_be).c_str());
  text.hostPort = (portBytes[0] << 8) | portBytes[1];
  return text;
}

}  // namespace qvnet
