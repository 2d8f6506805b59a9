// Build-time generator of the program's icon: kelo.ico with 48 x 48, 32 x 32 and 16 x 16 images at 32 bits
// per pixel (BGRA with alpha), drawn here: a white "K" on a navy rounded square with a green leaf.
//
//   make_kelo_icon <kelo.ico>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Colour {
  double r, g, b, a;
};

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool InRoundedSquare(double x, double y, double inset, double radius) {
  const double lo = inset + radius, hi = 1.0 - inset - radius;
  const double cx = std::clamp(x, lo, hi), cy = std::clamp(y, lo, hi);
  return std::hypot(x - cx, y - cy) <= radius;
}

// The picture at a point of the unit square (y down).
Colour Sample(double x, double y) {
  const Colour none{0, 0, 0, 0};
  const Colour navy{0, 0, 128, 1};
  const Colour rim{70, 90, 200, 1};
  const Colour white{255, 255, 255, 1};
  const Colour green{60, 200, 90, 1};
  if (!InRoundedSquare(x, y, 0.02, 0.2)) return none;
  Colour c = InRoundedSquare(x, y, 0.07, 0.16) ? navy : rim;
  const double stroke = 0.075;
  const bool k = SegmentDistance(x, y, 0.32, 0.22, 0.32, 0.78) < stroke ||
                 SegmentDistance(x, y, 0.34, 0.52, 0.64, 0.22) < stroke ||
                 SegmentDistance(x, y, 0.42, 0.46, 0.68, 0.78) < stroke;
  if (k) c = white;
  // The leaf: the overlap of two discs beside the K.
  if (std::hypot(x - 0.70, y - 0.52) < 0.13 && std::hypot(x - 0.84, y - 0.38) < 0.13) c = green;
  return c;
}

void PutU16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void PutU32(std::string& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// One icon image: a BITMAPINFOHEADER of double height, the BGRA rows bottom-up, then the AND mask.
std::string Image(int size) {
  constexpr int kSamples = 4;  // per axis, for smooth edges
  std::string out;
  const uint32_t mask_row = static_cast<uint32_t>(((size + 31) / 32) * 4);
  PutU32(out, 40);
  PutU32(out, static_cast<uint32_t>(size));
  PutU32(out, static_cast<uint32_t>(size * 2));
  PutU16(out, 1);
  PutU16(out, 32);
  PutU32(out, 0);
  PutU32(out, static_cast<uint32_t>(size * size * 4) + mask_row * static_cast<uint32_t>(size));
  for (int i = 0; i < 4; ++i) PutU32(out, 0);
  for (int row = size - 1; row >= 0; --row) {
    for (int col = 0; col < size; ++col) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Colour c = Sample((col + (sx + 0.5) / kSamples) / size, (row + (sy + 0.5) / kSamples) / size);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      const auto channel = [&](double v) {
        return static_cast<char>(a > 0 ? std::lround(std::clamp(v / a, 0.0, 255.0)) : 0);
      };
      out += channel(b);
      out += channel(g);
      out += channel(r);
      out += static_cast<char>(std::lround(255.0 * a / (kSamples * kSamples)));
    }
  }
  out.append(mask_row * static_cast<size_t>(size), '\0');  // transparency comes from the alpha channel
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_kelo_icon <kelo.ico>\n";
    return 2;
  }
  const int sizes[] = {48, 32, 16};
  std::vector<std::string> images;
  for (int s : sizes) images.push_back(Image(s));
  std::string ico;
  PutU16(ico, 0);
  PutU16(ico, 1);  // an icon
  PutU16(ico, static_cast<unsigned>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    ico += static_cast<char>(sizes[i]);
    ico += static_cast<char>(sizes[i]);
    ico += '\0';  // no palette
    ico += '\0';
    PutU16(ico, 1);
    PutU16(ico, 32);
    PutU32(ico, static_cast<uint32_t>(images[i].size()));
    PutU32(ico, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const std::string& image : images) ico += image;
  const std::string temporary = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(ico.data(), static_cast<std::streamsize>(ico.size()));
    if (!out) {
      std::cerr << "make_kelo_icon: " << temporary << " cannot be written\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), argv[1]) != 0) {
    std::cerr << "make_kelo_icon: " << argv[1] << " cannot be replaced\n";
    return 1;
  }
  return 0;
}
