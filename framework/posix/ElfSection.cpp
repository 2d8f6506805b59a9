/*
 * Finds one named section in an ELF image and returns its leading bytes. It reads only through a
 * positional read callback and checks every offset and size against the image size before using
 * it. ElfImage parses the file header to pick the 32- or 64-bit layout and the byte order, and
 * takes the section count and name-table index from section 0 when the header defers them. It then
 * walks the section headers, comparing each name in the name table. ReadElfSectionOfFile opens a
 * regular file and supplies a pread loop as the callback; every failure becomes nullopt.
 */
#include "framework/posix/ElfSection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kelo {

namespace {

constexpr std::uint16_t kSectionIndexUndefined = 0;
constexpr std::uint16_t kSectionIndexExtended = 0xFFFF;  // SHN_XINDEX: the real index is in section 0
constexpr std::uint32_t kSectionTypeNoBits = 8;          // SHT_NOBITS: takes no room in the file

// Where the fields sit in the file header and in a section header, for one ELF class.
struct ElfLayout {
  std::size_t headerSize;
  std::size_t shoffAt, shoffSize, shentsizeAt, shnumAt, shstrndxAt;
  std::size_t sectionHeaderSize;
  std::size_t nameAt, typeAt, offsetAt, sizeAt, linkAt, wordSize;
};
// The 64-bit class widens the section-table offset, and each section's offset and size, to eight
// bytes, which moves the later fields. wordSize is that width.
constexpr ElfLayout kElf32{52, 0x20, 4, 0x2E, 0x30, 0x32, 40, 0, 4, 16, 20, 24, 4};
constexpr ElfLayout kElf64{64, 0x28, 8, 0x3A, 0x3C, 0x3E, 64, 0, 4, 24, 32, 40, 8};

struct Decoder {
  bool bigEndian = false;

  // Builds the value with the most significant byte first. In little-endian order, the bytes 34 12
  // at width 2 give 0x1234.
  std::uint64_t Get(std::span<const std::byte> bytes, std::size_t at, std::size_t width) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t index = bigEndian ? at + i : at + width - 1 - i;
      value = value << 8 | std::to_integer<std::uint64_t>(bytes[index]);
    }
    return value;
  }
};

struct SectionHeader {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

class ElfImage {
 public:
  ElfImage(const ReadAt& read, std::uint64_t size) : read_(read), size_(size) {}

  // The first header whose name matches decides the result. A match with no file contents, or one
  // lying outside the image, gives nullopt instead of a later match; so does any unreadable
  // header.
  std::optional<std::vector<std::byte>> Section(std::string_view name, std::size_t maxSize) {
    if (!ReadHeader()) return std::nullopt;
    const std::optional<SectionHeader> names = Header(nameSection_);
    if (!names || !Within(*names)) return std::nullopt;
    for (std::uint64_t index = 0; index < count_; ++index) {
      const std::optional<SectionHeader> section = Header(index);
      if (!section) return std::nullopt;
      if (!NameIs(*names, section->name, name)) continue;
      if (section->type == kSectionTypeNoBits || !Within(*section)) return std::nullopt;
      std::vector<std::byte> contents(
          static_cast<std::size_t>(std::min<std::uint64_t>(section->size, maxSize)));
      if (!read_(section->offset, contents)) return std::nullopt;
      return contents;
    }
    return std::nullopt;
  }

