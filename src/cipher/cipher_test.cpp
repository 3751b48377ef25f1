/*
 * Checks the password key, the byte transform and its bulk forms, and the wiping. The
 * byte-at-a-time transform is first pinned to literal results, then serves through transformEach
 * as the reference for transformBlock and transformCopy. The bulk tests compare the output bytes
 * and also the final stream position, since a wrong position would show only in the next piece. A
 * stream carries its position from call to call, so the two sides of a comparison each get their
 * own stream, set to the same start.
 */
#include "cipher/cipher.h"
#include "wipe/wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace sorvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes keyBytes(const CipherKey& key) {
  // Only the first `length` bytes count as key; the array behind them is always 256 bytes long and
  // would make keys of different lengths awkward to compare with literals.
  return Bytes(key.bytes.begin(), key.bytes.begin() + static_cast<std::ptrdiff_t>(key.length));
}

// The same count and seed give the same bytes again within one build, so a failure repeats, and a
// test can rebuild its input to prove that it was not changed.
Bytes randomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
  return bytes;
}

// A password of `n` bytes covering the whole byte range, zero excepted.
std::string passwordOfLength(std::size_t n) {
  std::string password;
  // 37 shares no factor with 255, so the values do not repeat within 255 bytes: i = 0, 1, 7 give
  // 1, 38, 5. A key index that is off by one therefore picks a different byte.
  for (std::size_t i = 0; i < n; ++i) password.push_back(static_cast<char>(1 + (i * 37) % 255));
  return password;
}

// The reference: one transformByte call per byte.
Bytes transformEach(CipherStream& stream, Bytes bytes) {
  // The bytes come in as a copy and the caller's stay as they were, while the stream is the
  // caller's own and moves on by one position per byte.
  for (std::uint8_t& b : bytes) b = transformByte(stream, b);
  return bytes;
}

// --- key derivation -----------------------------------------------------------

struct KeyCase {
  std::string password;
  Bytes key;
};

TEST(DeriveCipherKey, IsThePasswordFollowedByItsLength) {
  // The last case holds two zero bytes: the length comes from the string's size, not from a
  // terminator, so zeros count as password bytes and the length byte is 2.
  const std::vector<KeyCase> cases = {
      {"a", {'a', 1}},
      {"Secret", {'S', 'e', 'c', 'r', 'e', 't', 6}},
      {"\xff\x80 x", {0xff, 0x80, ' ', 'x', 4}},  // bytes taken as typed
      {std::string(2, '\0'), {0, 0, 2}},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(keyBytes(deriveCipherKey(c.password)), c.key) << "password of " << c.password.size();
  }
}

TEST(DeriveCipherKey, LongestPasswordGivesA256ByteKeyEndingIn255) {
  const std::string password = passwordOfLength(255);
  const CipherKey key = deriveCipherKey(password);
  // 255 password bytes fill indexes 0 to 254 and the length byte takes index 255, so the array is
  // exactly full. The key's length of 256 would not fit one byte; the password's 255 does.
  ASSERT_EQ(key.length, 256u);
  EXPECT_EQ(key.bytes[255], 255);
  EXPECT_EQ(std::string(key.bytes.begin(), key.bytes.begin() + 255), password);
}

TEST(DeriveCipherKey, KeepsLetterCase) {
  EXPECT_NE(keyBytes(deriveCipherKey("Password")), keyBytes(deriveCipherKey("password")));
  CipherStream upper = makeCipherStream(deriveCipherKey("Password"));
  CipherStream lower = makeCipherStream(deriveCipherKey("password"));
  const Bytes plain(20, 'x');
  // 'P' and 'p' differ by 0x20, so the outputs part at the first byte already.
  EXPECT_NE(transformEach(upper, plain), transformEach(lower, plain));
}

TEST(DeriveCipherKey, OverlongTextStaysWithinTheKey) {
  // 300 bytes are cut to 255 before the copy; without the cut the copy would run past the 256-byte
  // array.
  const CipherKey key = deriveCipherKey(std::string(300, 'q'));
  EXPECT_EQ(key.length, 256u);
  EXPECT_EQ(key.bytes[255], 255);
}

