-- Wireshark dissector for the QVNetTrans datagram protocol (docs/protocol.md).
--
-- Load it for one run:   wireshark -X lua_script:qvnettrans.lua
-- or copy it into Wireshark's personal Lua plugins folder.
--
-- Decodes the five kinds (234 connect request, 235 connect response,
-- 236 keep-alive, 237 data, 238 resend request) on any UDP port, found by
-- content (a conversation with a connect request, or a datagram signed with a
-- known token), and on the port set in the preferences or through Decode As.
-- Checks each header signature with the token of its own user (UID=TOKEN, as
-- qvnt_server --token takes them; token 0 too for what the server sends),
-- tells the client from the server by who sends connect requests, and marks
-- second copies, resends, duplicates, gaps and unanswered resend requests.
--
-- A segmented send shows as one packet. Where the system offers UDP
-- segmentation offload, the client hands the copy of its previous data
-- datagram and the new one to the kernel in one send, which cuts them apart
-- only on the way out (or, on the loopback interface, on the way in); a
-- capture sees the packet before the cut: one UDP payload holding the copy
-- (number n - 1, exactly the segment size long) followed by the new datagram
-- (number n, at most as long). Such a payload is decoded as the two
-- datagrams it carries, each in a tree of its own with its own marks, and
-- the Info column shows both. Wake-ups, the zero byte a client sends from a
-- wake-up socket of its own to that same socket, are marked as such.

local VERSION = "1.2.0"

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
local CONNECT, RESPONSE, KEEPALIVE, DATA, RESEND = 234, 235, 236, 237, 238

local MIN_DATAGRAM, MAX_DATAGRAM = 10, 1028
local CONTROL_LENGTH, DATA_HEADER_LENGTH = 18, 23
local HALF32 = 2147483648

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
  user = ProtoField.string("qvnettrans.user", "User id of the conversation",
    "The user whose token checks this datagram: its own user id, else that of the "
    .. "conversation's connect request"),
  uid = ProtoField.int64("qvnettrans.uid", "User id", base.DEC),
  hdrword = ProtoField.uint32("qvnettrans.hdrword", "hdrWord", base.DEC),
  hdrbyte = ProtoField.uint8("qvnettrans.hdrbyte", "hdrByte", base.DEC),
  payload = ProtoField.bytes("qvnettrans.payload", "Payload"),
  payload_length = ProtoField.uint32("qvnettrans.payload.length", "Payload length", base.DEC),
  direction = ProtoField.string("qvnettrans.direction", "Direction"),
  mark = ProtoField.string("qvnettrans.mark", "Mark",
    "second copy, resent, duplicate, gap, out of order, unanswered, wake-up"),
  segment = ProtoField.uint8("qvnettrans.segment", "Datagram of a segmented send", base.DEC, nil,
    nil, "1 or 2: its place in a UDP packet that carries two datagrams, as a capture shows a "
    .. "send with segmentation offload before the kernel cuts it apart"),
  mark_frame = ProtoField.framenum("qvnettrans.mark.frame", "Related frame", base.NONE),
  gap_missing = ProtoField.uint32("qvnettrans.gap.missing", "Numbers missing before this one",
    base.DEC),
}
proto.fields = {
  fields.kind, fields.reserved, fields.number, fields.signature, fields.sig_status,
  fields.sig_token, fields.sig_expected, fields.user, fields.uid, fields.hdrword, fields.hdrbyte,
  fields.payload, fields.payload_length, fields.direction, fields.mark, fields.segment,
  fields.mark_frame, fields.gap_missing,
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
  gap = ProtoExpert.new("qvnettrans.gap.expert", "Numbers missing before this one",
    expert.group.SEQUENCE, expert.severity.NOTE),
  unanswered = ProtoExpert.new("qvnettrans.unanswered.expert", "Resend request left unanswered",
    expert.group.SEQUENCE, expert.severity.NOTE),
}
proto.experts = {
  experts.bad_signature, experts.bad_length, experts.unknown_kind, experts.no_md5, experts.gap,
  experts.unanswered,
}

---------------------------------------------------------------------------
-- Preferences.
---------------------------------------------------------------------------

local DEFAULT_PORT = 47000
proto.prefs.port = Pref.uint("Server UDP port", DEFAULT_PORT,
  "Datagrams to or from this UDP port are always decoded (0: none). Any other port is "
  .. "found by content: a conversation that starts with a connect request, or a datagram "
  .. "signed with one of the tokens")
