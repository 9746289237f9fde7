// Walks the archive's header for what 7-Zip's C library does not hand out: the sizes it
// declares, checked before the library allocates by them; the coders of a packed header that
// the library could not unpack (an encrypted header names 7zAES); and two properties the
// library skips when it reads the database, the access times and the anti-items.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "archive_7z_internal.h"

#include "7zCrc.h"

namespace quayline::archive7z {

namespace {

constexpr std::uint64_t kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02,
                        kAdditionalStreamsInfo = 0x03, kMainStreamsInfo = 0x04, kFilesInfo = 0x05,
                        kPackInfo = 0x06, kUnpackInfo = 0x07, kSubStreamsInfo = 0x08, kSize = 0x09,
                        kCrc = 0x0A, kFolder = 0x0B, kCodersUnpackSize = 0x0C,
                        kNumUnpackStream = 0x0D, kEmptyStream = 0x0E, kAnti = 0x10, kATime = 0x13,
                        kEncodedHeader = 0x17;

std::uint64_t little_endian(const Byte* p, unsigned size) {
  std::uint64_t value = 0;
  for (unsigned i = size; i > 0; --i)
    value = (value << 8) | p[i - 1];
  return value;
}

struct Reader {
  const Byte* p;
  std::size_t left;
  bool ok = true;