 private:
  bool ReadHeader() {
    std::array<std::byte, 64> header{};
    // Only the 16 identification bytes are read before the class is known. The 64-byte buffer fits
    // either header.
    if (size_ < 16 || !read_(0, std::span(header).first(16))) return false;
    static constexpr std::array<unsigned, 4> kMagic{0x7F, 'E', 'L', 'F'};
    for (std::size_t i = 0; i < kMagic.size(); ++i) {
      if (std::to_integer<unsigned>(header[i]) != kMagic[i]) return false;
    }
    const unsigned elfClass = std::to_integer<unsigned>(header[4]);
    const unsigned data = std::to_integer<unsigned>(header[5]);
    // Class 1 and 2 are 32- and 64-bit; data 1 and 2 are little- and big-endian.
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return false;
    layout_ = elfClass == 1 ? &kElf32 : &kElf64;
    decoder_.bigEndian = data == 2;
    if (size_ < layout_->headerSize || !read_(0, std::span(header).first(layout_->headerSize))) return false;

    offset_ = decoder_.Get(header, layout_->shoffAt, layout_->shoffSize);
    entrySize_ = decoder_.Get(header, layout_->shentsizeAt, 2);
    count_ = decoder_.Get(header, layout_->shnumAt, 2);
    nameSection_ = decoder_.Get(header, layout_->shstrndxAt, 2);
    // The minimum entry size also keeps the division below from dividing by zero.
    if (offset_ == 0 || entrySize_ < layout_->sectionHeaderSize || offset_ > size_) return false;
    // Many sections, or a high name-section index, are given in the first section header instead.
    if (count_ == 0 || nameSection_ == kSectionIndexExtended) {
      const std::uint64_t headerCount = count_;
      // Header checks its index against count_, so count_ is 1 for this one read. It is then
      // replaced by section 0's size when the header's count was 0.
      count_ = 1;
      const std::optional<SectionHeader> first = Header(0);
      if (!first) return false;
      count_ = headerCount == 0 ? first->size : headerCount;
      if (nameSection_ == kSectionIndexExtended) nameSection_ = first->link;
    }
    // Divides rather than multiplies, so the bound cannot overflow. offset_ <= size_ was checked,
    // so the subtraction cannot wrap. Size 1000, offset 900 and entry size 64 allow one entry.
    if (count_ > (size_ - offset_) / entrySize_) return false;
    return nameSection_ != kSectionIndexUndefined && nameSection_ < count_;
  }

  std::optional<SectionHeader> Header(std::uint64_t index) const {
    if (index >= count_) return std::nullopt;
    std::array<std::byte, 64> bytes{};
    const std::span<std::byte> raw = std::span(bytes).first(layout_->sectionHeaderSize);
    // Entries sit entrySize_ apart, but only sectionHeaderSize bytes of each are read.
    if (!read_(offset_ + index * entrySize_, raw)) return std::nullopt;
    const ElfLayout& l = *layout_;
    return SectionHeader{.name = static_cast<std::uint32_t>(decoder_.Get(raw, l.nameAt, 4)),
                         .type = static_cast<std::uint32_t>(decoder_.Get(raw, l.typeAt, 4)),
                         .offset = decoder_.Get(raw, l.offsetAt, l.wordSize),
                         .size = decoder_.Get(raw, l.sizeAt, l.wordSize),
                         .link = static_cast<std::uint32_t>(decoder_.Get(raw, l.linkAt, 4))};
  }

  bool Within(const SectionHeader& section) const {
    // Written as a subtraction so that offset plus size never overflows.
    return section.offset <= size_ && section.size <= size_ - section.offset;
  }

  // Whether the NUL-terminated name at `at` in the name section is `name`.
  bool NameIs(const SectionHeader& names, std::uint64_t at, std::string_view name) const {
    // The name and its NUL must fit inside the name table, which Section has already checked lies
    // within the image.
    if (at > names.size || name.size() + 1 > names.size - at) return false;
    std::vector<std::byte> bytes(name.size() + 1);
    if (!read_(names.offset + at, bytes)) return false;
    // The NUL check stops a longer name with the same prefix from matching.
    return std::memcmp(bytes.data(), name.data(), name.size()) == 0 && bytes.back() == std::byte{0};
  }

  const ReadAt& read_;
  std::uint64_t size_;
  const ElfLayout* layout_ = nullptr;
  Decoder decoder_;
  std::uint64_t offset_ = 0;
  std::uint64_t entrySize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t nameSection_ = 0;
};

// Closes a file descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::vector<std::byte>> ReadElfSection(const ReadAt& read, std::uint64_t size,
                                                     std::string_view name, std::size_t maxSize) {
  return ElfImage(read, size).Section(name, maxSize);
}

std::optional<std::vector<std::byte>> ReadElfSectionOfFile(const std::filesystem::path& file,
                                                           std::string_view name, std::size_t maxSize) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such files are refused below anyway.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat status{};
  // Only regular files go on, so a FIFO or device opened above is refused here.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return std::nullopt;
  // pread may return fewer bytes than asked, so the loop continues. EINTR is retried, while 0 at
  // end of file or any other error fails the read.
  const ReadAt read = [&fd](std::uint64_t offset, std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n =
          ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  return ReadElfSection(read, static_cast<std::uint64_t>(status.st_size), name, maxSize);
}

}  // namespace kelo
