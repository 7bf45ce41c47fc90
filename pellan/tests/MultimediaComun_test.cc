/*
 * Tests the frame codec, the fixed record layouts, the frame transmitter and the frame receiver.
 * The frame tests compare BuildFrame output byte for byte, check the header checksum, and check
 * ParsePacket results, including the per-type data length caps. The layout tests write records at
 * fixed offsets and read them back. The transmitter tests script a TFakeSocket to cover queueing
 * while congested, partial and blocked sends, socket errors and nested sends. The receiver tests
 * feed chunks and check resynchronisation after damage, and a seeded randomized run checks that
 * every delivered packet is whole.
 */
#include "pellan/MultimediaComun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "pellan/tests/Pellan_support.h"

namespace pellan {
namespace {

using testing::Hex;
using testing::MakePacket;
using testing::TFakeSocket;
using testing::ToHex;

// ---- Frames ---------------------------------------------------------------------

TEST(Frames, KeepAliveFrameBytes) {
  // An empty keep-alive is a bare 19-byte header: 4 magic bytes, a 4-byte id, a 4-byte sequence, a
  // 2-byte type, a 4-byte length and 1 checksum byte. All fields are little-endian.
  TMMPacket p = MakePacket(ptKeepAlive, "");
  // BuildFrame computes the checksum itself. Here every summed header byte is zero except the
  // type's low byte 12, so the frame ends in 0C whatever this field holds.
  p.Checksum = 0x77;  // ignored
  EXPECT_EQ(ToHex(BuildFrame(p)), "4D 4D 50 48 00 00 00 00 00 00 00 00 0C 00 00 00 00 00 0C");
  EXPECT_EQ(FrameLength(p), 19);
}

TEST(Frames, KeepAliveAnswerWithOwnId) {
  TMMPacket a = BuildAnswerPacket(ptKeepAlive, 1, 0);
  // The id is set after building, and it changes both bytes 4 to 7 and the checksum.
  a.MemberId = 7;
  // id 7, sequence 0, type 1, length 5, checksum 7+1+5 = 13; data: type 12, flag 1, code 0.
  EXPECT_EQ(ToHex(BuildFrame(a)),
            "4D 4D 50 48 07 00 00 00 00 00 00 00 01 00 05 00 00 00 0D 0C 00 01 00 00");
}

TEST(Frames, ChecksumIsSumOfHeaderBytes) {
  TMMPacket p = MakePacket(ptAudioBlock, std::string(300, 'x'), 0x01020304, 0x100);
  // 4+3+2+1 + 1 (sequence 0x100) + 104 + (300 = 0x12C: 0x2C + 0x01)
  EXPECT_EQ(FrameChecksum(p), (10 + 1 + 104 + 0x2C + 0x01) % 256);
}

TEST(Frames, ParseResults) {
  // frame0 is 19 bytes and frame5 is 23 (19 plus 4 data bytes).
  const std::string frame0 = BuildFrame(MakePacket(ptKeepAlive, ""));
  const std::string frame5 = BuildFrame(MakePacket(ptMemberGone, "\x01\x02\x03\x04", 9));
  struct Case {
    std::string name;
    std::string buffer;
    int result;
  };
  // Flipping bit 0 of byte 18, the checksum byte, leaves magic and length valid, so only the
  // checksum test can fail.
  std::string badChecksum = frame5;
  badChecksum[18] ^= 1;
  // Below 19 bytes the result is prShort, except that a wrong magic is reported as soon as 4 bytes
  // are there ("MMPX"). A whole header whose data is cut (21 of 23 bytes) is prIncomplete, and
  // bytes after a whole frame are not looked at.
  const std::vector<Case> cases = {
      {"empty", "", prShort},
      {"three magic bytes", "MMP", prShort},
      {"18 bytes", frame0.substr(0, 18), prShort},
      {"19 bytes of an empty frame", frame0, prWhole},
      {"header without its data", frame5.substr(0, 21), prIncomplete},
      {"bad magic at 4 bytes", "MMPX", prBadMagic},
      {"bad magic", "XMPH" + frame0.substr(4), prBadMagic},
      {"bad checksum", badChecksum, prBadChecksum},
      {"whole frame and more", frame5 + "MM", prWhole},
  };
  for (const Case& c : cases) {
    // A fresh packet per case, so no case sees fields left over from another.
    TMMPacket p;
    EXPECT_EQ(ParsePacket(c.buffer, p), c.result) << c.name;
  }
  TMMPacket p;
  ASSERT_EQ(ParsePacket(frame0, p), prWhole);
  EXPECT_EQ(p.PacketType, ptKeepAlive);
  EXPECT_EQ(p.DataLength, 0);
  EXPECT_TRUE(p.Data.empty());
  // The same packet is reused, so this parse must replace the empty data of the previous one.
  ASSERT_EQ(ParsePacket(frame5, p), prWhole);
  EXPECT_EQ(p.MemberId, 9);
  EXPECT_EQ(p.Data, "\x01\x02\x03\x04");
}

// A header with a valid checksum announcing Length bytes of Type.
std::string Header(int16_t Type, uint32_t Length) {
  // "MMPH" plus 15 zero bytes makes the 19-byte header. Nothing follows it, so a length within the
  // cap gives prIncomplete and one above it gives prBadLength, which shows the cap is judged from
  // the header alone.
  std::string h = "MMPH" + std::string(15, '\0');
  PutInt16(h.data() + 12, Type);
  PutInt32(h.data() + 14, static_cast<int32_t>(Length));
  unsigned sum = 0;
  // The checksum is the low byte of the sum of bytes 4 through 17, as FrameChecksum computes it.
  for (int i = 4; i < 18; ++i) sum += static_cast<uint8_t>(h[i]);
  h[18] = static_cast<char>(sum & 0xFF);
  return h;
}

TEST(Frames, DataLengthAboveTheCatalogueIsDamaged) {
  struct Case {
    int16_t type;
    uint32_t length;
    int result;
  };
  // Each pair sits on either side of a type's cap: ptMember 87, ptKeepAlive 0, ptConfiguration
  // 278, ptAudioBlock 16 MiB, ptMemberList 2 + 87 × 65535. Type 999 also refuses one byte above 16
  // MiB, and a length of 0xFFFFFFFF, which is -1 as the int32 written by Header, is refused as
  // well.
  const Case cases[] = {
      {ptMember, 87, prIncomplete},        {ptMember, 88, prBadLength},
      {ptKeepAlive, 1, prBadLength},       {ptConfiguration, 278, prIncomplete},
      {ptConfiguration, 279, prBadLength}, {ptAudioBlock, 16 * 1024 * 1024, prIncomplete},
      {ptAudioBlock, 16 * 1024 * 1024 + 1, prBadLength},
      {ptVideoFrame, 0xFFFFFFFFu, prBadLength},
      {ptMemberList, 2 + 87 * 65535, prIncomplete},
      {ptMemberList, 2 + 87 * 65535 + 1, prBadLength},
      {ptConferenceMembers, 7 + 4 * 65535 + 1, prBadLength},
      {999, 16 * 1024 * 1024 + 1, prBadLength},
  };
  for (const Case& c : cases) {
    TMMPacket p;
    // Type and length go into the failure message to identify the row.
    EXPECT_EQ(ParsePacket(Header(c.type, c.length), p), c.result) << c.type << " " << c.length;
  }
}

TEST(Frames, FindMagicAndRefusalTexts) {
  // The position counts from 1: "MMPH" starts at index 2 of the text and 3 is returned. 0 means no
  // magic, including a truncated one like "MMP".
  EXPECT_EQ(FindFrameMagic("xxMMPHyy"), 3);
  EXPECT_EQ(FindFrameMagic("MMP"), 0);
  EXPECT_EQ(RefusalText(1), "Miembro ya existente");
  EXPECT_EQ(RefusalText(7), "N\xFAmero de conexi\xF3n inexistente");
  EXPECT_EQ(RefusalText(10), "Demasiadas Conexiones para el miembro");
  // A code without a text yields "#" followed by the number, as 0 and 11 show.
  EXPECT_EQ(RefusalText(0), "#0");
  EXPECT_EQ(RefusalText(11), "#11");
}

TEST(Layouts, MemberRecord) {
  TMemberRecord r{mfKeepsConferences, 70000, "ANA", "Sala de prueba"};
  char b[kMemberRecordSize];
  r.Write(b);
  // Byte 0 holds the flags (0x20). Bytes 1 to 4 hold the id little-endian: 70000 = 0x11170 gives
  // 70 11 01 00. Byte 5 is the name length, followed by the name.
  EXPECT_EQ(ToHex(std::string_view(b, 9)), "20 70 11 01 00 03 41 4E 41");
  // The name field is 20 bytes after its length byte, so the description's length byte sits at 26
  // and its text starts at 27.
  EXPECT_EQ(b[26], 14);
  EXPECT_EQ(std::string(b + 27, 14), "Sala de prueba");
  // The unused tail of the description, up to the record's last byte, is zero.
  EXPECT_EQ(b[86], 0);
  TMemberRecord back = TMemberRecord::Read(b);
  EXPECT_EQ(back.MemberId, 70000);
  EXPECT_EQ(back.Name, "ANA");
  EXPECT_EQ(back.Description, "Sala de prueba");
  // A length byte above the field's size is cut to it.
  b[5] = static_cast<char>(200);
  // Read clamps the length byte to the field size: 200 reads back as a 20-character name.
  EXPECT_EQ(TMemberRecord::Read(b).Name.size(), 20u);
}

TEST(Layouts, SixteenBitRunsAreLittleEndian) {
  const std::string bytes("\x01\x02\xFF\x7F\x00\x80", 6);
  int16_t v[3] = {};
  GetInt16s(bytes.data(), v, 3);
  // The low byte comes first: 01 02 gives 0x0201, FF 7F gives 32767, and 00 80 gives -32768 as
  // signed.
  EXPECT_EQ(v[0], 0x0201);
  EXPECT_EQ(v[1], 32767);
  EXPECT_EQ(v[2], -32768);
  // Prefilling with 'z' proves that PutInt16s writes all 6 bytes.
  std::string back(6, 'z');
  PutInt16s(back.data(), v, 3);
  EXPECT_EQ(back, bytes);
}

TEST(Layouts, ShortStringsAreCutAndZeroFilled) {
  char b[21];
  std::memset(b, 'z', sizeof b);
  // 25 characters are cut to the limit of 20, and the length byte records 20.
  PutShortString(b, std::string(25, 'a'), 20);
  EXPECT_EQ(b[0], 20);
  EXPECT_EQ(std::string(b + 1, 20), std::string(20, 'a'));
  // The second call overwrites the earlier 'a's with zeros after "ab", so the rest of the field is
  // zero-filled and not left stale.
  PutShortString(b, "ab", 20);
  EXPECT_EQ(ToHex(std::string_view(b, 5)), "02 61 62 00 00");
}

TEST(Layouts, ConfigurationPacketOffsets) {
  // The offsets give the layout: a 16-bit capture size at 0, PcmFormat from 2, the capture count
  // at 131, WireFormat from 133, the playback count at 262, a 4-character codec at 264, then the
  // key-frame interval, frame rate, 16-bit quality at 271, height at 273, 16-bit width at 275 and
  // the queue limit at 277.
  std::string d(kConfigurationSize, '\0');
  d[0] = 0x00, d[1] = 0x04;                    // capture buffer 1024
  d[2] = 0x31;                                  // PCM format tag (low byte)
  d[131] = 3;                                   // capture buffers
  d[133] = 0x31;                                // wire format tag
  d[262] = 4;                                   // playback buffers
  d.replace(264, 4, "MJPG");
  d[268] = 15;
  d[269] = 10;
  d[271] = 0x10, d[272] = 0x27;                 // quality 10000
  d[273] = static_cast<char>(240);
  d[275] = 0x40, d[276] = 0x01;                 // width 320
  d[277] = 5;
  TConfigurationPacket c = TConfigurationPacket::Read(d.data());
  EXPECT_EQ(c.CaptureBufferSize, 1024);
  EXPECT_EQ(c.PcmFormat.FormatTag(), 0x31);
  EXPECT_EQ(c.CaptureBufferCount, 3);
  EXPECT_EQ(c.WireFormat.FormatTag(), 0x31);
  EXPECT_EQ(c.PlaybackBufferCount, 4);
  EXPECT_EQ(std::string(c.CodecHandler.data(), 4), "MJPG");
  EXPECT_EQ(c.KeyFrameInterval, 15);
  EXPECT_EQ(c.FrameRate, 10);
  EXPECT_EQ(c.Quality, 10000);
  EXPECT_EQ(c.FrameHeight, 240);
  EXPECT_EQ(c.FrameWidth, 320);
  EXPECT_EQ(c.QueueLimit, 5);
  // Prefilled with 'x', the round trip matches only if Write sets every byte, including the gaps
  // that must stay zero.
  std::string again(kConfigurationSize, 'x');
  c.Write(again.data());
  EXPECT_EQ(ToHex(again), ToHex(d));
}

// ---- Transmitter ------------------------------------------------------------------

struct TransmitterFixture : ::testing::Test {
  TFakeSocket socket;
  TMMTransmitter tx;
  std::vector<int> errors;
  void SetUp() override {
    // Every OnError code is recorded. Most tests then expect this list to stay empty.
    tx.OnError = [this](TMMTransmitter*, int code) { errors.push_back(code); };
    tx.SetSocket(&socket);
  }
  TMMPacket Audio(int seq) { return MakePacket(ptAudioBlock, std::string(10, 'a'), 0, seq); }
  TMMPacket Other(int16_t type) { return MakePacket(type, std::string(4, 'o')); }
  std::vector<int> QueuedSequences() {
    std::vector<int> s;
    // Each queued entry is encoded as type × 100 + sequence. Audio sequence 1 gives 10401 (type
    // 104), and a login with sequence 0 gives 200.
    for (int i = 0; i < tx.QueueCount(); ++i) s.push_back(tx.Queued(i).PacketType * 100 + tx.Queued(i).Sequence);
    return s;
  }
};

TEST_F(TransmitterFixture, PolicyTableWhileCongested) {
  // While writing is off, Send only queues or drops and never calls SendBuf, as the zero SendCalls
  // check afterwards confirms.
  tx.SetCanWrite(false);
  struct Row {
    std::string what;
    TMMPacket packet;
    int result;
    std::vector<int> queue;  // type * 100 + sequence
  };
  // With this queue limit two entries fit. A new packet makes room by evicting the oldest audio. A
  // non-audio packet is refused once no audio is left to evict, a new audio packet is itself
  // dropped in that case, and video is dropped here.
  const std::vector<Row> rows = {
      {"audio 1", Audio(1), srQueued, {10401}},
      {"audio 2", Audio(2), srQueued, {10401, 10402}},
      {"audio 3 drops audio 1", Audio(3), srQueued, {10402, 10403}},
      {"login drops audio 2", Other(ptLogin), srQueued, {10403, 200}},
      {"join drops audio 3", Other(ptJoinConference), srQueued, {200, 600}},
      {"a third non-audio is refused", Other(ptLeaveConference), srRefused, {200, 600}},
      {"audio finds no audio to drop", Audio(4), srDropped, {200, 600}},
      {"video is dropped", MakePacket(ptVideoFrame, "v", 0, 1), srDropped, {200, 600}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tx.Send(r.packet), r.result) << r.what;
    EXPECT_EQ(QueuedSequences(), r.queue) << r.what;
  }
  EXPECT_EQ(socket.SendCalls, 0);
  // Re-enabling writing flushes the queue in order, so only the login and the join reach the wire.
  tx.SetCanWrite(true);
  EXPECT_EQ(socket.Wire, BuildFrame(Other(ptLogin)) + BuildFrame(Other(ptJoinConference)));
  EXPECT_EQ(tx.QueueCount(), 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(TransmitterFixture, WouldBlockKeepsFrameAndQueueLimitFollowsSetting) {
  // The first SendBuf fails with EAGAIN. Send still reports srSent because the whole frame is kept
  // as pending bytes, and CanWrite turns false.
  socket.Script = {{-1, EAGAIN}};
  EXPECT_EQ(tx.Send(Audio(1)), srSent);  // the frame waits in the pending bytes
  EXPECT_FALSE(tx.CanWrite());
  EXPECT_EQ(tx.PendingText(), BuildFrame(Audio(1)));
  // With a limit of 3, the fourth queued audio (sequence 5) evicts sequence 2, the oldest.
  tx.QueueLimit = 3;
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(tx.Send(Audio(i)), srQueued);
  EXPECT_EQ(QueuedSequences(), (std::vector<int>{10403, 10404, 10405}));
  // The pending bytes of frame 1 go out before anything from the queue.
  tx.SetCanWrite(true);
  EXPECT_EQ(socket.Wire, BuildFrame(Audio(1)) + BuildFrame(Audio(3)) + BuildFrame(Audio(4)) + BuildFrame(Audio(5)));
  EXPECT_TRUE(errors.empty());
}

TEST_F(TransmitterFixture, PartialSendKeepsTheRestAndFramesNeverInterleave) {
  // The socket takes 7 of the 29 bytes (a 19-byte header plus 10 data bytes) and then blocks. The
  // other 22 stay pending, and the login waits in the queue instead of cutting in.
  socket.Script = {{7, 0}, {-1, EAGAIN}};
  EXPECT_EQ(tx.Send(Audio(1)), srSent);
  EXPECT_EQ(socket.Wire.size(), 7u);
  EXPECT_EQ(tx.PendingText(), BuildFrame(Audio(1)).substr(7));
  EXPECT_EQ(tx.Send(Other(ptLogin)), srQueued);
  tx.SetCanWrite(true);
  EXPECT_EQ(socket.Wire, BuildFrame(Audio(1)) + BuildFrame(Other(ptLogin)));
}

TEST_F(TransmitterFixture, SocketErrorIsReported) {
  // A hard error is returned as srSocketError, passed to OnError, kept by LastError, and leaves
  // writing off.
  socket.Script = {{-1, EPIPE}};
  EXPECT_EQ(tx.Send(Audio(1)), srSocketError);
  EXPECT_EQ(errors, std::vector<int>{EPIPE});
  EXPECT_EQ(tx.LastError(), EPIPE);
  EXPECT_FALSE(tx.CanWrite());
}

TEST_F(TransmitterFixture, NotConnected) {
  // Send reports srNotConnected both for a socket that says it is disconnected and for no socket
  // at all.
  socket.IsConnected = false;
  EXPECT_EQ(tx.Send(Audio(1)), srNotConnected);
  tx.SetSocket(nullptr);
  EXPECT_EQ(tx.Send(Audio(1)), srNotConnected);
}

TEST_F(TransmitterFixture, NestedSendStaysPendingThenIsPushedOn) {
  int nested = -1;
  // DuringSend runs inside the outer SendBuf before any bytes are taken. The nested Send still
  // reports srSent, yet its frame reaches the wire only after the outer frame.
  socket.DuringSend = [&] { nested = tx.Send(Other(ptLeaveConference)); };
  EXPECT_EQ(tx.Send(Other(ptLogin)), srSent);
  EXPECT_EQ(nested, srSent);
  // The nested frame did not wait for another trigger: it followed the outer one.
  EXPECT_EQ(socket.Wire, BuildFrame(Other(ptLogin)) + BuildFrame(Other(ptLeaveConference)));
  EXPECT_TRUE(tx.PendingText().empty());
}

TEST_F(TransmitterFixture, SendNestedInAnotherTransmittersSocketCallGoesOutAfterIt) {
  TFakeSocket otherSocket;
  TMMTransmitter other;
  other.SetSocket(&otherSocket);
  int nested = -1;
  // Here the nested Send goes to a different transmitter while tx is inside its socket call, and
  // it completes on its own socket.
  socket.DuringSend = [&] { nested = other.Send(Other(ptLeaveConference)); };
  EXPECT_EQ(tx.Send(Other(ptLogin)), srSent);
  EXPECT_EQ(nested, srSent);
  EXPECT_EQ(otherSocket.Wire, BuildFrame(Other(ptLeaveConference)));
  EXPECT_TRUE(other.PendingText().empty());
}

TEST_F(TransmitterFixture, NewSocketDropsQueueAndPendingBytes) {
  // After this, frame 1 is pending and frame 2 is queued. Changing the socket discards both and
  // enables writing again.
  socket.Script = {{-1, EAGAIN}};
  tx.Send(Audio(1));
  tx.Send(Audio(2));
  TFakeSocket other;
  tx.SetSocket(&other);
  EXPECT_TRUE(tx.CanWrite());
  EXPECT_EQ(tx.QueueCount(), 0);
  EXPECT_TRUE(tx.PendingText().empty());
  EXPECT_EQ(tx.Send(Audio(3)), srSent);
  EXPECT_EQ(other.Wire, BuildFrame(Audio(3)));
}

// ---- Receiver ------------------------------------------------------------------------

struct ReceiverFixture : ::testing::Test {
  TMMReceiver rx;
  std::vector<TMMPacket> packets;
  std::vector<int> errors;
  void SetUp() override {
    rx.OnPacket = [this](TMMReceiver*, const TMMPacket& p) { packets.push_back(p); };
    rx.OnError = [this](TMMReceiver*, int code) { errors.push_back(code); };
  }
};

TEST_F(ReceiverFixture, OneAndAHalfFrames) {
  const std::string a = BuildFrame(MakePacket(ptMemberGone, "AAAA", 1));
  const std::string b = BuildFrame(MakePacket(ptMemberGone, "BBBB", 2));
  // Frame a is 23 bytes. It is delivered at once, and the 10 bytes of b are held until the rest
  // arrives.
  rx.Feed(a + b.substr(0, 10));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].Data, "AAAA");
  EXPECT_EQ(rx.Buffered(), 10u);
  rx.Feed(b.substr(10));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].MemberId, 2);
  EXPECT_EQ(rx.Buffered(), 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ReceiverFixture, GarbageThenFrame) {
  // The 8 skipped bytes cause one errDamagedFrame for the whole run, not one per byte.
  rx.Feed("garbage!" + BuildFrame(MakePacket(ptKeepAlive, "")));
  EXPECT_EQ(errors, std::vector<int>{errDamagedFrame});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].PacketType, ptKeepAlive);
}

