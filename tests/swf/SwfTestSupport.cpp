#include "tests/swf/SwfTestSupport.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace kelo::swftest {

namespace {

// Little-endian read of four bytes at offset at; for example the bytes 10 27 00 00 give 10000.
// Throws when fewer than four bytes remain.
std::uint32_t U32At(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("u32 past the end");
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// Writes v little-endian into four bytes that must already exist at at; it does no bounds check,
// so callers resize first.
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Reads the bits MSB-first from the current bit position, crossing byte boundaries. For example,
// U(5) over the byte 0b01111000 gives 15 and leaves bit_ at 5. Throws before reading past the
// span, but the bits already read stay consumed. A width of 0 returns 0.
std::uint32_t BitReader::U(int bits) {
  std::uint32_t v = 0;
  for (int i = 0; i < bits; ++i) {
    if (byte_ >= bytes_.size()) throw std::runtime_error("bit field past the end");
    v = v << 1 | ((bytes_[byte_] >> (7 - bit_)) & 1);
    if (++bit_ == 8) {
      bit_ = 0;
      ++byte_;
    }
  }
  return v;
}

// Sign-extends by XOR-ing and then subtracting the sign bit. For 15 bits and v = 0x7FFF: 0x7FFF ^
// 0x4000 = 0x3FFF, and 0x3FFF - 0x4000 wraps to -1. Width 0 is handled first because 1u << -1
// would be undefined.
std::int32_t BitReader::S(int bits) {
  if (bits == 0) return 0;
  const std::uint32_t v = U(bits);
  const std::uint32_t sign = 1u << (bits - 1);
  return static_cast<std::int32_t>((v ^ sign) - sign);
}

// Skips the unread rest of a partly consumed byte and does nothing on a byte boundary, so calling
// it twice is harmless.
void BitReader::Align() {
  if (bit_ != 0) {
    bit_ = 0;
    ++byte_;
  }
}

// Aligning first makes byte values that follow bit-packed fields (such as a RECT) start at the
// next whole byte.
std::uint8_t BitReader::U8() {
  Align();
  return static_cast<std::uint8_t>(U(8));
}

std::uint16_t BitReader::U16() {
  const unsigned lo = U8();
  return static_cast<std::uint16_t>(lo | unsigned{U8()} << 8);
}

// Consumes the terminating zero without storing it; with no zero before the end, U8 throws.
std::string BitReader::Str() {
  std::string s;
  for (char c; (c = static_cast<char>(U8())) != 0;) s.push_back(c);
  return s;
}

Fws ParseFws(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 9 || bytes[0] != 'F' || bytes[1] != 'W' || bytes[2] != 'S')
    throw std::runtime_error("not an FWS movie");
  Fws f;
  f.version = bytes[3];
  // Layout: a 3-byte signature, the version byte, a 32-bit file length at offset 4, then a
  // bit-packed RECT from offset 8.
  f.fileLength = U32At(bytes, 4);
  if (f.fileLength != bytes.size()) throw std::runtime_error("file length field disagrees with the size");
  BitReader r(bytes, 8);
  // A 5-bit width n comes first, then four signed n-bit values in the order xMin, xMax, yMin,
  // yMax.
  const int n = static_cast<int>(r.U(5));
  f.stageXMin = r.S(n);
  f.stageXMax = r.S(n);
  f.stageYMin = r.S(n);
  f.stageYMax = r.S(n);
  // U16 aligns past the RECT's padding bits; the rate is kept as raw 8.8 fixed point.
  f.frameRate = r.U16();
  f.frameCount = r.U16();
  std::size_t at = r.Offset();
  while (true) {
    if (at + 2 > bytes.size()) throw std::runtime_error("no End tag");
    // The header's top 10 bits are the code and its low 6 bits the length; for example 0x0040 is
    // code 1 with length 0. A length of 0x3F means that a 32-bit length follows.
    const unsigned head = bytes[at] | unsigned{bytes[at + 1]} << 8;
    Tag tag;
    tag.code = static_cast<std::uint16_t>(head >> 6);
    std::size_t length = head & 0x3F;
    at += 2;
    if (length == 0x3F) {
      length = U32At(bytes, at);
      at += 4;
      tag.longHeader = true;
    }
    // Compared with the remaining size rather than with at + length, so that a huge 32-bit length
    // cannot overflow the sum.
    if (length > bytes.size() - at) throw std::runtime_error("tag past the end");
    tag.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    f.tags.push_back(std::move(tag));
    // The End tag (code 0) is kept as the last element, and the check below rejects any bytes that
    // follow it.
    if (f.tags.back().code == 0) break;
  }
  if (at != bytes.size()) throw std::runtime_error("bytes after the End tag");
  return f;
}

Tag MakeTag(std::uint16_t code, Bytes body) { return {code, std::move(body), false}; }

Bytes BuildFws(int version, const std::vector<Tag>& tags, std::uint16_t frameCount) {
  // Stage 0..11000 x 0..8000 twips in 15-bit fields: 5 + 60 bits, padded to 9 bytes.
  Bytes out = {'F', 'W', 'S', static_cast<std::uint8_t>(version), 0, 0, 0, 0};
  const std::uint32_t fields[4] = {0, 11000, 0, 8000};
  std::vector<int> bitList;
  // Field width 15 is written as 01111; 11000 and 8000 fit as positive 15-bit signed values, whose
  // maximum is 16383.
  for (int i = 4; i >= 0; --i) bitList.push_back((15 >> i) & 1);
  for (auto v : fields)
    for (int i = 14; i >= 0; --i) bitList.push_back(static_cast<int>((v >> i) & 1));
  while (bitList.size() % 8) bitList.push_back(0);
  for (std::size_t i = 0; i < bitList.size(); i += 8) {
    std::uint8_t byte = 0;
    // Packs each group of eight list entries MSB-first into one output byte.
    for (std::size_t j = 0; j < 8; ++j) byte = static_cast<std::uint8_t>(byte << 1 | bitList[i + j]);
    out.push_back(byte);
  }
  // Frame rate 12.0 in 8.8 fixed point is the bytes 0x00, 12, low byte first; the frame count
  // follows little-endian.
  out.insert(out.end(),
             {0x00, 12, static_cast<std::uint8_t>(frameCount), static_cast<std::uint8_t>(frameCount >> 8)});
  for (const auto& t : tags) {
    // A short header holds lengths 0 to 62 only, because 63 marks the long form. Longer bodies
    // force the long header, and the flag can also keep a short body in the long form.
    const bool longHeader = t.longHeader || t.body.size() >= 0x3F;
    const unsigned head = unsigned{t.code} << 6 | (longHeader ? 0x3F : static_cast<unsigned>(t.body.size()));
    out.push_back(static_cast<std::uint8_t>(head));
    out.push_back(static_cast<std::uint8_t>(head >> 8));
    if (longHeader) {
      out.resize(out.size() + 4);
      PutU32(out, out.size() - 4, static_cast<std::uint32_t>(t.body.size()));
    }
    out.insert(out.end(), t.body.begin(), t.body.end());
  }
  // No End tag is appended, so ParseFws throws "no End tag" on the output unless the caller's tags
  // end with code 0.
  PutU32(out, 4, static_cast<std::uint32_t>(out.size()));
  return out;
}

Bytes ToCws(std::span<const std::uint8_t> fws) {
  // size starts as the output capacity, and compress2 replaces it with the packed length.
  uLongf size = compressBound(static_cast<uLong>(fws.size()));
  Bytes packed(size);
  // Only the bytes after the 8-byte header are compressed, at level 9. The copied header keeps the
  // uncompressed length, so fws must hold at least 8 bytes.
  if (compress2(packed.data(), &size, fws.data() + 8, static_cast<uLong>(fws.size() - 8), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  Bytes out(fws.begin(), fws.begin() + 8);
  out[0] = 'C';
  // Grown before the copy: GCC 12 at -O3 reports a false -Warray-bounds when insert() reallocates this
  // 8-byte vector, a known false positive.
  out.reserve(out.size() + size);
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  return out;
}

Bytes FromCws(std::span<const std::uint8_t> cws) {
  // The header's uncompressed length sizes the output, and inflation must yield exactly length - 8
  // bytes.
  const std::uint32_t length = U32At(cws, 4);
  Bytes out(length);
  uLongf size = length - 8;
  if (uncompress(out.data() + 8, &size, cws.data() + 8, static_cast<uLong>(cws.size() - 8)) != Z_OK ||
      size != length - 8)
    throw std::runtime_error("uncompress failed");
  std::copy(cws.begin(), cws.begin() + 8, out.begin());
  out[0] = 'F';
  return out;
}

Bytes ToZws(std::span<const std::uint8_t> fws) {
  lzma_options_lzma options;
  // Preset 6 with its dictionary cut to 64 KiB, written by the .lzma ("alone") encoder.
  if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("lzma preset failed");
  options.dict_size = 1 << 16;
  lzma_stream ls = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&ls, &options) != LZMA_OK) throw std::runtime_error("lzma encoder failed");
  // The output room is the input size plus 1024. If encoding needs more, lzma_code cannot return
  // LZMA_STREAM_END and the function throws.
  Bytes alone(fws.size() + 1024);
  ls.next_in = fws.data() + 8;
  ls.avail_in = fws.size() - 8;
  ls.next_out = alone.data();
  ls.avail_out = alone.size();
  const lzma_ret rc = lzma_code(&ls, LZMA_FINISH);
  // Shrinks the buffer to the bytes the encoder actually wrote.
  alone.resize(alone.size() - ls.avail_out);
  lzma_end(&ls);
  if (rc != LZMA_STREAM_END) throw std::runtime_error("lzma encoding failed");
  // .lzma: 5 property bytes, 8 bytes of uncompressed size, data. ZWS: header, packed size, properties, data.
  Bytes out(fws.begin(), fws.begin() + 8);
  out[0] = 'Z';
  out.resize(12);
  // The packed-size field counts only the data after the 13-byte .lzma header.
  PutU32(out, 8, static_cast<std::uint32_t>(alone.size() - 13));
  out.insert(out.end(), alone.begin(), alone.begin() + 5);
  // The 8-byte uncompressed size at offsets 5..12 is dropped, since the ZWS header's file length
  // already carries it.
  out.insert(out.end(), alone.begin() + 13, alone.end());
  return out;
}

namespace {

// Adds no escaping. The leading quote marks a string literal, which GetVariable, GetMember and the
// call cases test for to print bare names.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Holds the whole action span. A nested function body is rendered by a fresh instance over the
// same span, so all offsets stay absolute.
class Decompiler {
 public:
  explicit Decompiler(std::span<const std::uint8_t> code) : code_(code) {}

