/*
 * Checks DecryptStream against two things: a reference that decrypts one block at a time, and
 * plaintext sealed by EncryptStream, for counts around the stream buffer's size. The streams start
 * part-way in, so the routine must read from and write at their current positions and touch only
 * the counted bytes. FailingStream injects read and write errors at chosen offsets, and what was
 * written before the error must still be a correct start in whole blocks. Further tests pin down
 * the empty-key copy, the zero count, and which key characters matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scene/RC6.h"
#include "scene/Stream.h"
#include "scene/Umd5.h"
#include "tests/scene/CryptoTestSupport.h"

namespace kelo {
namespace {

// 32 characters, the length DecryptStream requires; the one-character-shorter substring is
// rejected in the failure cases.
const UString kKeyText = FromUtf8(Md5HexDigest("scene key with blanks"));

// Decryption one block at a time, with the tail read over the plain bytes of the last whole block (zeros when
// there is none): what the buffered, multi-block routine must reproduce.
std::string DecryptBlockByBlock(std::string_view package, UStringView keyText) {
  const Rc6RoundKeys s = Rc6KeySchedule(Rc6PrepareKey(keyText));
  std::string out;
  // Zeroed, so a package shorter than 16 bytes has its tail laid over zeros.
  uint8_t buffer[16] = {};
  std::size_t p = 0;
  // The unsigned subtraction cannot wrap, because p only advances while at least 16 bytes remain.
  for (; package.size() - p >= 16; p += 16) {
    std::memcpy(buffer, package.data() + p, 16);
    Rc6DecryptBlock(s, buffer);
    out.append(reinterpret_cast<char*>(buffer), 16);
  }
  if (const std::size_t t = package.size() - p; t != 0) {
    // Only the first t bytes are overwritten, and the rest still hold the last whole block's
    // decrypted plaintext. For 17 bytes: block 0 decrypts to P0, then byte 16 followed by
    // P0[1..15] is decrypted, and its first byte is kept.
    std::memcpy(buffer, package.data() + p, t);
    Rc6DecryptBlock(s, buffer);
    out.append(reinterpret_cast<char*>(buffer), t);
  }
  return out;
}

std::string Seal(const std::string& plain, UStringView keyText) {
  MemoryStream source(plain), dest;
  // The package comes out exactly as long as the plaintext, with no padding for the tail, which
  // the caller asserts.
  EXPECT_TRUE(EncryptStream(dest, source, keyText, static_cast<int64_t>(plain.size())));
  return dest.TakeBytes();
}

// Counts of 16m and 16m + t, around the stream buffer (128 KiB) and its multiples; the source and destination
// start part-way in.
TEST(DecryptStreamTest, WholeBlocksExactAndTailByTheRule) {
  for (std::size_t count : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 47u, 131071u, 131072u, 131072u + 16u + 5u,
                            262144u, 3u * 262144u + 9u}) {
    SCOPED_TRACE("count " + std::to_string(count));
    const std::string plain = test::RandomBytes(count, static_cast<uint32_t>(count));
    const std::string package = Seal(plain, kKeyText);
    ASSERT_EQ(package.size(), count);

    // The bytes before and after show that decryption starts at the source's position and stops
    // after count bytes. The destination is seeked to its end, so the output lands after "12345".
    MemoryStream source("xyz" + package + "after"), dest("12345");
    ASSERT_TRUE(source.Seek(3));
    ASSERT_TRUE(dest.Seek(5));
    const Status decrypted = DecryptStream(dest, source, kKeyText, static_cast<int64_t>(count));
    ASSERT_TRUE(decrypted) << decrypted.message();
    EXPECT_EQ(*source.Position(), static_cast<int64_t>(3 + count));
    ASSERT_EQ(dest.Bytes().size(), 5 + count);
    const std::string out = dest.Bytes().substr(5);
    // Whole blocks must equal the plaintext, while the tail must only follow the reference rule.
    // With count 17, 16 bytes are checked against plain and all 17 against DecryptBlockByBlock.
    const std::size_t whole = count / 16 * 16;
    EXPECT_TRUE(test::SameBytes(out.substr(0, whole), plain.substr(0, whole)));
    EXPECT_TRUE(test::SameBytes(out, DecryptBlockByBlock(package, kKeyText)));
  }
}

TEST(DecryptStreamTest, EmptyKeyCopies) {
  MemoryStream source("0123456789"), dest;
  ASSERT_TRUE(source.Seek(2));
  EXPECT_TRUE(DecryptStream(dest, source, u"", 5));
  EXPECT_EQ(dest.Bytes(), "23456");
  // A count of 0 copies the whole source from its start, wherever the source stands.
  MemoryStream whole;
  EXPECT_TRUE(DecryptStream(whole, source, u"", 0));
  EXPECT_EQ(whole.Bytes(), "0123456789");
}

// A stream that serves its bytes up to `failAt`, then fails; as a destination it fails on a write that would
// pass `failAt`.
class FailingStream final : public Stream {
 public:
  FailingStream(std::string bytes, int64_t failAt) : inner_(std::move(bytes)), failAt_(failAt) {}
  Result<std::size_t> Read(void* buffer, std::size_t size) override {
    // The whole request is refused when it would pass failAt, so a buffered read that straddles
    // the offset fails with nothing read.
    if (*inner_.Position() + static_cast<int64_t>(size) > failAt_) return Status(StatusCode::Io, "disk gone");
    return inner_.Read(buffer, size);
  }
  Status Write(const void* buffer, std::size_t size) override {
    if (*inner_.Position() + static_cast<int64_t>(size) > failAt_)
      return Status(StatusCode::NoSpace, "disk full");
    return inner_.Write(buffer, size);
  }
  Result<int64_t> Size() const override { return inner_.Size(); }
  Result<int64_t> Position() const override { return inner_.Position(); }
  Status Seek(int64_t position) override { return inner_.Seek(position); }
  const std::string& Bytes() const { return inner_.Bytes(); }

 private:
  MemoryStream inner_;
  int64_t failAt_;
};

TEST(DecryptStreamTest, FailuresAreReportedAndKeepWhatWasWritten) {
  const std::size_t count = 700000 + 3;
  const std::string plain = test::RandomBytes(count, 7);
  const std::string package = Seal(plain, kKeyText);
  struct Case {
    const char* what;
    int64_t sourceFailsAt, destFailsAt, count;
    UString keyText;
    const char* error;
  };
  const auto n = static_cast<int64_t>(count);
  // Each case breaks one thing: the source fails mid-body or in the tail, the destination fills at
  // 300000, the source is 100 bytes short of the count, the empty key copies until a read fails,
  // the count is negative, or the key is one character short.
  const Case kCases[] = {
      {"source fails", 500000, n, n, kKeyText, "disk gone"},
      {"source fails in the tail", n - 1, n, n, kKeyText, "disk gone"},
      {"destination fails", n, 300000, n, kKeyText, "disk full"},
      {"source shorter than the count", n + 1000, n + 100, n + 100, kKeyText, "ends before"},
      {"copy, source fails", 1000, n, n, u"", "disk gone"},
      {"negative count", n, n, -16, kKeyText, "negative"},
      {"key text of 31 characters", n, n, n, kKeyText.substr(1), "31 characters"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FailingStream source(package, c.sourceFailsAt), dest("", c.destFailsAt);
    const Status result = DecryptStream(dest, source, c.keyText, c.count);
    EXPECT_FALSE(result);
    EXPECT_NE(result.message().find(c.error), std::string::npos) << result.message();
    // What was written is a correct start of the movie, in whole blocks.
    const std::string& out = dest.Bytes();
    EXPECT_EQ(out.size() % 16, 0u);
    // An empty key means a plain copy, so the output is compared with the package itself.
    EXPECT_TRUE(test::SameBytes(out, (c.keyText.empty() ? package : plain).substr(0, out.size())));
  }
}

TEST(DecryptStreamTest, CountZeroReadsAndWritesNothing) {
  // With failAt 0, any read or write of one or more bytes fails. Success therefore shows that,
  // with a key, count 0 touches neither stream, unlike the empty-key copy of the whole source.
  FailingStream source(test::RandomBytes(64, 3), 0), dest("", 0);
  EXPECT_TRUE(DecryptStream(dest, source, kKeyText, 0));
  EXPECT_EQ(*source.Position(), 0);
  EXPECT_TRUE(dest.Bytes().empty());
}

// Only characters 0, 1, 4, 5, ..., 28, 29 of a key text enter the key.
TEST(DecryptStreamTest, OnlyTheKeyCharactersThatEnterTheKeyMatter) {
  const UString text = u"0123456789abcdef0123456789abcdef";
  UString same = text, other = text;
  for (std::size_t i = 0; i < 32; ++i) {
    // Characters at i % 4 of 2 or 3 are replaced, since none of them enters the key.
    if (i % 4 >= 2) same[i] = u'z';
  }
  // 29 is the last index that enters the key (4 * 7 + 1).
  other[29] = u'x';
  const std::string package = test::RandomBytes(16 * 40 + 9, 5);
  const auto decrypt = [&](const UString& keyText) {
    MemoryStream source(package), dest;
    EXPECT_TRUE(DecryptStream(dest, source, keyText, static_cast<int64_t>(package.size())));
    return dest.TakeBytes();
  };
  EXPECT_TRUE(test::SameBytes(decrypt(text), decrypt(same)));
  // Only the first block is compared, which is enough to show that the changed character alters
  // the key.
  EXPECT_NE(decrypt(text).substr(0, 16), decrypt(other).substr(0, 16));
}

}  // namespace
}  // namespace kelo