TEST_F(ReceiverFixture, GarbageWithoutMagicEmptiesTheBuffer) {
  // With no magic found, everything is discarded and nothing is held.
  rx.Feed("no frame magic anywhere here");
  EXPECT_EQ(errors, std::vector<int>{errDamagedFrame});
  EXPECT_EQ(rx.Buffered(), 0u);
  EXPECT_TRUE(packets.empty());
}

TEST_F(ReceiverFixture, MagicSplitAcrossReadsAfterGarbage) {
  const std::string f = BuildFrame(MakePacket(ptKeepAlive, ""));
  // The garbage is dropped, but the trailing "MM" could start a magic and is held, leaving 2
  // bytes. The next feed completes the frame.
  rx.Feed("xxxxMM");
  EXPECT_EQ(rx.Buffered(), 2u);
  rx.Feed(f.substr(2));
  EXPECT_EQ(errors, std::vector<int>{errDamagedFrame});
  EXPECT_EQ(packets.size(), 1u);
}

TEST_F(ReceiverFixture, DamagedChecksumResumesAtNextMagic) {
  std::string bad = BuildFrame(MakePacket(ptMemberGone, "AAAA", 1));
  // The second frame still arrives: after the checksum failure the receiver skips to the next
  // magic, with one error for the skipped span.
  bad[18] ^= 0x40;
  rx.Feed(bad + BuildFrame(MakePacket(ptMemberGone, "BBBB", 2)));
  EXPECT_EQ(errors, std::vector<int>{errDamagedFrame});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].Data, "BBBB");
}