// --- the byte transform ---------------------------------------------------------

TEST(XorValues, IsTheBitwiseExclusiveOrOf32BitNumbers) {
  struct Case {
    std::int32_t a, b, result;
  };
  // The negative operands take in the sign bit: -1 has all 32 bits set, and clearing the lower 31
  // leaves only the top one, which is INT32_MIN.
  const std::vector<Case> cases = {
      {0, 0, 0},
      {0xff, 0, 0xff},
      {0x5a, 0x5a, 0},
      {0x0f, 0xf0, 0xff},
      {-1, 0, -1},
      {-1, 0x7fffffff, INT32_MIN},
      {0x12345678, 0x0f0f0f0f, 0x1d3b5977},
  };
  for (const Case& c : cases) EXPECT_EQ(xorValues(c.a, c.b), c.result) << c.a << " ^ " << c.b;
}

TEST(TransformByte, StreamStartsAtKeyPositionOne) {
  CipherStream stream = makeCipherStream(deriveCipherKey("abc"));
  EXPECT_EQ(stream.position, 1u);
  EXPECT_EQ(transformByte(stream, 0), 'a');
}

TEST(TransformByte, BodyByteMUsesKeyByteOfItsPlaceInTheCycle) {
  // Zero bytes show the key byte each one was combined with.
  const CipherKey key = deriveCipherKey("abc");  // a b c 3
  CipherStream stream = makeCipherStream(key);
  const Bytes out = transformEach(stream, Bytes(10, 0));
  // The key is 4 bytes long, so byte m (from 0) meets key index m mod 4; ten bytes make two full
  // rounds and then 'a' and 'b'.
  EXPECT_EQ(out, (Bytes{'a', 'b', 'c', 3, 'a', 'b', 'c', 3, 'a', 'b'}));
}

TEST(TransformByte, OneBytePasswordAlternatesItsByteAndOne) {
  CipherStream stream = makeCipherStream(deriveCipherKey("Z"));
  EXPECT_EQ(transformEach(stream, Bytes(5, 0)), (Bytes{'Z', 1, 'Z', 1, 'Z'}));
}

TEST(TransformByte, PositionPassesTheKeyEndOnlyBetweenCalls) {
  CipherStream stream = makeCipherStream(deriveCipherKey("ab"));  // L = 3
  transformEach(stream, Bytes(3, 0));
  // The wrap happens at the start of the next call, not at the end of this one. The bulk forms
  // must leave the same 4 here, not 1: their formula gives (0 + 3 - 1) % 3 + 2 = 4.
  EXPECT_EQ(stream.position, 4u);  // one past the end until the next byte
  EXPECT_EQ(transformByte(stream, 0), 'a');
  EXPECT_EQ(stream.position, 2u);
}

TEST(TransformByte, ByteEqualToKeyByteGivesZeroAndZeroGivesKeyByte) {
  // The key is 0x80, 'q', 2. The three calls below use these in turn, so their order matters.
  CipherStream stream = makeCipherStream(deriveCipherKey("\x80q"));
  EXPECT_EQ(transformByte(stream, 0x80), 0);
  EXPECT_EQ(transformByte(stream, 0), 'q');
  EXPECT_EQ(transformByte(stream, 2), 0);  // the length byte
}

TEST(TransformByte, PrefixPasswordsPartAtTheLengthByte) {
  CipherStream shorter = makeCipherStream(deriveCipherKey("abc"));
  CipherStream longer = makeCipherStream(deriveCipherKey("abcd"));
  // Four bytes are just enough to reach the place where the keys differ: index 3 holds the length
  // byte 3 in one and 'd' in the other.
  const Bytes plain = randomBytes(4, 7);
  const Bytes a = transformEach(shorter, plain);
  const Bytes b = transformEach(longer, plain);
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 3), Bytes(b.begin(), b.begin() + 3));
  EXPECT_EQ(a[3], plain[3] ^ 3);
  EXPECT_EQ(b[3], plain[3] ^ 'd');
}