proto.prefs.tokens = Pref.string("Signing tokens", "",
  "UID=TOKEN per user, as qvnt_server --token takes them (UID signed decimal, TOKEN decimal "
  .. "or 0x hex), separated by commas or blanks; a TOKEN alone applies to every user without "
  .. "a token of its own. Datagrams of users without a token are not checked")

-- user_tokens["1001"] = token; any_tokens = tokens without a user.
local user_tokens, any_tokens, every_token = {}, {}, {}

local INT64_MAX, INT64_MIN_MAGNITUDE = "9223372036854775807", "9223372036854775808"

-- The user id as its canonical decimal text (what tostring gives an Int64),
-- or nil when the text is not a signed 64-bit decimal number.
local function canonical_uid(text)
  local sign, digits = text:match("^(%-?)(%d+)$")
  if not digits then return nil end
  digits = digits:gsub("^0+", "")
  if digits == "" then return "0" end
  local limit = sign == "-" and INT64_MIN_MAGNITUDE or INT64_MAX
  if #digits > #limit or (#digits == #limit and digits > limit) then return nil end
  return sign .. digits
end

local function parse_token(text)
  local value
  if text:match("^0[xX]%x+$") then
    value = tonumber(text:sub(3), 16)
  elseif text:match("^%d+$") then
    value = tonumber(text, 10)
  end
  if value and value < MOD32 then return value end
  return nil
end

