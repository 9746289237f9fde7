// Walks the archive's header for what 7-Zip's C library does not hand out: the sizes and the
// count of entries it declares, checked before the library allocates by them; the coders of a
// packed header that the library could not unpack (an encrypted header names 7zAES); and two
// properties the library skips when it reads the database, the access times and the
// anti-items. The memory that the header's reading holds is counted in one budget.
#include <algorithm>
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

bool bit(const Byte* bits, std::uint64_t index) {
  return (bits[index / 8] & (0x80 >> (index % 8))) != 0;
}

// A vector of `count` digests as the header stores it: a byte that says all are defined, or
// the flags of those defined (most significant bit first), then four bytes for each defined
// one. Read in place: nothing is allocated by `count`.
struct Digests {
  bool all = false;
  const Byte* flags = nullptr;   // when not all are defined
  const Byte* values = nullptr;  // the first defined digest

  bool defined(std::uint64_t index) const { return all || (flags != nullptr && bit(flags, index)); }
};

Digests skip_digests(Reader& r, std::uint64_t count) {
  Digests digests;
  if (count > static_cast<std::uint64_t>(r.left) * 8 + 8) {
    r.ok = false;
    return digests;
  }
  digests.all = r.byte() != 0;
  std::uint64_t defined = count;
  if (!digests.all) {
    const std::uint64_t bytes = (count + 7) / 8;
    if (bytes > r.left) {
      r.ok = false;
      return digests;
    }
    digests.flags = r.p;
    defined = 0;
    for (std::uint64_t i = 0; i < count; ++i)
      defined += bit(digests.flags, i) ? 1 : 0;
    r.skip(bytes);
  }
  digests.values = r.p;
  r.skip(4 * defined);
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

// Reads a StreamsInfo block up to and including its end marker. With `kept`, the block
// describes a packed header: one folder at most, whose details are kept there. Without, it is
// only walked over; nothing is allocated by the counts it declares.
bool read_streams_info(Reader& r, StreamsInfo* kept) {
  std::uint64_t id = r.number();
  if (id == kPackInfo) {
    const std::uint64_t pack_pos = r.number();
    const std::uint64_t streams = r.count();
    if (kept != nullptr) {
      if (streams > SZ_NUM_PACK_STREAMS_IN_FOLDER_MAX)
        return false;
      kept->pack_pos = pack_pos;
    }
    for (;;) {
      const std::uint64_t type = r.number();
      if (!r.ok)
        return false;
      if (type == kEnd)
        break;
      if (type == kSize) {
        for (std::uint64_t i = 0; i < streams && r.ok; ++i) {
          const std::uint64_t size = r.number();
          if (kept != nullptr)
            kept->pack_sizes.push_back(size);
        }
      } else if (type == kCrc) {
        skip_digests(r, streams);
      } else {
        r.skip(r.number());
      }
    }
    id = r.number();
  }
  std::uint64_t folders = 0;
  Digests folder_crcs;
  if (id == kUnpackInfo) {
    if (r.number() != kFolder)
      return false;
    folders = r.count();
    if (kept != nullptr && folders > 1)
      return false;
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
      if (kept != nullptr)
        kept->folders.push_back(folder);
    }
    if (r.number() != kCodersUnpackSize)
      return false;
    for (std::uint64_t i = 0; i < coders && r.ok; ++i) {
      const std::uint64_t size = r.number();
      if (kept != nullptr)
        kept->unpack_sizes.push_back(size);
    }
    for (;;) {
      const std::uint64_t type = r.number();
      if (!r.ok)
        return false;
      if (type == kEnd)
        break;
      if (type == kCrc) {
        folder_crcs = skip_digests(r, folders);
        if (!r.ok)
          return false;
        if (kept != nullptr && !kept->folders.empty() && folder_crcs.defined(0))
          kept->folders.front().crc =
              static_cast<std::uint32_t>(little_endian(folder_crcs.values, 4));
      } else {
        r.skip(r.number());
      }
    }
    id = r.number();
  }
  if (id == kSubStreamsInfo) {
    // Without counts, every folder holds one stream, whose digest is the folder's when it has
    // one. Sizes are stored for all but the last stream of each folder.
    std::uint64_t sizes = 0;
    std::uint64_t digests = 0;
    for (std::uint64_t i = 0; i < folders; ++i)
      digests += folder_crcs.defined(i) ? 0 : 1;
    std::uint64_t type = r.number();
    if (type == kNumUnpackStream) {
      digests = 0;
      for (std::uint64_t i = 0; i < folders && r.ok; ++i) {
        const std::uint64_t count = r.count();
        sizes += count > 0 ? count - 1 : 0;
        if (!(count == 1 && folder_crcs.defined(i)))
          digests += count;
      }
      type = r.number();
    }
    if (type == kSize) {
      for (std::uint64_t k = 0; k < sizes && r.ok; ++k)
        r.number();
      type = r.number();
    }
    for (;;) {
      if (!r.ok)
        return false;
      if (type == kEnd)
        break;
      if (type == kCrc)
        skip_digests(r, digests);
      else
        r.skip(r.number());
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
  if (!read_streams_info(r, &info))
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

// Budget taken for the length of a scope.
struct BudgetLoan {
  HeaderBudget& budget;
  std::uint64_t bytes = 0;

  explicit BudgetLoan(HeaderBudget& from) : budget(from) {}
  ~BudgetLoan() { return_to_budget(budget, bytes); }
  BudgetLoan(const BudgetLoan&) = delete;
  BudgetLoan& operator=(const BudgetLoan&) = delete;

  bool take(std::uint64_t more) {
    if (!take_from_budget(budget, more))
      return false;
    bytes += more;
    return true;
  }
};

// Unpacks a packed header (one folder) with the folder decoder. The header and the decoder's
// dictionaries (each no larger than its coder's output) are taken from `loan`.
std::optional<std::vector<Byte>> unpack_header(const std::vector<Byte>& stored,
                                               platform::RandomAccessFile& file,
                                               const Path& archive, BudgetLoan& loan) {
  const std::optional<StreamsInfo> info = read_packed_header_info(stored);
  PackedHeaderFolder folder;
  if (!info || !describe_folder(*info, folder))
    return std::nullopt;
  const std::uint64_t size = folder.unpack_sizes[folder.main_unpack[0]];
  if (size > kMaxHeaderSize)
    return std::nullopt;
  std::uint64_t decoder_memory = 0;
  for (const std::uint64_t coder_output : folder.unpack_sizes)
    decoder_memory += std::min(coder_output, kMaxHeaderSize);
  if (!loan.take(size + decoder_memory))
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

// Fills `times`, which holds an empty time for each entry, from an ATime property: the flags of
// those defined (or a byte that says all are), the "external" byte, then eight bytes for each
// defined time. False when they cannot be read.
bool read_times(Reader property, std::vector<std::optional<std::uint64_t>>& times) {
  const bool all = property.byte() != 0;
  const Byte* flags = property.p;
  if (!all)
    property.skip((times.size() + 7) / 8);
  if (!property.ok || property.byte() != 0)  // times kept in another stream: never written
    return false;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!all && !bit(flags, i))
      continue;
    if (property.left < 8)
      return false;
    times[i] = little_endian(property.p, 8);
    property.skip(8);
  }
  return true;
}

void* header_alloc(ISzAllocPtr p, size_t size) {
  HeaderBudget& budget = *reinterpret_cast<HeaderBudget*>(const_cast<ISzAlloc*>(p));
  if (size == 0)
    return nullptr;
  if (size > kMaxHeaderSize) {
    if (!budget.refused)
      budget.refused = HeaderBudget::Refusal{size, kMaxHeaderSize};
    return nullptr;
  }
  if (!take_from_budget(budget, size))
    return nullptr;
  // The block's size goes in front of it, for the count of what is held.
  constexpr std::size_t kPrefix = alignof(std::max_align_t);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + size));
  if (block == nullptr) {
    return_to_budget(budget, size);
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return block + kPrefix;
}

void header_free(ISzAllocPtr p, void* address) {
  if (address == nullptr)
    return;
  HeaderBudget& budget = *reinterpret_cast<HeaderBudget*>(const_cast<ISzAlloc*>(p));
  constexpr std::size_t kPrefix = alignof(std::max_align_t);
  auto* block = static_cast<unsigned char*>(address) - kPrefix;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  return_to_budget(budget, size);
  std::free(block);
}

}  // namespace