TEST(TransformByte, WrongPasswordGivesOtherBytesWithoutComplaint) {
  const Bytes plain = randomBytes(100, 3);
  CipherStream right = makeCipherStream(deriveCipherKey("right"));
  CipherStream wrong = makeCipherStream(deriveCipherKey("wrong"));
  // Both passwords have five letters, so the length bytes agree and only the letters differ. The
  // first byte comes back changed by 'r' ^ 'w' = 5.
  EXPECT_NE(transformEach(wrong, transformEach(right, plain)), plain);
}

TEST(TransformByte, TransformingTwiceRestoresEveryLength) {
  const CipherKey key = deriveCipherKey("pass word");  // L = 10
  const Bytes plain = randomBytes(64, 11);
  for (std::size_t n = 1; n <= plain.size(); ++n) {
    const Bytes body(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
    CipherStream encrypt = makeCipherStream(key);
    CipherStream decrypt = makeCipherStream(key);
    // Each direction needs a fresh stream: after 7 bytes the first one stands at position 8, and
    // decrypting from there would use the wrong key bytes.
    EXPECT_EQ(transformEach(decrypt, transformEach(encrypt, body)), body) << n << " bytes";
  }
}

// --- the block transform ----------------------------------------------------------

// Block sizes around the points where the block transform changes its way of
// working: short blocks, whole steps, a period plus a step, and beyond.
const std::vector<std::size_t> BLOCK_SIZES = {0,    1,    2,    7,    8,    63,   64,   65,
                                              255,  256,  257,  1023, 1024, 1025, 2047, 2048,
                                              2049, 2303, 2304, 2305, 3333, 9000};

TEST(TransformBlock, MatchesByteByByteForEveryKeyLengthStartAndSize) {
  const Bytes plain = randomBytes(9000, 21);
  for (std::size_t n = 1; n <= 255; ++n) {
    // Key lengths change how the block form's window wraps. With L = 255 the period is 5 keys,
    // 1275 bytes; the third step starts at offset 2048 - 1275 = 773, key index 8, the same as 2048
    // mod 255.
    const CipherKey key = deriveCipherKey(passwordOfLength(n));
    const std::size_t length = n + 1;
    // Start positions: the first, second, middle and last key byte, and one
    // past the end as a stream is left after a whole key.
    for (const std::size_t start :
         {std::size_t{1}, std::size_t{2}, length / 2 + 1, length, length + 1}) {
      for (const std::size_t size : BLOCK_SIZES) {
        const Bytes body(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(size));
        CipherStream reference = makeCipherStream(key);
        CipherStream block = makeCipherStream(key);
        reference.position = start;
        block.position = start;
        const Bytes expected = transformEach(reference, body);
        // The block form overwrites its input, so it works on a copy and `body` stays fit for the
        // next comparison.
        Bytes actual = body;
        transformBlock(block, actual);
        ASSERT_EQ(actual, expected) << "L " << length << " start " << start << " size " << size;
        // Size 0 must leave the position alone, even at length + 1, where wrapping it early to 1
        // would differ from the reference.
        ASSERT_EQ(block.position, reference.position)
            << "L " << length << " start " << start << " size " << size;
      }
    }
  }
}

TEST(TransformBlock, BlocksSplitAnywhereMatchOnePassByteByByte) {
  const Bytes plain = randomBytes(20000, 5);
  std::mt19937 generator(9);
  // Each password length up to 20 is taken, then every 13th (33, 46, up to 254), which keeps the
  // run short.
  for (std::size_t n = 1; n <= 255; n += (n < 20 ? 1 : 13)) {
    const CipherKey key = deriveCipherKey(passwordOfLength(n));
    CipherStream reference = makeCipherStream(key);
    const Bytes expected = transformEach(reference, plain);

    // Cut the body into pieces of random sizes, small and large, so that the
    // pieces start and end at every kind of key position.
    std::uniform_int_distribution<std::size_t> small(0, 2 * (n + 1));
    // Every third piece is drawn from this range and can span several 1024-byte steps; the others
    // stay within two key lengths. Either may be empty, and then `done` stays and the next draw
    // goes on.
    std::uniform_int_distribution<std::size_t> large(0, 5000);
    CipherStream stream = makeCipherStream(key);
    Bytes actual = plain;
    std::size_t done = 0;
    for (int piece = 0; done < actual.size(); ++piece) {
      const std::size_t size =
          std::min(actual.size() - done, piece % 3 == 2 ? large(generator) : small(generator));
      transformBlock(stream, std::span<std::uint8_t>(actual).subspan(done, size));
      done += size;
    }
    ASSERT_EQ(actual, expected) << "password of " << n;
    ASSERT_EQ(stream.position, reference.position) << "password of " << n;
  }
}

TEST(TransformBlock, MixesWithTransformByteOnOneStream) {
  const CipherKey key = deriveCipherKey("mixed");
  const Bytes plain = randomBytes(3000, 17);
  CipherStream reference = makeCipherStream(key);
  const Bytes expected = transformEach(reference, plain);

  CipherStream stream = makeCipherStream(key);
  Bytes actual = plain;
  std::span<std::uint8_t> rest(actual);
  // The pieces are 1 + 1500 + 1 + 1498 = 3000 bytes. They must run in this order, as each starts
  // at the key position the one before it left.
  actual[0] = transformByte(stream, actual[0]);
  transformBlock(stream, rest.subspan(1, 1500));
  actual[1501] = transformByte(stream, actual[1501]);
  transformBlock(stream, rest.subspan(1502));
  EXPECT_EQ(actual, expected);
}

TEST(TransformBlock, TransformingTwiceRestoresTheBody) {
  const CipherKey key = deriveCipherKey(passwordOfLength(16));  // L = 17
  for (const std::size_t size : BLOCK_SIZES) {
    const Bytes plain = randomBytes(size, static_cast<std::uint32_t>(size));
    Bytes body = plain;
    CipherStream encrypt = makeCipherStream(key);
    CipherStream decrypt = makeCipherStream(key);
    transformBlock(encrypt, body);
    // An empty body cannot change, so small sizes are left out. The key here holds no zero byte,
    // so a transformed byte always differs from its plain one.
    if (size >= 8) {
      EXPECT_NE(body, plain) << size;
    }
    transformBlock(decrypt, body);
    EXPECT_EQ(body, plain) << size;
  }
}

// --- the copying transform --------------------------------------------------------

// The copy reads its source at any alignment and writes its target at
// another: every key length, start position and size, the source left as
// it was and not one byte written outside the target.
TEST(TransformCopy, MatchesByteByByteAtEveryAlignmentLeavingTheSource) {
  constexpr std::uint8_t GUARD = 0x5A;
  constexpr std::size_t SLACK = 8;
  // The extra 8 bytes let the largest size, 9000, start at any shift from 0 to 7 and still end
  // inside the source.
  const Bytes plain = randomBytes(9000 + SLACK, 23);
  for (std::size_t n = 1; n <= 255; ++n) {
    const CipherKey key = deriveCipherKey(passwordOfLength(n));
    const std::size_t length = n + 1;
    const std::size_t shift = n % SLACK;  // source and target misaligned apart
    for (const std::size_t start :
         {std::size_t{1}, std::size_t{2}, length / 2 + 1, length, length + 1}) {
      for (const std::size_t size : BLOCK_SIZES) {
        const std::span<const std::uint8_t> from =
            std::span<const std::uint8_t>(plain).subspan(shift, size);
        CipherStream reference = makeCipherStream(key);
        CipherStream copy = makeCipherStream(key);
        reference.position = start;
        copy.position = start;
        const Bytes expected = transformEach(reference, Bytes(from.begin(), from.end()));

        // For n = 3 the source starts at offset 3 and the target at 8 - 3 = 5, with 5 guard bytes
        // before it and 11 after.
        Bytes target(size + 2 * SLACK, GUARD);
        transformCopy(copy, from, std::span<std::uint8_t>(target).subspan(SLACK - shift, size));
        const auto body = target.begin() + static_cast<std::ptrdiff_t>(SLACK - shift);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), body))
            << "L " << length << " start " << start << " size " << size;
        ASSERT_EQ(copy.position, reference.position)
            << "L " << length << " start " << start << " size " << size;
        // Both sides of the target are searched, so a whole-word write that spills over either end
        // shows as a changed guard byte.
        ASSERT_TRUE(std::all_of(target.begin(), body, [](std::uint8_t b) { return b == GUARD; }));
        ASSERT_TRUE(std::all_of(body + static_cast<std::ptrdiff_t>(size), target.end(),
                                [](std::uint8_t b) { return b == GUARD; }));
      }
    }
  }
  EXPECT_EQ(plain, randomBytes(9000 + SLACK, 23));
}

