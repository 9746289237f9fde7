// Walks the archive's header for the two things 7-Zip's C library does not hand out: the
// coders of a packed header that it could not unpack (an encrypted header names 7zAES), and
// the access times, a property the library skips when it reads the database. Both are best
// effort: anything unexpected gives nothing rather than an error.
#include <cstring>

#include "archive_7z_internal.h"

#include "7zCrc.h"

namespace quayline::archive7z {

namespace {

constexpr std::uint64_t kMaxHeaderSize = std::uint64_t{1} << 28;

constexpr std::uint64_t kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02,
                        kAdditionalStreamsInfo = 0x03, kMainStreamsInfo = 0x04, kFilesInfo = 0x05,
                        kPackInfo = 0x06, kUnpackInfo = 0x07, kSubStreamsInfo = 0x08, kSize = 0x09,
                        kCrc = 0x0A, kFolder = 0x0B, kCodersUnpackSize = 0x0C,
                        kNumUnpackStream = 0x0D, kATime = 0x13, kEncodedHeader = 0x17;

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

// The header bytes that the start header points at, as stored.
std::optional<std::vector<Byte>> read_stored_header(platform::RandomAccessFile& file) {
  std::byte start[k7zStartHeaderSize];
  Result<std::size_t> got = file.read_at(0, start);
  if (!got || *got != sizeof start)
    return std::nullopt;
  const Byte* s = reinterpret_cast<const Byte*>(start);
  const std::uint64_t offset = little_endian(s + 12, 8);
  const std::uint64_t size = little_endian(s + 20, 8);
  if (size == 0 || size > kMaxHeaderSize || offset > (std::uint64_t{1} << 62))
    return std::nullopt;
  std::vector<Byte> header(static_cast<std::size_t>(size));
  got = file.read_at(k7zStartHeaderSize + offset,
                     std::span<std::byte>(reinterpret_cast<std::byte*>(header.data()), size));
  if (!got || *got != header.size())
    return std::nullopt;
  return header;
}

// Unpacks a packed header (one folder) with the folder decoder.
std::optional<std::vector<Byte>> unpack_header(const std::vector<Byte>& stored,
                                               platform::RandomAccessFile& file,
                                               const Path& archive) {
  Reader r{stored.data() + 1, stored.size() - 1};
  StreamsInfo info;
  if (!read_streams_info(r, info) || info.folders.size() != 1)
    return std::nullopt;
  const FolderInfo& folder = info.folders.front();
  if (folder.folder.NumPackStreams != info.pack_sizes.size() ||
      info.unpack_sizes.size() != folder.folder.NumCoders)
    return std::nullopt;
  const std::uint64_t size = info.unpack_sizes[folder.folder.UnpackStream];
  if (size > kMaxHeaderSize)
    return std::nullopt;

  std::vector<UInt64> pack_positions{0};
  for (const std::uint64_t pack_size : info.pack_sizes)
    pack_positions.push_back(pack_positions.back() + pack_size);
  size_t coders_offsets[2] = {0, folder.coders_size};
  UInt32 start_pack[2] = {0, folder.folder.NumPackStreams};
  UInt32 coder_unpack[2] = {0, folder.folder.NumCoders};
  Byte main_unpack[1] = {static_cast<Byte>(folder.folder.UnpackStream)};
  CSzAr db;
  std::memset(&db, 0, sizeof db);
  db.NumPackStreams = folder.folder.NumPackStreams;
  db.NumFolders = 1;
  db.PackPositions = pack_positions.data();
  db.FoCodersOffsets = coders_offsets;
  db.FoStartPackStreamIndex = start_pack;
  db.FoToCoderUnpackSizes = coder_unpack;
  db.FoToMainUnpackSizeIndex = main_unpack;
  db.CoderUnpackSizes = const_cast<UInt64*>(info.unpack_sizes.data());
  db.CodersData = const_cast<Byte*>(folder.coders);

  Result<FolderDecoderPtr> decoder =
      open_folder(db, 0, k7zStartHeaderSize + info.pack_pos, file, archive);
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
  if (folder.crc && CrcCalc(header.data(), header.size()) != *folder.crc)
    return std::nullopt;
  return header;
}

}  // namespace

std::optional<std::string> packed_header_problem(platform::RandomAccessFile& file) {
  const std::optional<std::vector<Byte>> stored = read_stored_header(file);
  if (!stored || stored->front() != kEncodedHeader)
    return std::nullopt;
  Reader r{stored->data() + 1, stored->size() - 1};
  StreamsInfo info;
  if (!read_streams_info(r, info))
    return std::nullopt;
  for (const FolderInfo& folder : info.folders) {
    for (std::uint32_t c = 0; c < folder.folder.NumCoders; ++c) {
      if (!decodable_coder(folder.folder.Coders[c].MethodID))
        return coder_name(folder.folder.Coders[c].MethodID);
    }
  }
  return std::nullopt;
}

std::vector<std::optional<std::uint64_t>> read_access_times(platform::RandomAccessFile& file,
                                                            const Path& archive,
                                                            std::uint32_t files) {
  std::optional<std::vector<Byte>> header = read_stored_header(file);
  if (header && header->front() == kEncodedHeader)
    header = unpack_header(*header, file, archive);
  if (!header)
    return {};

  Reader r{header->data(), header->size()};
  if (r.number() != kHeader)
    return {};
  std::uint64_t id = r.number();
  if (id == kArchiveProperties) {
    for (std::uint64_t type = r.number(); r.ok && type != kEnd; type = r.number())
      r.skip(r.number());
    id = r.number();
  }
  StreamsInfo ignored;
  if (id == kAdditionalStreamsInfo) {
    if (!read_streams_info(r, ignored))
      return {};
    id = r.number();
  }
  if (id == kMainStreamsInfo) {
    if (!read_streams_info(r, ignored))
      return {};
    id = r.number();
  }
  if (id != kFilesInfo || r.number() != files)
    return {};
  for (;;) {
    const std::uint64_t type = r.number();
    if (!r.ok || type == kEnd)
      return {};
    const std::uint64_t size = r.number();
    if (size > r.left)
      return {};
    if (type != kATime) {
      r.skip(size);
      continue;
    }
    Reader property{r.p, static_cast<std::size_t>(size)};
    const std::vector<bool> defined = read_defined(property, files);
    if (property.byte() != 0)  // times kept in another stream: never written by 7-Zip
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
}

}  // namespace quayline::archive7z