TEST_F(ReceiverFixture, FrameStartingInsideDamagedMagicIsKept) {
  // "M" then a whole frame: the first four bytes "MMMP" are no magic; the
  // search starts at the next byte, where the real frame begins.
  rx.Feed("M" + BuildFrame(MakePacket(ptMemberGone, "CCCC", 3)));
  EXPECT_EQ(errors, std::vector<int>{errDamagedFrame});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].MemberId, 3);
}

TEST_F(ReceiverFixture, HugeLengthIsDroppedAtOnce) {
  // A length of 0x7FFFFFFF exceeds the 16 MiB audio cap, so the header is refused at once and
  // nothing waits for its data.
  rx.Feed(Header(ptAudioBlock, 0x7FFFFFFF));
  EXPECT_EQ(errors, std::vector<int>{errDamagedFrame});
  EXPECT_EQ(rx.Buffered(), 0u);  // nothing held for it
  // The receiver recovers cleanly: the next frame is delivered without a second error.
  rx.Feed(BuildFrame(MakePacket(ptKeepAlive, "")));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(ReceiverFixture, HandlerMayReadAgain) {
  const std::string a = BuildFrame(MakePacket(ptMemberGone, "AAAA", 1));
  const std::string b = BuildFrame(MakePacket(ptMemberGone, "BBBB", 2));
  bool fed = false;
  rx.OnPacket = [&](TMMReceiver* r, const TMMPacket& p) {
    packets.push_back(p);
    if (!fed) {
      fed = true;
      // Feeding from inside OnPacket must not reorder delivery: a is delivered first, then b.
      r->Feed(b);  // as a nested read while the first packet is handled
    }
  };
  rx.Feed(a);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].Data, "AAAA");
  EXPECT_EQ(packets[1].Data, "BBBB");
}