// Pieces copied one after another on one stream, mixed with the in-place
// forms, give one pass byte by byte; a piece whose spans differ in size moves
// only the shorter count.
TEST(TransformCopy, PiecesOfAnySizeMixWithTheOtherFormsOnOneStream) {
  const Bytes plain = randomBytes(20000, 29);
  std::mt19937 generator(31);
  for (std::size_t n = 1; n <= 255; n += (n < 20 ? 1 : 13)) {
    const CipherKey key = deriveCipherKey(passwordOfLength(n));
    CipherStream reference = makeCipherStream(key);
    const Bytes expected = transformEach(reference, plain);

    std::uniform_int_distribution<std::size_t> small(0, 2 * (n + 1));
    std::uniform_int_distribution<std::size_t> large(0, 5000);
    CipherStream stream = makeCipherStream(key);
    Bytes actual(plain.size(), 0);
    const std::span<const std::uint8_t> source(plain);
    const std::span<std::uint8_t> target(actual);
    std::size_t done = 0;
    for (int piece = 0; done < actual.size(); ++piece) {
      const std::size_t size =
          std::min(actual.size() - done, piece % 3 == 2 ? large(generator) : small(generator));
      // The size goes by piece % 3 and the form by piece % 4, so over 12 pieces each form meets
      // both the small and the large range.
      switch (piece % 4) {
        case 0:  // the target is the longer span
          // Moving more than `size` bytes here could be hidden by later writes to the same places,
          // but the position would have run ahead and spoiled the pieces that follow.
          transformCopy(stream, source.subspan(done, size), target.subspan(done));
          break;
        case 1:  // the source is the longer span
          transformCopy(stream, source.subspan(done), target.subspan(done, size));
          break;
        case 2:
          std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(done), size,
                      actual.begin() + static_cast<std::ptrdiff_t>(done));
          transformBlock(stream, target.subspan(done, size));
          break;
        default:
          if (size > 0) actual[done] = transformByte(stream, plain[done]);
          // The comparison counts as 0 or 1: a piece of 5 goes as one byte and then four, an empty
          // piece as an empty copy.
          transformCopy(stream, source.subspan(done + (size > 0), size - (size > 0)),
                        target.subspan(done + (size > 0), size - (size > 0)));
          break;
      }
      done += size;
    }
    ASSERT_EQ(actual, expected) << "password of " << n;
    ASSERT_EQ(stream.position, reference.position) << "password of " << n;
  }
}