local function parse_tokens(text)
  local per_user, any, every, seen = {}, {}, {}, {}
  for item in text:gmatch("[^,%s]+") do
    local uid_text, token_text = item:match("^([^=]*)=(.*)$")
    local token = parse_token(token_text or item)
    if token then
      if uid_text then
        local uid = canonical_uid(uid_text)
        if uid then per_user[uid] = token end
      else
        any[#any + 1] = token
      end
    end
  end
  for _, token in pairs(per_user) do
    if not seen[token] then every[#every + 1], seen[token] = token, true end
  end
  for _, token in ipairs(any) do
    if not seen[token] then every[#every + 1], seen[token] = token, true end
  end
  return per_user, any, every
end

---------------------------------------------------------------------------
-- What the capture has shown so far, per conversation (two UDP endpoints).
-- Filled on the first pass over each frame and kept per frame, so that a
-- frame shows the same whenever it is dissected again. The marks that only a
-- later frame decides (a resend request left unanswered) appear from the
-- second pass on: in Wireshark once the file is loaded, in tshark with -2.
---------------------------------------------------------------------------

local conversations, clients, frames = {}, {}, {}

function proto.init()
  conversations, clients, frames = {}, {}, {}
end

local function endpoint(address, port)
  return tostring(address) .. ":" .. tostring(port)
end

local function conversation_of(source, destination)
  local key = source < destination and (source .. " " .. destination)
      or (destination .. " " .. source)
  local conv = conversations[key]
  if not conv then
    -- per sender: data numbers seen (number -> {first = frame, count = n}),
    -- the highest new number, and the resend requests it sent.
    conv = { sides = {} }
    conversations[key] = conv
  end
  return conv
end

local function side_of(conv, sender)
  local side = conv.sides[sender]
  if not side then
    side = { seen = {}, requests = {} }
    conv.sides[sender] = side
  end
  return side
end

-- a after b in 32-bit serial order, and by how much.
local function ahead_by(a, b)
  local diff = (a - b) % MOD32
  if diff ~= 0 and diff < HALF32 then return diff end
  return 0
end

local function length_ok(kind, length, to_server)
  if length < MIN_DATAGRAM or length > MAX_DATAGRAM then return false end
  if kind == CONNECT or kind == KEEPALIVE then return length == CONTROL_LENGTH end
  if kind == RESPONSE then return length >= CONTROL_LENGTH end
  if kind == DATA then return length >= DATA_HEADER_LENGTH end
  if kind == RESEND then return to_server ~= true or length == CONTROL_LENGTH end
  return true
end

-- Whether bytes 6..9 are the signature of bytes 0..5 with one of `tokens`;
-- returns the token that matched.
local function matching_token(tvb, tokens)
  if not md5_works then return nil end
  local first_six, carried = tvb:raw(0, 6), tvb:raw(6, 4)
  for _, token in ipairs(tokens) do
    if signature_for(first_six, token) == carried then return token end
  end
  return nil
end

-- The users whose token signed this datagram.
local function user_matching(tvb)
  local users = {}
  if not md5_works then return users end
  local first_six, carried = tvb:raw(0, 6), tvb:raw(6, 4)
  for uid, token in pairs(user_tokens) do
    if signature_for(first_six, token) == carried then users[#users + 1] = uid end
  end
  return users
end

-- The signature verdict: "good" (with the token), "bad" (with the expected
-- signature) or "unchecked". A datagram is checked with its user's token;
-- the server may also sign with token 0, as the reference server does for
-- users it has no token for.
local function check_signature(tvb, user, to_server)
  local token = user and user_tokens[user]
  local candidates
  if token then
    candidates = { token }
  else
    candidates = {}
    for _, any in ipairs(any_tokens) do candidates[#candidates + 1] = any end
  end
  local known = #candidates > 0
  if to_server ~= true then candidates[#candidates + 1] = 0 end
  if #candidates == 0 then return "unchecked" end
  if not md5_works then return "unchecked" end
  local matched = matching_token(tvb, candidates)
  if matched then return "good", matched end
  if not known then return "unchecked" end
  return "bad", nil, signature_for(tvb:raw(0, 6), candidates[1])
end

---------------------------------------------------------------------------
-- Segmented sends. Only a client segments, and only a pair: the copy of
-- datagram n - 1 (the segment size) and datagram n (at most as long). A
-- payload is taken for such a pair only where that is what it can be: it
-- goes to the server; it starts with the copy of the newest number seen in
-- that direction (when one was seen); both halves are data datagrams a
-- client sends (a zero reserved byte, 1 to 1005 payload bytes), the second
-- no longer than the first; the second is numbered one above the first (or
-- is the first again, byte for byte); and neither signature is bad (checked
-- where the user's token is known). Payload bytes that merely look like a
-- header, in a new datagram or in anything the server sends, split nothing.
---------------------------------------------------------------------------

-- Whether `length` bytes at `offset` are a data datagram a client sends.
local function client_data_at(tvb, offset, length)
  return length > DATA_HEADER_LENGTH and length <= MAX_DATAGRAM
    and tvb(offset, 1):uint() == DATA and tvb(offset + 1, 1):uint() == 0
end

-- The offsets where a successor of the first data datagram may start,
-- rising: at half of the payload or later (the second is at most as long as
-- the first), each half a data header and at least one payload byte long.
local function successor_offsets(tvb)
  local offsets, length = {}, tvb:len()
  if length < 2 * (DATA_HEADER_LENGTH + 1) or tvb(0, 1):uint() ~= DATA then return offsets end
  local bytes = tvb:raw()
  local successor = string.char(DATA, 0) .. le32((tvb(2, 4):le_uint() + 1) % MOD32)
  local from = math.max(math.ceil(length / 2), DATA_HEADER_LENGTH + 1)
  local last = math.min(length - DATA_HEADER_LENGTH - 1, MAX_DATAGRAM)
  while from <= last do
    local at = bytes:find(successor, from + 1, true)
    if not at or at - 1 > last then break end
    offsets[#offsets + 1] = at - 1
    from = at
  end
  return offsets
end

-- Where the second datagram of a segmented pair starts, or nil.
local function split_offset(tvb, conv, source, user, to_server)
  local length = tvb:len()
  if to_server ~= true or not client_data_at(tvb, 0, math.min(length, MAX_DATAGRAM)) then
    return nil
  end
  local side = conv.sides[source]
  if side and side.highest and side.highest ~= tvb(2, 4):le_uint() then return nil end
  local function halves_sound(offset)
    return client_data_at(tvb, 0, offset) and client_data_at(tvb, offset, length - offset)
      and check_signature(tvb(0, offset):tvb(), user, to_server) ~= "bad"
      and check_signature(tvb(offset):tvb(), user, to_server) ~= "bad"
  end
  for _, offset in ipairs(successor_offsets(tvb)) do
    if halves_sound(offset) then return offset end
  end
  local half = length / 2
  if length % 2 == 0 and tvb:raw(0, half) == tvb:raw(half, half) and halves_sound(half) then
    return half
  end
  return nil
end

-- One datagram of a frame, as a Tvb of its own.
local function datagram_tvb(tvb, datagram)
  if datagram.offset == 0 and datagram.length == tvb:len() then return tvb end
  return tvb(datagram.offset, datagram.length):tvb()
end

---------------------------------------------------------------------------
-- The analysis on the first pass.
---------------------------------------------------------------------------

-- The marks of one datagram, in the order the frames show them.
local function mark_datagram(tvb, conv, source, destination, number_of_frame)
  local result = {}
  local kind = tvb(0, 1):uint()
  local number = tvb(2, 4):le_uint()
  local side, peer = side_of(conv, source), side_of(conv, destination)

  if kind == DATA then
    local seen = side.seen[number]
    local request = peer.requests[number]
    if request and request.frame < number_of_frame then
      result.mark, result.mark_frame = "resent", request.frame
      request.answered = request.answered or number_of_frame
    elseif seen and seen.count == 1 and side.highest == number and source == conv.client then
      result.mark, result.mark_frame = "second copy", seen.first
    elseif seen then
      result.mark, result.mark_frame = "duplicate", seen.first
    elseif side.highest then
      local ahead = ahead_by(number, side.highest)
      if ahead > 1 then
        result.mark, result.gap = "gap", ahead - 1
        result.gap_from = (side.highest + 1) % MOD32
      elseif ahead == 0 then
        result.mark = "out of order"
      end
    end
    if seen then
      seen.count = seen.count + 1
    else
      side.seen[number] = { first = number_of_frame, count = 1 }
    end
    if not side.highest or ahead_by(number, side.highest) > 0 then side.highest = number end
  elseif kind == RESEND then
    local previous = side.last_request
    if previous and previous.number == number and previous.bytes == tvb:raw() then
      result.mark, result.mark_frame = "second copy", previous.frame
    end
    local request = side.requests[number]
    if not request or request.answered then
      request = { frame = number_of_frame }
      side.requests[number] = request
    end
    result.request = request
    side.last_request = { number = number, bytes = tvb:raw(), frame = number_of_frame }
  end
  return result
end

-- The analysis of one frame: direction, user, and the datagrams it holds
-- (offset, length and marks of each).
local function analyse(tvb, pinfo, number_of_frame)
  local source = endpoint(pinfo.src, pinfo.src_port)
  local destination = endpoint(pinfo.dst, pinfo.dst_port)
  local length = tvb:len()
  local kind = tvb(0, 1):uint()
  local conv = conversation_of(source, destination)
  local frame = { datagrams = {} }

  -- Who is the client: the sender of connect requests and keep-alives, the
  -- receiver of connect responses; failing those, the port preference.
  if not conv.client then
    if kind == CONNECT or kind == KEEPALIVE then
      conv.client = source
    elseif kind == RESPONSE then
      conv.client = destination
    elseif proto.prefs.port ~= 0 and pinfo.dst_port == proto.prefs.port then
      conv.client = source
    elseif proto.prefs.port ~= 0 and pinfo.src_port == proto.prefs.port then
      conv.client = destination
    end
    if conv.client then clients[conv.client] = true end
  end
  if conv.client then frame.to_server = conv.client == source end

  -- The user: a control datagram names its own; data (whose uid field is the
  -- host's to fill) belongs to the user of the conversation's connect request.
  local own_uid
  if length >= CONTROL_LENGTH and kind ~= DATA then
    own_uid = tostring(tvb(10, 8):le_int64())
    if kind == CONNECT or not conv.uid then conv.uid = own_uid end
  end
  frame.user = own_uid or conv.uid

  if length < MIN_DATAGRAM then
    frame.datagrams[1] = { offset = 0, length = length }
    return frame
  end
  if not frame.user then
    -- A capture that begins mid-stream: the one user whose token signed
    -- this datagram is the conversation's.
    local users = user_matching(tvb)
    if #users == 1 then conv.uid, frame.user = users[1], users[1] end
  end

  local split = split_offset(tvb, conv, source, frame.user, frame.to_server)
  if split then
    frame.datagrams[1] = { offset = 0, length = split }
    frame.datagrams[2] = { offset = split, length = length - split }
  else
    frame.datagrams[1] = { offset = 0, length = length }
  end
  -- In order, so that the second datagram of a pair is what the next
  -- frames are compared with.
  for _, datagram in ipairs(frame.datagrams) do
    local marks = mark_datagram(datagram_tvb(tvb, datagram), conv, source, destination,
      number_of_frame)
    for key, value in pairs(marks) do datagram[key] = value end
  end
  return frame
end

---------------------------------------------------------------------------
-- The dissector.
---------------------------------------------------------------------------

local function dissect_wake_up(tvb, pinfo, tree)
  pinfo.cols.protocol = "QVNETTRANS"
  local subtree = tree:add(proto, tvb(), "QVNetTrans wake-up")
  subtree:add(fields.mark, "wake-up")
  pinfo.cols.info = "Wake-up (a client to its own wake-up socket, ends its receive wait)"
  return tvb:len()
end

-- One datagram of a frame in a tree of its own (`place` of `count` in the
-- frame); returns its text for the Info column.
local function dissect_datagram(tvb, pinfo, tree, frame, datagram, place, count)
  local length = tvb:len()
  local to_server = frame.to_server
  local kind = tvb(0, 1):uint()
  local name = KIND_NAMES[kind] or ("Unknown kind " .. kind)
  local title = "QVNetTrans " .. name
  if count > 1 then
    title = string.format("%s (datagram %d of %d of a segmented send)", title, place, count)
  end
  local subtree = tree:add(proto, tvb(), title)
  local direction = "unknown"
  if to_server ~= nil then direction = to_server and "to server" or "from server" end
  subtree:add(fields.direction, direction)
  if count > 1 then subtree:add(fields.segment, place) end

  local kind_item = subtree:add(fields.kind, tvb(0, 1))
  if not KIND_NAMES[kind] then kind_item:add_proto_expert_info(experts.unknown_kind) end
  if not length_ok(kind, length, to_server) then
    subtree:add_proto_expert_info(experts.bad_length,
      string.format("%s of %d bytes", name, length))
  end

  if length < MIN_DATAGRAM then
    return string.format("%s (%d bytes, too short)", name, length)
  end

  subtree:add(fields.reserved, tvb(1, 1))
  local number = tvb(2, 4):le_uint()
  subtree:add_le(fields.number, tvb(2, 4))
  local signature_item = subtree:add(fields.signature, tvb(6, 4))

  local info
  if kind == DATA or kind == RESEND then
    info = string.format("%s seq=%u", name, number)
  else
    info = string.format("%s number=%u", name, number)
  end

  local status, token, expected = check_signature(tvb, frame.user, to_server)
  if token then signature_item:add(fields.sig_token, token) end
  if expected then
    signature_item:add(fields.sig_expected, ByteArray.new(hex(expected)):tvb("Expected signature")())
    signature_item:add_proto_expert_info(experts.bad_signature)
  end
  if not md5_works and (next(user_tokens) or #any_tokens > 0) then
    signature_item:add_proto_expert_info(experts.no_md5)
  end
  signature_item:add(fields.sig_status, status)
  if frame.user then subtree:add(fields.user, frame.user) end

  if length >= CONTROL_LENGTH then
    subtree:add_le(fields.uid, tvb(10, 8))
    info = info .. " uid=" .. tostring(tvb(10, 8):le_int64())
  end

  if kind == DATA and length >= DATA_HEADER_LENGTH then
    subtree:add_le(fields.hdrword, tvb(18, 4))
    subtree:add(fields.hdrbyte, tvb(22, 1))
    local payload_length = length - DATA_HEADER_LENGTH
    subtree:add(fields.payload_length, payload_length)
    if payload_length > 0 then subtree:add(fields.payload, tvb(DATA_HEADER_LENGTH)) end
    info = info .. string.format(" len=%d", payload_length)
  end

  -- The marks. A resend request is "unanswered" once the whole capture has
  -- been seen without the datagram it asks for coming back.
  local mark, mark_frame = datagram.mark, datagram.mark_frame
  if datagram.request and mark == nil and pinfo.visited and not datagram.request.answered then
    mark = "unanswered"
  end
  if mark then
    local mark_item = subtree:add(fields.mark, mark)
    if mark_frame then mark_item:add(fields.mark_frame, mark_frame) end
    if mark == "gap" then
      local last = (datagram.gap_from + datagram.gap - 1) % MOD32
      mark_item:add(fields.gap_missing, datagram.gap)
      mark_item:add_proto_expert_info(experts.gap)
      info = info .. string.format(" [gap: %u missing, %u..%u]", datagram.gap, datagram.gap_from,
        last)
    elseif mark == "unanswered" then
      mark_item:add_proto_expert_info(experts.unanswered)
      info = info .. " [unanswered]"
    elseif mark == "resent" then
      info = info .. string.format(" [resent, asked for in frame %u]", mark_frame)
    elseif mark_frame then
      info = info .. string.format(" [%s of frame %u]", mark, mark_frame)
    else
      info = info .. " [" .. mark .. "]"
    end
  end

  if status == "bad" then info = info .. " [bad signature]" end
  return info
end

function proto.dissector(tvb, pinfo, tree)
  local length = tvb:len()
  if length < 1 then return 0 end
  local frame = frames[pinfo.number]
  if not frame then
    frame = analyse(tvb, pinfo, pinfo.number)
    frames[pinfo.number] = frame
  end
  if frame.wake_up then return dissect_wake_up(tvb, pinfo, tree) end
  pinfo.cols.protocol = "QVNETTRANS"

  local infos, count = {}, #frame.datagrams
  for place, datagram in ipairs(frame.datagrams) do
    infos[place] = dissect_datagram(datagram_tvb(tvb, datagram), pinfo, tree, frame, datagram,
      place, count)
  end
  pinfo.cols.info = table.concat(infos, "; ")
  return length
end

---------------------------------------------------------------------------
-- Finding the protocol on any port.
---------------------------------------------------------------------------

-- Kind, reserved byte and length as the protocol has them.
local function plausible(tvb, length)
  if length < MIN_DATAGRAM or length > MAX_DATAGRAM then return false end
  local kind = tvb(0, 1):uint()
  if not KIND_NAMES[kind] or tvb(1, 1):uint() ~= 0 then return false end
  if kind == CONNECT or kind == KEEPALIVE then return length == CONTROL_LENGTH end
  if kind == DATA then return length >= DATA_HEADER_LENGTH end
  return true
end

local function conversation_known(pinfo)
  local a = endpoint(pinfo.src, pinfo.src_port)
  local b = endpoint(pinfo.dst, pinfo.dst_port)
  local key = a < b and (a .. " " .. b) or (b .. " " .. a)
  return conversations[key] ~= nil
end

local function heuristic(tvb, pinfo, tree)
  local state = frames[pinfo.number]
  if not state then
    if pinfo.visited then return false end
    local length = tvb:len()
    if length == 1 and tvb(0, 1):uint() == 0 and next(clients) ~= nil
        and endpoint(pinfo.src, pinfo.src_port) == endpoint(pinfo.dst, pinfo.dst_port) then
      -- A client's wake-up socket is connected to itself, on a port of its
      -- own: nothing ties it to the client but the time, so any socket's
      -- zero byte to itself is taken for one once the capture has shown a
      -- client.
      frames[pinfo.number] = { wake_up = true }
    elseif conversation_known(pinfo) then
      -- Whatever else the two endpoints exchange is shown, malformed or not.
    elseif not plausible(tvb, successor_offsets(tvb)[1] or length) then
      -- (A segmented pair is judged by its first datagram.)
      return false
    elseif tvb(0, 1):uint() ~= CONNECT then
      -- Mid-stream: only a signature made with a known token (or token 0,
      -- which the reference server uses) tells this datagram from noise.
      local tokens = { 0 }
      for _, token in ipairs(every_token) do tokens[#tokens + 1] = token end
      if not matching_token(tvb, tokens) then return false end
    end
  end
  proto.dissector(tvb, pinfo, tree)
  return true
end

---------------------------------------------------------------------------
-- Registration.
---------------------------------------------------------------------------

local udp_port_table = DissectorTable.get("udp.port")
local registered_port

local function register_port(port)
  if registered_port == port then return end
  if registered_port and registered_port ~= 0 then udp_port_table:remove(registered_port, proto) end
  if port ~= 0 then udp_port_table:add(port, proto) end
  registered_port = port
end

function proto.prefs_changed()
  user_tokens, any_tokens, every_token = parse_tokens(proto.prefs.tokens)
  register_port(proto.prefs.port)
end

udp_port_table:add_for_decode_as(proto)
register_port(proto.prefs.port)
proto:register_heuristic("udp", heuristic)