TEST_F(ReceiverFixture, ReadsThroughItsSocket) {
  TFakeSocket socket;
  rx.SetSocket(&socket);
  socket.Incoming = BuildFrame(MakePacket(ptKeepAlive, ""));
  // ReadSocket pulls bytes through ReceiveAll. Once Connected() is false it delivers nothing, even
  // though bytes are waiting.
  rx.ReadSocket();
  EXPECT_EQ(packets.size(), 1u);
  socket.IsConnected = false;
  socket.Incoming = BuildFrame(MakePacket(ptKeepAlive, ""));
  rx.ReadSocket();
  EXPECT_EQ(packets.size(), 1u);
}

// Arbitrary bytes: valid frames of every type, damaged ones and noise, fed in
// random chunks. Every packet delivered is whole, and a run of valid frames
// alone arrives exactly.
TEST(ReceiverRandomized, SeededStreams) {
  // 999 is a type with no catalogue entry. It is mixed in with the known types.
  const int16_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 100, 101, 102, 103, 104, 105, 106, 999};
  // A fixed seed makes every round repeatable.
  std::mt19937 rng(20261213);
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    std::vector<std::string> valid;
    // Every third round uses only valid frames, so the exact-delivery check below can apply.
    bool onlyValid = round % 3 == 0;
    const int pieces = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < pieces; ++i) {
      const int kind = onlyValid ? 0 : static_cast<int>(rng() % 4);
      const int16_t type = types[rng() % std::size(types)];
      // Data is limited to 2000 bytes or the type's cap, whichever is smaller. A cap of 0, as for
      // keep-alive, gives empty data.
      const int32_t cap = std::min<int32_t>(MaxDataLength(type), 2000);
      std::string data(static_cast<size_t>(cap > 0 ? rng() % (cap + 1) : 0), '\0');
      for (char& c : data) c = static_cast<char>(rng());
      std::string frame = BuildFrame(MakePacket(type, data, static_cast<int32_t>(rng()), static_cast<int32_t>(rng())));
      // XOR with 1 to 255 always changes the byte. A changed data byte leaves the header checksum
      // valid, so such frames may still be delivered, which is why mixed rounds check only that
      // each packet is whole.
      if (kind == 1) frame[rng() % frame.size()] ^= static_cast<char>(1 + rng() % 255);
      // Truncation can leave anything from an empty string to one byte short of the frame.
      if (kind == 2) frame.resize(rng() % frame.size());
      if (kind == 3) {
        frame.assign(rng() % 64, '\0');
        // Noise of up to 63 bytes is drawn from magic letters, zero and 'x', so it often forms
        // partial magics.
        for (char& c : frame) c = "MPH\x00x"[rng() % 5];
      }
      if (kind == 0) valid.push_back(frame);
      stream += frame;
    }
    TMMReceiver rx;
    std::string delivered;
    rx.OnPacket = [&](TMMReceiver*, const TMMPacket& p) {
      // An ASSERT inside the lambda returns only from the lambda. The failure is still recorded.
      ASSERT_EQ(static_cast<size_t>(p.DataLength), p.Data.size());
      ASSERT_LE(p.DataLength, MaxDataLength(p.PacketType));
      delivered += BuildFrame(p);
    };
    for (size_t at = 0; at < stream.size();) {
      // Chunks of 1 to 700 bytes split frames and magics at random points.
      const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 700);
      rx.Feed(std::string_view(stream).substr(at, n));
      at += n;
    }
    if (onlyValid) {
      std::string all;
      for (const std::string& f : valid) all += f;
      // BuildFrame recomputes the checksum from the parsed fields, so the re-encoded frames must
      // equal the input byte for byte.
      EXPECT_EQ(delivered, all) << "round " << round;
      EXPECT_EQ(rx.Buffered(), 0u);
    }
  }
}

}  // namespace
}  // namespace pellan
