-- Wireshark dissector for the QVNetTrans datagram protocol (docs/protocol.md).
--
-- Load it for one run:   wireshark -X lua_script:qvnettrans.lua
-- or copy it into Wireshark's personal Lua plugins folder.
--
-- Decodes the five kinds (234 connect request, 235 connect response,
-- 236 keep-alive, 237 data, 238 resend request) on the UDP port set in the
-- preferences (default 47000, also available through Decode As), and checks
-- each header signature against the signing tokens set in the preferences.

local VERSION = "1.1.0"

set_plugin_info({
  version = VERSION,
  description = "QVNetTrans datagram protocol",
  repository = "tools/wireshark/qvnettrans.lua of the QVNetTrans sources",
})

---------------------------------------------------------------------------
-- 32-bit operations. Wireshark builds with Lua 5.2 carry bit32; later Lua
-- versions have integer operators instead, which the 5.2 parser would
-- reject, so they are compiled from text only when bit32 is missing.
---------------------------------------------------------------------------

local MOD32 = 4294967296

local band, bor, bxor, bnot, lrotate
if bit32 then
  band, bor, bxor, bnot, lrotate = bit32.band, bit32.bor, bit32.bxor, bit32.bnot, bit32.lrotate
else
  band, bor, bxor, bnot, lrotate = load([[
    local M = 0xFFFFFFFF
    return function(a, b) return (a & b) & M end,
           function(a, b) return (a | b) & M end,
           function(a, b) return (a ~ b) & M end,
           function(a) return (~a) & M end,
           function(a, n) a = a & M; return ((a << n) | (a >> (32 - n))) & M end
  ]])()
end

local function le32(value)
  return string.char(value % 256, math.floor(value / 256) % 256,
                     math.floor(value / 65536) % 256, math.floor(value / 16777216) % 256)
end

---------------------------------------------------------------------------
-- MD5 (RFC 1321). Only ever fed 10-byte headers here, but complete.
---------------------------------------------------------------------------

-- Per-step left rotations: four rounds of four amounts, each used four times.
local SHIFT = {}
do
  local rounds = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } }
  for i = 0, 63 do
    SHIFT[i] = rounds[math.floor(i / 16) + 1][i % 4 + 1]
  end
end

-- The additive constants: the integer part of 2^32 * |sin(i + 1)|.
local SINE = {}
for i = 0, 63 do
  SINE[i] = math.floor(math.abs(math.sin(i + 1)) * MOD32)
end