// --- wiping -------------------------------------------------------------------------

TEST(Wipe, ClearsKeyStreamAndBuffers) {
  // The longest password leaves no zero in the 256 key bytes, so a byte the wipe missed would
  // show.
  CipherStream stream = makeCipherStream(deriveCipherKey(passwordOfLength(255)));
  transformByte(stream, 0);
  // This is a copy, so wiping it leaves the stream's own key in place for the second half of the
  // test.
  CipherKey key = stream.key;
  wipeCipherKey(key);
  EXPECT_EQ(key.length, 0u);
  EXPECT_EQ(key.bytes, (std::array<std::uint8_t, 256>{}));

  wipeCipherStream(stream);
  EXPECT_EQ(stream.key.length, 0u);
  EXPECT_EQ(stream.key.bytes, (std::array<std::uint8_t, 256>{}));
  // A wiped position is 0, not the 1 of a new stream; make the stream anew before using it again.
  EXPECT_EQ(stream.position, 0u);

  std::string password = "hunter2";
  wipeBytes(password.data(), password.size());
  // The wipe clears the contents and not the size, so seven zero bytes remain.
  EXPECT_EQ(password, std::string(7, '\0'));
  wipeBytes(nullptr, 0);  // nothing to clear is no fault
}

}  // namespace
}  // namespace sorvane