  // Decompiles [at, end) into statements; stops at ActionEnd or at `end`.
  std::string Run(std::size_t at, std::size_t end) {
    std::string out;
    std::vector<std::string> stack;
    // Values are source-text fragments, and every pop checks for underflow.
    auto pop = [&] {
      if (stack.empty()) throw std::runtime_error("AVM1 stack underflow");
      std::string v = stack.back();
      stack.pop_back();
      return v;
    };
    // The count is on top as text and parsed with std::stoi, which throws std::invalid_argument
    // when it is a quoted string. The first value popped becomes the first argument.
    auto popArgs = [&] {
      const std::string countText = pop();
      const int count = std::stoi(countText);
      std::string args;
      for (int i = 0; i < count; ++i) args += (i ? ", " : "") + pop();
      return args;
    };
    // The start of every action and the target of every skip are recorded, so that after the loop
    // each target can be checked to land on an action boundary.
    std::vector<std::size_t> starts, targets;  // of actions; of skips
    while (at < end) {
      starts.push_back(at);
      const std::uint8_t op = code_[at++];
      if (op == 0) break;
      std::size_t length = 0;
      // Only actions with opcode 0x80 or above carry a 16-bit payload length; the others are a
      // single byte.
      if (op >= 0x80) {
        if (at + 2 > end) throw std::runtime_error("action header past the end");
        length = code_[at] | std::size_t{code_[at + 1]} << 8;
        at += 2;
        if (length > end - at) throw std::runtime_error("action past the end");
      }
      // The reader is cut at the end of this payload, so an over-long string or value throws
      // instead of reading into the next action.
      BitReader r(code_.first(at + length), at);
      const std::size_t next = at + length;
      switch (op) {
        case 0x96:  // Push
          while (r.Offset() < next) {
            const std::uint8_t type = r.U8();
            if (type == 0)
              stack.push_back(Quote(r.Str()));
            else if (type == 2)
              stack.push_back("null");
            else if (type == 3)
              stack.push_back("undefined");
            else if (type == 5)
              stack.push_back(r.U8() ? "true" : "false");
            else if (type == 7) {
              // Type 7 is a 32-bit integer assembled from two little-endian halves and printed
              // signed.
              const std::uint32_t lo = r.U16();
              stack.push_back(std::to_string(static_cast<std::int32_t>(lo | std::uint32_t{r.U16()} << 16)));
            } else
              throw std::runtime_error("push type " + std::to_string(type));
          }
          break;
        case 0x1C: {  // GetVariable: a literal name becomes an identifier
          std::string name = pop();
          stack.push_back(name.size() >= 2 && name.front() == '"' ? name.substr(1, name.size() - 2)
                                                                  : "eval(" + name + ")");
          break;
        }
        case 0x4E: {  // GetMember
          const std::string name = pop();
          const std::string object = pop();
          stack.push_back(object + "." +
                          (name.front() == '"' ? name.substr(1, name.size() - 2) : "[" + name + "]"));
          break;
        }
        case 0x1D: {  // SetVariable
          const std::string value = pop();
          // The value is on top with the name below it, and the name keeps its quotes, as in
          // set("versiontext", "1.0").
          out += "set(" + pop() + ", " + value + ");\n";
          break;
        }
        case 0x3D: {  // CallFunction
          std::string name = pop();
          if (name.front() == '"') name = name.substr(1, name.size() - 2);
          // The name is popped first, so the stack below it must hold the argument count and then
          // the arguments.
          stack.push_back(name + "(" + popArgs() + ")");
          break;
        }
        case 0x52: {  // CallMethod
          std::string name = pop();
          const std::string object = pop();
          if (name.front() == '"') name = name.substr(1, name.size() - 2);
          stack.push_back(object + "." + name + "(" + popArgs() + ")");
          break;
        }
        case 0x17:
          // Opcode 0x17 discards its value, which is printed as an expression statement.
          out += pop() + ";\n";
          break;
        case 0x3E:
          out += "return " + pop() + ";\n";
          break;
        case 0x07:
          out += "stop();\n";
          break;
        case 0x06:
          out += "play();\n";
          break;
        case 0x83: {
          const std::string url = r.Str();
          // The URL and target are inline strings in the payload rather than stack values.
          out += "getURL(" + Quote(url) + ", " + Quote(r.Str()) + ");\n";
          break;
        }
        case 0x9A: {
          const std::string target = pop();
          // The target is on top of the stack and the URL below it.
          out += "getURL2(" + pop() + ", " + target + ");\n";
          break;
        }
        case 0x99: {  // Jump
          const auto offset = static_cast<std::int16_t>(r.U16());
          // The signed offset counts from the next action; size_t wraparound makes negative
          // offsets work, so next 20 with offset -5 gives 15.
          targets.push_back(next + static_cast<std::size_t>(offset));
          out += "skip " + std::to_string(offset) + ";\n";
          break;
        }
        case 0x9D: {  // If
          const std::string condition = pop();
          const auto offset = static_cast<std::int16_t>(r.U16());
          targets.push_back(next + static_cast<std::size_t>(offset));
          out += "if (" + condition + ") skip " + std::to_string(offset) + ";\n";
          break;
        }
        case 0x9B: {  // DefineFunction
          const std::string name = r.Str();
          const unsigned count = r.U16();
          std::string params;
          for (unsigned i = 0; i < count; ++i) params += (i ? ", " : "") + r.Str();
          // The code size follows the parameters, and the body sits right after this record rather
          // than inside it.
          const std::size_t size = r.U16();
          if (size > end - next) throw std::runtime_error("function body past the end");
          std::string body = Decompiler(code_).Run(next, next + size);
          std::replace(body.begin(), body.end(), '\n', ' ');
          const std::string fn = "function " + name + "(" + params + ") { " + body + "}";
          // An anonymous function becomes a stack value, for example a method argument, while a
          // named one becomes a statement of its own.
          if (name.empty())
            stack.push_back(fn);
          else
            out += fn + "\n";
          // Skips past the body so that it is not rendered a second time as top-level code.
          at = next + size;
          continue;
        }
        default:
          static constexpr char kHex[] = "0123456789abcdef";
          out += std::string("action 0x") + kHex[op >> 4] + kHex[op & 15] + ";\n";
      }
      at = next;
    }
    if (!stack.empty()) throw std::runtime_error("values left on the AVM1 stack");
    // Adds the end offset, so a skip to the very end of the range counts as landing on a boundary.
    starts.push_back(at);
    for (std::size_t target : targets)
      if (std::find(starts.begin(), starts.end(), target) == starts.end())
        throw std::runtime_error("a skip lands inside an action");
    return out;
  }

 private:
  std::span<const std::uint8_t> code_;
};

}  // namespace

std::string DecompileAvm1(std::span<const std::uint8_t> actions) {
  // An empty span or a last byte other than 0 is rejected before any action is read.
  if (actions.empty() || actions.back() != 0) throw std::runtime_error("actions do not end with ActionEnd");
  return Decompiler(actions).Run(0, actions.size());
}

}  // namespace kelo::swftest