local function md5(message)
  local bit_length = #message * 8
  local padded = message .. "\128" .. string.rep("\0", (55 - #message) % 64)
      .. le32(bit_length % MOD32) .. le32(math.floor(bit_length / MOD32) % MOD32)

  local a0, b0, c0, d0 = 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476
  for block = 1, #padded, 64 do
    local words = {}
    for i = 0, 15 do
      local p = block + i * 4
      local w1, w2, w3, w4 = padded:byte(p, p + 3)
      words[i] = w1 + w2 * 256 + w3 * 65536 + w4 * 16777216
    end
    local a, b, c, d = a0, b0, c0, d0
    for i = 0, 63 do
      local f, g
      if i < 16 then
        f, g = bor(band(b, c), band(bnot(b), d)), i
      elseif i < 32 then
        f, g = bor(band(d, b), band(bnot(d), c)), (5 * i + 1) % 16
      elseif i < 48 then
        f, g = bxor(bxor(b, c), d), (3 * i + 5) % 16
      else
        f, g = bxor(c, bor(b, bnot(d))), (7 * i) % 16
      end
      local sum = (a + f + SINE[i] + words[g]) % MOD32
      a, d, c = d, c, b
      b = (b + lrotate(sum, SHIFT[i])) % MOD32
    end
    a0, b0 = (a0 + a) % MOD32, (b0 + b) % MOD32
    c0, d0 = (c0 + c) % MOD32, (d0 + d) % MOD32
  end
  return le32(a0) .. le32(b0) .. le32(c0) .. le32(d0)
end

local function hex(bytes)
  return (bytes:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

-- Checked once at load: the RFC's own examples. A Lua without working
-- arithmetic for this would otherwise mark every signature bad.
local md5_works = hex(md5("")) == "d41d8cd98f00b204e9800998ecf8427e"
    and hex(md5("abc")) == "900150983cd24fb0d6963f7d28e17f72"
    and hex(md5("12345678901234567890123456789012345678901234567890123456789012345678901234567890"))
        == "57edf4a22be3c955ac49da2e2107b67a"

-- The header signature: the first 4 digest bytes of bytes 0..5 followed by
-- the token, little-endian.
local function signature_for(first_six, token)
  return md5(first_six .. le32(token)):sub(1, 4)
end

---------------------------------------------------------------------------
-- Protocol fields.
---------------------------------------------------------------------------

local KIND_NAMES = {
  [234] = "Connect request",
  [235] = "Connect response",
  [236] = "Keep-alive",
  [237] = "Data",
  [238] = "Resend request",
}

local MIN_DATAGRAM, MAX_DATAGRAM = 10, 1028
local CONTROL_LENGTH, DATA_HEADER_LENGTH = 18, 23

local proto = Proto("qvnettrans", "QVNetTrans datagram protocol")

local fields = {
  kind = ProtoField.uint8("qvnettrans.kind", "Kind", base.DEC, KIND_NAMES),
  reserved = ProtoField.uint8("qvnettrans.reserved", "Reserved", base.DEC),
  number = ProtoField.uint32("qvnettrans.number", "Number", base.DEC, nil, nil,
    "Random value (234, 236), sequence number (237) or number asked for (238)"),
  signature = ProtoField.bytes("qvnettrans.signature", "Signature"),
  sig_status = ProtoField.string("qvnettrans.signature.status", "Signature status"),
  sig_token = ProtoField.uint32("qvnettrans.signature.token", "Matching token", base.HEX),
  sig_expected = ProtoField.bytes("qvnettrans.signature.expected", "Expected signature"),
  uid = ProtoField.int64("qvnettrans.uid", "User id", base.DEC),
  hdrword = ProtoField.uint32("qvnettrans.hdrword", "hdrWord", base.DEC),
  hdrbyte = ProtoField.uint8("qvnettrans.hdrbyte", "hdrByte", base.DEC),
  payload = ProtoField.bytes("qvnettrans.payload", "Payload"),
  payload_length = ProtoField.uint32("qvnettrans.payload.length", "Payload length", base.DEC),
  direction = ProtoField.string("qvnettrans.direction", "Direction"),
}
proto.fields = {
  fields.kind, fields.reserved, fields.number, fields.signature, fields.sig_status,
  fields.sig_token, fields.sig_expected, fields.uid, fields.hdrword, fields.hdrbyte,
  fields.payload, fields.payload_length, fields.direction,
}

local experts = {
  bad_signature = ProtoExpert.new("qvnettrans.signature.bad.expert", "Bad signature",
    expert.group.CHECKSUM, expert.severity.WARN),
  bad_length = ProtoExpert.new("qvnettrans.length.bad", "Unexpected length for this kind",
    expert.group.MALFORMED, expert.severity.ERROR),
  unknown_kind = ProtoExpert.new("qvnettrans.kind.unknown", "Unknown kind",
    expert.group.MALFORMED, expert.severity.ERROR),
  no_md5 = ProtoExpert.new("qvnettrans.md5.broken", "MD5 self-test failed; signatures not checked",
    expert.group.UNDECODED, expert.severity.NOTE),
}
proto.experts = { experts.bad_signature, experts.bad_length, experts.unknown_kind, experts.no_md5 }

---------------------------------------------------------------------------
-- Preferences.
---------------------------------------------------------------------------

local DEFAULT_PORT = 47000
proto.prefs.port = Pref.uint("Server UDP port", DEFAULT_PORT,
  "Datagrams to or from this UDP port are decoded")
proto.prefs.tokens = Pref.string("Signing tokens", "",
  "Tokens to check signatures with: decimal or 0x hex, separated by commas or blanks. "
  .. "Empty: signatures are not checked")

local tokens = {}

local function parse_tokens(text)
  local list = {}
  for item in text:gmatch("[^,%s]+") do
    local value
    if item:match("^0[xX]%x+$") then
      value = tonumber(item:sub(3), 16)
    elseif item:match("^%d+$") then
      value = tonumber(item, 10)
    end
    if value and value < MOD32 then list[#list + 1] = value end
  end
  return list
end

local udp_port_table = DissectorTable.get("udp.port")
local registered_port

local function register_port(port)
  if registered_port == port then return end
  if registered_port and registered_port ~= 0 then udp_port_table:remove(registered_port, proto) end
  if port ~= 0 then udp_port_table:add(port, proto) end
  registered_port = port
end

function proto.prefs_changed()
  tokens = parse_tokens(proto.prefs.tokens)
  register_port(proto.prefs.port)
end

---------------------------------------------------------------------------
-- The dissector.
---------------------------------------------------------------------------

-- The lengths each kind may have: exactly 18 for the client's control
-- datagrams, at least 23 for data, at least 10 for the server's resend
-- requests; everything within 10..1028.
local function length_ok(kind, length, to_server)
  if length < MIN_DATAGRAM or length > MAX_DATAGRAM then return false end
  if kind == 234 or kind == 236 then return length == CONTROL_LENGTH end
  if kind == 235 then return length >= CONTROL_LENGTH end
  if kind == 237 then return length >= DATA_HEADER_LENGTH end
  if kind == 238 then return (not to_server) or length == CONTROL_LENGTH end
  return true
end

function proto.dissector(tvb, pinfo, tree)
  local length = tvb:len()
  if length < 1 then return 0 end
  pinfo.cols.protocol = "QVNETTRANS"

  local to_server = pinfo.dst_port == proto.prefs.port
  local kind = tvb(0, 1):uint()
  local name = KIND_NAMES[kind] or ("Unknown kind " .. kind)
  local subtree = tree:add(proto, tvb(), "QVNetTrans " .. name)
  subtree:add(fields.direction, to_server and "to server" or "from server")

  local kind_item = subtree:add(fields.kind, tvb(0, 1))
  if not KIND_NAMES[kind] then kind_item:add_proto_expert_info(experts.unknown_kind) end
  if not length_ok(kind, length, to_server) then
    subtree:add_proto_expert_info(experts.bad_length,
      string.format("%s of %d bytes", name, length))
  end

  local info = name
  if length < MIN_DATAGRAM then
    pinfo.cols.info = string.format("%s (%d bytes, too short)", name, length)
    return length
  end

  subtree:add(fields.reserved, tvb(1, 1))
  local number = tvb(2, 4):le_uint()
  subtree:add_le(fields.number, tvb(2, 4))
  local signature_item = subtree:add(fields.signature, tvb(6, 4))

  if kind == 237 then
    info = string.format("%s seq=%u", name, number)
  elseif kind == 238 then
    info = string.format("%s seq=%u", name, number)
  else
    info = string.format("%s number=%u", name, number)
  end

  -- Signature check.
  local status = "unchecked"
  if #tokens > 0 and md5_works then
    local first_six = tvb:raw(0, 6)
    local carried = tvb:raw(6, 4)
    status = "bad"
    for _, token in ipairs(tokens) do
      if signature_for(first_six, token) == carried then
        status = "good"
        signature_item:add(fields.sig_token, token)
        break
      end
    end
    if status == "bad" then
      local expected = signature_for(first_six, tokens[1])
      signature_item:add(fields.sig_expected, ByteArray.new(hex(expected)):tvb("Expected signature")())
      signature_item:add_proto_expert_info(experts.bad_signature)
    end
  elseif #tokens > 0 then
    signature_item:add_proto_expert_info(experts.no_md5)
  end
  signature_item:add(fields.sig_status, status)

  if length >= CONTROL_LENGTH then
    subtree:add_le(fields.uid, tvb(10, 8))
    info = info .. " uid=" .. tostring(tvb(10, 8):le_int64())
  end

  if kind == 237 and length >= DATA_HEADER_LENGTH then
    subtree:add_le(fields.hdrword, tvb(18, 4))
    subtree:add(fields.hdrbyte, tvb(22, 1))
    local payload_length = length - DATA_HEADER_LENGTH
    subtree:add(fields.payload_length, payload_length)
    if payload_length > 0 then subtree:add(fields.payload, tvb(DATA_HEADER_LENGTH)) end
    info = info .. string.format(" len=%d", payload_length)
  end

  if status == "bad" then info = info .. " [bad signature]" end
  pinfo.cols.info = info
  return length
end

udp_port_table:add_for_decode_as(proto)
register_port(proto.prefs.port)