  Byte byte() {
    if (left == 0) {
      ok = false;
      return 0;
    }
    --left;
    return *p++;
  }
  // The 7z number: the leading one bits of the first byte count the little-endian bytes that
  // follow; the first byte's remaining bits are the highest ones.
  std::uint64_t number() {
    const Byte first = byte();
    std::uint64_t value = 0;
    Byte mask = 0x80;
    for (unsigned i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        const std::uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  void skip(std::uint64_t count) {
    if (count > left) {
      ok = false;
      left = 0;
      return;
    }
    p += count;
    left -= static_cast<std::size_t>(count);
  }
  // A count of items that each take at least one bit of what is left.
  std::uint64_t count() {
    const std::uint64_t value = number();
    if (value > static_cast<std::uint64_t>(left) * 8 + 8)
      ok = false;
    return ok ? value : 0;
  }
};

// A vector of `count` flags: a byte that says "all set", or the flags, most significant bit
// first.
std::vector<bool> read_defined(Reader& r, std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(r.left) * 8 + 8) {
    r.ok = false;
    return {};
  }
  std::vector<bool> defined(static_cast<std::size_t>(count), true);
  if (r.byte() != 0)
    return defined;
  Byte bits = 0;
  for (std::size_t i = 0; i < defined.size() && r.ok; ++i) {
    if (i % 8 == 0)
      bits = r.byte();
    defined[i] = (bits & (0x80 >> (i % 8))) != 0;
  }
  return defined;
}

std::vector<std::optional<std::uint32_t>> read_digests(Reader& r, std::uint64_t count) {
  const std::vector<bool> defined = read_defined(r, count);
  std::vector<std::optional<std::uint32_t>> digests(defined.size());
  for (std::size_t i = 0; i < defined.size() && r.ok; ++i) {
    if (defined[i]) {
      if (r.left < 4) {
        r.ok = false;
        break;
      }
      digests[i] = static_cast<std::uint32_t>(little_endian(r.p, 4));
      r.skip(4);
    }
  }
  return digests;
}

struct FolderInfo {
  CSzFolder folder;
  const Byte* coders = nullptr;
  std::size_t coders_size = 0;
  std::optional<std::uint32_t> crc;
};

struct StreamsInfo {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<FolderInfo> folders;
  std::vector<std::uint64_t> unpack_sizes;  // every coder of every folder, in order
};

// Reads a StreamsInfo block up to and including its end marker.
bool read_streams_info(Reader& r, StreamsInfo& info) {
  std::uint64_t id = r.number();
  if (id == kPackInfo) {
    info.pack_pos = r.number();
    const std::uint64_t streams = r.count();
    for (;;) {
      const std::uint64_t type = r.number();
      if (!r.ok)
        return false;
      if (type == kEnd)
        break;
      if (type == kSize) {
        for (std::uint64_t i = 0; i < streams && r.ok; ++i)
          info.pack_sizes.push_back(r.number());
      } else if (type == kCrc) {
        read_digests(r, streams);
      } else {
        r.skip(r.number());
      }
    }
    id = r.number();
  }
  if (id == kUnpackInfo) {
    if (r.number() != kFolder)
      return false;
    const std::uint64_t folders = r.count();
    if (r.byte() != 0)  // folders kept in another stream: never written by 7-Zip
      return false;
    std::uint64_t coders = 0;
    for (std::uint64_t i = 0; i < folders && r.ok; ++i) {
      FolderInfo folder;
      CSzData sd;
      sd.Data = r.p;
      sd.Size = r.left;
      if (SzGetNextFolderItem(&folder.folder, &sd) != SZ_OK)
        return false;
      folder.coders = r.p;
      folder.coders_size = r.left - sd.Size;
      r.skip(folder.coders_size);
      coders += folder.folder.NumCoders;
      info.folders.push_back(folder);
    }
    if (r.number() != kCodersUnpackSize)
      return false;
    for (std::uint64_t i = 0; i < coders && r.ok; ++i)
      info.unpack_sizes.push_back(r.number());
    for (;;) {
      const std::uint64_t type = r.number();
      if (!r.ok)
        return false;
      if (type == kEnd)
        break;
      if (type == kCrc) {
        const auto digests = read_digests(r, info.folders.size());
        for (std::size_t i = 0; i < digests.size(); ++i)
          info.folders[i].crc = digests[i];
      } else {
        r.skip(r.number());
      }
    }
    id = r.number();
  }
  if (id == kSubStreamsInfo) {
    std::vector<std::uint64_t> substreams(info.folders.size(), 1);
    std::uint64_t type = r.number();
    if (type == kNumUnpackStream) {
      for (auto& count : substreams)
        count = r.count();
      type = r.number();
    }
    if (type == kSize) {
      for (const std::uint64_t count : substreams) {
        for (std::uint64_t k = 1; k < count && r.ok; ++k)
          r.number();
      }
      type = r.number();
    }
    for (;;) {
      if (!r.ok)
        return false;
      if (type == kEnd)
        break;
      if (type == kCrc) {
        std::uint64_t digests = 0;
        for (std::size_t i = 0; i < substreams.size(); ++i) {
          if (!(substreams[i] == 1 && info.folders[i].crc))
            digests += substreams[i];
        }
        read_digests(r, digests);
      } else {
        r.skip(r.number());
      }
      type = r.number();
    }
    id = r.number();
  }
  return r.ok && id == kEnd;
}

struct StartHeader {
  std::uint64_t offset = 0;  // of the header, from the end of the start header
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// The start header's fields, when its signature and checksum hold.
std::optional<StartHeader> read_start_header(platform::RandomAccessFile& file) {
  std::byte start[k7zStartHeaderSize];
  Result<std::size_t> got = file.read_at(0, start);
  if (!got || *got != sizeof start)
    return std::nullopt;
  const Byte* s = reinterpret_cast<const Byte*>(start);
  if (std::memcmp(s, k7zSignature, k7zSignatureSize) != 0 ||
      CrcCalc(s + 12, 20) != little_endian(s + 8, 4))
    return std::nullopt;
  return StartHeader{little_endian(s + 12, 8), little_endian(s + 20, 8),
                     static_cast<std::uint32_t>(little_endian(s + 28, 4))};
}

// The header bytes that the start header points at, as stored, when they are all there
// within the limit and their checksum holds.
std::optional<std::vector<Byte>> read_stored_header(platform::RandomAccessFile& file) {
  const std::optional<StartHeader> start = read_start_header(file);
  if (!start || start->size == 0 || start->size > kMaxHeaderSize ||
      start->offset > (std::uint64_t{1} << 62))
    return std::nullopt;
  Result<std::uint64_t> file_size = file.size();
  if (!file_size || *file_size < k7zStartHeaderSize ||
      *file_size - k7zStartHeaderSize < start->offset + start->size)
    return std::nullopt;
  std::vector<Byte> header(static_cast<std::size_t>(start->size));
  Result<std::size_t> got = file.read_at(
      k7zStartHeaderSize + start->offset,
      std::span<std::byte>(reinterpret_cast<std::byte*>(header.data()), header.size()));
  if (!got || *got != header.size() || CrcCalc(header.data(), header.size()) != start->crc)
    return std::nullopt;
  return header;
}

// The StreamsInfo of a packed header.
std::optional<StreamsInfo> read_packed_header_info(const std::vector<Byte>& stored) {
  if (stored.front() != kEncodedHeader)
    return std::nullopt;
  Reader r{stored.data() + 1, stored.size() - 1};
  StreamsInfo info;
  if (!read_streams_info(r, info))
    return std::nullopt;
  return info;
}

// The one folder of a packed header as the database of 7-Zip's library describes a folder,
// for the folder decoder and its checks. It points into itself: it stays where it is made.
struct PackedHeaderFolder {
  std::vector<UInt64> pack_positions{0};
  std::vector<UInt64> unpack_sizes;
  size_t coders_offsets[2] = {};
  UInt32 start_pack[2] = {};
  UInt32 coder_unpack[2] = {};
  Byte main_unpack[1] = {};
  CSzAr db;