HeaderBudget make_header_budget() {
  HeaderBudget budget;
  budget.vt = {header_alloc, header_free};
  return budget;
}

bool take_from_budget(HeaderBudget& budget, std::uint64_t bytes) {
  if (bytes > kMaxHeaderMemory - budget.held) {
    if (!budget.refused) {
      const std::uint64_t total = budget.held + std::min(bytes, ~std::uint64_t{0} - budget.held);
      budget.refused = HeaderBudget::Refusal{total, kMaxHeaderMemory};
    }
    return false;
  }
  budget.held += bytes;
  return true;
}

void return_to_budget(HeaderBudget& budget, std::uint64_t bytes) {
  budget.held -= bytes;
}

Error budget_refusal(const HeaderBudget& budget) {
  if (!budget.refused)
    return out_of_memory();
  return header_too_large(budget.refused->size, budget.refused->limit);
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
                                               const Path& archive, HeaderBudget& budget) {
  BudgetLoan loan(budget);
  const std::optional<StartHeader> start = read_start_header(file);
  if (!start || !loan.take(start->size))
    return std::nullopt;
  std::optional<std::vector<Byte>> header = read_stored_header(file);
  if (header && header->front() == kEncodedHeader)
    header = unpack_header(*header, file, archive, loan);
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
  if (id == kAdditionalStreamsInfo) {
    if (!read_streams_info(r, nullptr))
      return std::nullopt;
    id = r.number();
  }
  if (id == kMainStreamsInfo) {
    if (!read_streams_info(r, nullptr))
      return std::nullopt;
    id = r.number();
  }
  if (!r.ok || id != kFilesInfo)
    return std::nullopt;
  const std::uint64_t declared = r.number();
  if (!r.ok || declared > UINT32_MAX)
    return std::nullopt;
  const auto files = static_cast<std::uint32_t>(declared);

  std::optional<Reader> empty_streams;
  std::optional<Reader> anti;
  std::optional<Reader> access_times;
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
      access_times = property;
  }

  HeaderExtras extras;
  extras.files = files;
  if (access_times) {
    if (!take_from_budget(budget, std::uint64_t{files} * sizeof(extras.access_times.front())))
      return std::nullopt;
    extras.access_times.resize(files);
    if (!read_times(*access_times, extras.access_times))
      extras.access_times.clear();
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
        if (extras.anti.empty()) {
          if (!take_from_budget(budget, (std::uint64_t{files} + 7) / 8))
            return std::nullopt;
          extras.anti.resize(files);
        }
        extras.anti[i] = true;
      }
      ++empty_count;
    }
  }
  return extras;
}

}  // namespace quayline::archive7z