  PackedHeaderFolder() = default;
  PackedHeaderFolder(const PackedHeaderFolder&) = delete;
  PackedHeaderFolder& operator=(const PackedHeaderFolder&) = delete;
};

// False when the header is not one folder whose streams add up.
bool describe_folder(const StreamsInfo& info, PackedHeaderFolder& out) {
  if (info.folders.size() != 1)
    return false;
  const FolderInfo& folder = info.folders.front();
  if (folder.folder.NumPackStreams != info.pack_sizes.size() ||
      info.unpack_sizes.size() != folder.folder.NumCoders)
    return false;
  for (const std::uint64_t pack_size : info.pack_sizes) {
    if (pack_size > (std::uint64_t{1} << 62) - out.pack_positions.back())
      return false;
    out.pack_positions.push_back(out.pack_positions.back() + pack_size);
  }
  out.unpack_sizes = info.unpack_sizes;
  out.coders_offsets[1] = folder.coders_size;
  out.start_pack[1] = folder.folder.NumPackStreams;
  out.coder_unpack[1] = folder.folder.NumCoders;
  out.main_unpack[0] = static_cast<Byte>(folder.folder.UnpackStream);
  std::memset(&out.db, 0, sizeof out.db);
  out.db.NumPackStreams = folder.folder.NumPackStreams;
  out.db.NumFolders = 1;
  out.db.PackPositions = out.pack_positions.data();
  out.db.FoCodersOffsets = out.coders_offsets;
  out.db.FoStartPackStreamIndex = out.start_pack;
  out.db.FoToCoderUnpackSizes = out.coder_unpack;
  out.db.FoToMainUnpackSizeIndex = out.main_unpack;
  out.db.CoderUnpackSizes = out.unpack_sizes.data();
  out.db.CodersData = const_cast<Byte*>(folder.coders);
  return true;
}

// Unpacks a packed header (one folder) with the folder decoder.
std::optional<std::vector<Byte>> unpack_header(const std::vector<Byte>& stored,
                                               platform::RandomAccessFile& file,
                                               const Path& archive) {
  const std::optional<StreamsInfo> info = read_packed_header_info(stored);
  PackedHeaderFolder folder;
  if (!info || !describe_folder(*info, folder))
    return std::nullopt;
  const std::uint64_t size = folder.unpack_sizes[folder.main_unpack[0]];
  if (size > kMaxHeaderSize)
    return std::nullopt;

  Result<FolderDecoderPtr> decoder =
      open_folder(folder.db, 0, k7zStartHeaderSize + info->pack_pos, file, archive);
  if (!decoder)
    return std::nullopt;
  std::vector<Byte> header;
  header.reserve(static_cast<std::size_t>(size));
  std::vector<std::byte> chunk(1 << 16);
  while (header.size() < size) {
    Result<std::size_t> got = read_folder(**decoder, chunk);
    if (!got || *got == 0)
      return std::nullopt;
    const Byte* bytes = reinterpret_cast<const Byte*>(chunk.data());
    header.insert(header.end(), bytes, bytes + *got);
  }
  const std::optional<std::uint32_t> crc = info->folders.front().crc;
  if (header.empty() || (crc && CrcCalc(header.data(), header.size()) != *crc))
    return std::nullopt;
  return header;
}

// The access times of an ATime property: a vector of defined flags, the "external" byte, then
// eight bytes for each defined time. Empty when they cannot be read.
std::vector<std::optional<std::uint64_t>> read_times(Reader property, std::uint32_t files) {
  const std::vector<bool> defined = read_defined(property, files);
  if (!property.ok || property.byte() != 0)  // times kept in another stream: never written
    return {};
  std::vector<std::optional<std::uint64_t>> times(files);
  for (std::size_t i = 0; i < defined.size(); ++i) {
    if (!defined[i])
      continue;
    if (property.left < 8)
      return {};
    times[i] = little_endian(property.p, 8);
    property.skip(8);
  }
  return property.ok ? times : std::vector<std::optional<std::uint64_t>>{};
}

bool bit(const Byte* bits, std::size_t index) {
  return (bits[index / 8] & (0x80 >> (index % 8))) != 0;
}

void* header_alloc(ISzAllocPtr p, size_t size) {
  HeaderAllocator& allocator = *reinterpret_cast<HeaderAllocator*>(const_cast<ISzAlloc*>(p));
  if (size == 0)
    return nullptr;
  std::optional<HeaderAllocator::Refusal> refusal;
  if (size > kMaxHeaderSize)
    refusal = {size, kMaxHeaderSize};
  else if (allocator.held + size > kMaxHeaderMemory)
    refusal = {allocator.held + size, kMaxHeaderMemory};
  if (refusal) {
    if (!allocator.refused)
      allocator.refused = refusal;
    return nullptr;
  }
  // The block's size goes in front of it, for the count of what is held.
  constexpr std::size_t kPrefix = alignof(std::max_align_t);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + size));
  if (block == nullptr)
    return nullptr;
  std::memcpy(block, &size, sizeof size);
  allocator.held += size;
  return block + kPrefix;
}

void header_free(ISzAllocPtr p, void* address) {
  if (address == nullptr)
    return;
  HeaderAllocator& allocator = *reinterpret_cast<HeaderAllocator*>(const_cast<ISzAlloc*>(p));
  constexpr std::size_t kPrefix = alignof(std::max_align_t);
  auto* block = static_cast<unsigned char*>(address) - kPrefix;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  allocator.held -= size;
  std::free(block);
}

}  // namespace

HeaderAllocator make_header_allocator() {
  HeaderAllocator allocator;
  allocator.vt = {header_alloc, header_free};
  return allocator;
}

std::optional<Error> header_size_problem(platform::RandomAccessFile& file) {
  const std::optional<StartHeader> start = read_start_header(file);
  if (!start)
    return std::nullopt;
  // A header that the file cannot hold is damage, which the library reports.
  Result<std::uint64_t> file_size = file.size();
  if (!file_size || start->offset > *file_size || start->size > *file_size - start->offset)
    return std::nullopt;
  if (start->size > kMaxHeaderSize)
    return header_too_large(start->size, kMaxHeaderSize);
  const std::optional<std::vector<Byte>> stored = read_stored_header(file);
  if (!stored)
    return std::nullopt;
  const std::optional<StreamsInfo> info = read_packed_header_info(*stored);
  if (!info)
    return std::nullopt;
  // Every coder's output is held whole while 7-Zip's library unpacks the header, and every
  // folder's output stays until the header has been read.
  std::uint64_t total = 0;
  std::size_t first_coder = 0;
  for (const FolderInfo& folder : info->folders) {
    for (std::uint32_t c = 0; c < folder.folder.NumCoders; ++c) {
      if (first_coder + c >= info->unpack_sizes.size())
        return std::nullopt;
      const std::uint64_t size = info->unpack_sizes[first_coder + c];
      if (size > kMaxHeaderSize)
        return header_too_large(size, kMaxHeaderSize);
      if (c == folder.folder.UnpackStream)
        total += size;
    }
    if (total > kMaxHeaderSize)
      return header_too_large(total, kMaxHeaderSize);
    first_coder += folder.folder.NumCoders;
  }
  return std::nullopt;
}

std::optional<Error> packed_header_problem(platform::RandomAccessFile& file) {
  const std::optional<std::vector<Byte>> stored = read_stored_header(file);
  if (!stored)
    return std::nullopt;
  const std::optional<StreamsInfo> info = read_packed_header_info(*stored);
  if (!info)
    return std::nullopt;
  for (const FolderInfo& folder : info->folders) {
    for (std::uint32_t c = 0; c < folder.folder.NumCoders; ++c) {
      if (!decodable_coder(folder.folder.Coders[c].MethodID))
        return missing_coder(folder.folder.Coders[c].MethodID);
    }
  }
  PackedHeaderFolder folder;
  if (!describe_folder(*info, folder))
    return std::nullopt;
  std::optional<Error> problem = check_folder(folder.db, 0);
  if (problem && problem->kind == ErrorKind::Unsupported)
    return problem;
  return std::nullopt;
}

std::optional<HeaderExtras> read_header_extras(platform::RandomAccessFile& file,
                                               const Path& archive, std::uint32_t files) {
  if (files == 0)
    return HeaderExtras{};
  std::optional<std::vector<Byte>> header = read_stored_header(file);
  if (header && header->front() == kEncodedHeader)
    header = unpack_header(*header, file, archive);
  if (!header)
    return std::nullopt;

  Reader r{header->data(), header->size()};
  if (r.number() != kHeader)
    return std::nullopt;
  std::uint64_t id = r.number();
  if (id == kArchiveProperties) {
    for (std::uint64_t type = r.number(); r.ok && type != kEnd; type = r.number())
      r.skip(r.number());
    id = r.number();
  }
  StreamsInfo ignored;
  if (id == kAdditionalStreamsInfo) {
    if (!read_streams_info(r, ignored))
      return std::nullopt;
    id = r.number();
  }
  if (id == kMainStreamsInfo) {
    if (!read_streams_info(r, ignored))
      return std::nullopt;
    id = r.number();
  }
  HeaderExtras extras;
  if (!r.ok || id != kFilesInfo || r.number() != files)
    return std::nullopt;

  std::optional<Reader> empty_streams;
  std::optional<Reader> anti;
  for (;;) {
    const std::uint64_t type = r.number();
    if (!r.ok)
      return std::nullopt;
    if (type == kEnd)
      break;
    const std::uint64_t size = r.number();
    if (!r.ok || size > r.left)
      return std::nullopt;
    const Reader property{r.p, static_cast<std::size_t>(size)};
    r.skip(size);
    if (type == kEmptyStream)
      empty_streams = property;
    else if (type == kAnti)
      anti = property;
    else if (type == kATime)
      extras.access_times = read_times(property, files);
  }

  // One flag for each entry without a stream, in the order of the entries.
  if (anti && empty_streams) {
    if (empty_streams->left < (std::uint64_t{files} + 7) / 8)
      return std::nullopt;
    std::size_t empty_count = 0;
    for (std::uint32_t i = 0; i < files; ++i) {
      if (!bit(empty_streams->p, i))
        continue;
      if (empty_count / 8 >= anti->left)
        return std::nullopt;
      if (bit(anti->p, empty_count)) {
        extras.anti.resize(files);
        extras.anti[i] = true;
      }
      ++empty_count;
    }
  }
  return extras;
}

}  // namespace quayline::archive7z
