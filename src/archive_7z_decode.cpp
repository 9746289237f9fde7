// Streaming decoder of one folder (solid block) of a 7z archive.
//
// The folder's coders form a small tree: the coder whose output is the folder's output at the
// root, packed streams of the archive file at the leaves. Each coder becomes a stage that
// fills the caller's buffer from the stages it reads from, so the whole folder never sits in
// memory: an LZMA or LZMA2 stage holds its dictionary (never larger than its output), the
// others hold small buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "archive_7z_internal.h"

#include "Bcj2.h"
#include "Bra.h"
#include "Delta.h"
#include "Lzma2Dec.h"
#include "LzmaDec.h"

namespace quayline::archive7z {

namespace {

// Coder method IDs as a folder's coder records store them; decodable_coder, coder_shape_problem
// and build all switch on exactly these values, so a coder added to one switch has to be added to
// the others.
constexpr std::uint32_t kCopy = 0x00;
constexpr std::uint32_t kDelta = 0x03;
constexpr std::uint32_t kArm64 = 0x0A;
constexpr std::uint32_t kRiscv = 0x0B;
constexpr std::uint32_t kLzma2 = 0x21;
constexpr std::uint32_t kLzma = 0x030101;
constexpr std::uint32_t kBcj = 0x03030103;
constexpr std::uint32_t kBcj2 = 0x0303011B;
constexpr std::uint32_t kPpc = 0x03030205;
constexpr std::uint32_t kIa64 = 0x03030401;
constexpr std::uint32_t kArm = 0x03030501;
constexpr std::uint32_t kArmt = 0x03030701;
constexpr std::uint32_t kSparc = 0x03030805;

// Buffer sizes for the stages' inputs. BCJ2's main stream gets the larger buffer and its three
// side streams the smaller one. The filter buffer has to hold far more than one instruction, or
// convert_more reports a filter state error.
constexpr std::size_t kLzmaInputSize = 1 << 18;
constexpr std::size_t kBcj2MainInputSize = 1 << 18;
constexpr std::size_t kBcj2SideInputSize = 1 << 16;
constexpr std::size_t kFilterBufferSize = 1 << 16;

// The allocator handed to the SDK for the LZMA probability tables. A request for zero bytes gives
// nullptr instead of whatever malloc(0) would return.
void* sdk_alloc(ISzAllocPtr, size_t size) {
  return size == 0 ? nullptr : std::malloc(size);
}
void sdk_free(ISzAllocPtr, void* address) {
  std::free(address);
}
const ISzAlloc kAllocator = {sdk_alloc, sdk_free};

using Bytes = std::unique_ptr<Byte[]>;

// Allocates at least one byte, so a buffer of size zero still has a real pointer. The bytes are
// left uninitialised; every reader of these buffers reads only bytes that were written first.
Bytes allocate(std::size_t size) {
  return std::make_unique_for_overwrite<Byte[]>(size == 0 ? 1 : size);
}

using StageIndex = std::size_t;

// Reads four bytes as a little-endian value, e.g. bytes 00 10 00 00 give 0x1000. Callers first
// check that the properties are four bytes long.
std::uint32_t little_endian_32(const Byte* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A leaf of the tree: it reads packed bytes straight from the archive file at data_pos + offset,
// and remaining is what is left of that packed stream.
struct PackStage {
  std::uint64_t offset = 0;  // from the start of the packed streams
  std::uint64_t remaining = 0;
};

// Passes its input's bytes through unchanged, stopping at the coder's stated output size.
struct CopyStage {
  StageIndex input = 0;
  std::uint64_t remaining = 0;
};

// data[pos, len) holds bytes read but not yet consumed. ended is set once the source has returned
// zero bytes, after which refills no longer read.
struct InputBuffer {
  Bytes data;
  std::size_t capacity = 0;
  std::size_t pos = 0;
  std::size_t len = 0;
  bool ended = false;
};

// has_probs is set only after LzmaDec_AllocateProbs succeeds, so the destructor frees only tables
// that exist. Copying is deleted because two copies would free the same tables.
struct LzmaStage {
  CLzmaDec decoder;
  bool has_probs = false;
  Bytes dictionary;
  StageIndex input = 0;
  InputBuffer in;
  std::uint64_t remaining = 0;

  LzmaStage() { LzmaDec_CONSTRUCT(&decoder); }
  ~LzmaStage() {
    if (has_probs)
      LzmaDec_FreeProbs(&decoder, &kAllocator);
  }
  LzmaStage(const LzmaStage&) = delete;
  LzmaStage& operator=(const LzmaStage&) = delete;
};

// The LZMA2 counterpart of LzmaStage, with the same rule for has_probs and the same reason for
// deleting copies.
struct Lzma2Stage {
  CLzma2Dec decoder;
  bool has_probs = false;
  Bytes dictionary;
  StageIndex input = 0;
  InputBuffer in;
  std::uint64_t remaining = 0;

  Lzma2Stage() { Lzma2Dec_CONSTRUCT(&decoder); }
  ~Lzma2Stage() {
    if (has_probs)
      Lzma2Dec_FreeProbs(&decoder, &kAllocator);
  }
  Lzma2Stage(const Lzma2Stage&) = delete;
  Lzma2Stage& operator=(const Lzma2Stage&) = delete;
};

// Selects the converter that convert() calls for a filter stage.
enum class Filter { X86, Ppc, Ia64, Arm, Armt, Sparc, Arm64, Riscv, Delta };

// A filter converts in its own buffer: in.data[in.pos, converted) is converted and not yet
// handed out, in.data[converted, in.len) was read but may begin an instruction that continues
// in bytes not read yet.
struct FilterStage {
  Filter kind = Filter::X86;
  StageIndex input = 0;
  // The stream position passed to the branch converters. convert() advances it by each processed
  // run; ARM64 and RISC-V may start it at a value taken from the properties.
  std::uint32_t pc = 0;
  // Carries the x86 converter's state from one call to the next, so an instruction split across
  // two refills is still handled.
  std::uint32_t x86_state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  // The delta distance in bytes, from 1 to 256 (one more than the property byte).
  unsigned delta = 1;
  Byte delta_state[DELTA_STATE_SIZE] = {};
  InputBuffer in;
  // Where the converted part of the buffer ends, as described above. in.pos advances toward it as
  // bytes are handed out.
  std::size_t converted = 0;
  // Output bytes this stage still has to hand out. It caps reads and marks the stream's end for
  // convert_more.
  std::uint64_t remaining = 0;
};

// One buffer per BCJ2 input stream. decoder.bufs[i] and decoder.lims[i] point into data[i], and
// refill_bcj2 resets both pointers after each refill.
struct Bcj2Stage {
  StageIndex inputs[BCJ2_NUM_STREAMS] = {};
  Bytes data[BCJ2_NUM_STREAMS];
  std::size_t capacity[BCJ2_NUM_STREAMS] = {};
  // Bytes held in data[i]; for the call and jump streams the decoder sees only whole 32-bit
  // values, the rest waits at the end of the buffer for the next refill.
  std::size_t len[BCJ2_NUM_STREAMS] = {};
  // Set when stream i's source has returned zero bytes.
  bool ended[BCJ2_NUM_STREAMS] = {};
  CBcj2Dec decoder;
  std::uint64_t remaining = 0;
};

using Stage = std::variant<PackStage, CopyStage, LzmaStage, Lzma2Stage, FilterStage, Bcj2Stage>;

// The folder's parsed coder record, plus pointers into the database's arrays at this folder's
// entries. pack_positions[k+1] - pack_positions[k] is the size of the folder's packed stream k.
struct CoderLayout {
  CSzFolder folder;
  const Byte* props = nullptr;           // the coder's properties start at props + PropsOffset
  const UInt64* unpack_sizes = nullptr;  // by coder
  const UInt64* pack_positions = nullptr;
};

// Where in-stream `in_index` of the folder reads from: another coder's output, or packed
// stream number `pack` of the folder.
struct InputSource {
  std::optional<std::uint32_t> coder;
  std::optional<std::uint32_t> pack;
};

// Bonds are searched first, then the folder's packed streams. An in-stream found in neither has no
// source, which check_graph and build_input both report as damage.
std::optional<InputSource> source_of(const CSzFolder& folder, std::uint32_t in_index) {
  for (std::uint32_t i = 0; i < folder.NumBonds; ++i) {
    if (folder.Bonds[i].InIndex == in_index)
      return InputSource{folder.Bonds[i].OutIndex, std::nullopt};
  }
  for (std::uint32_t i = 0; i < folder.NumPackStreams; ++i) {
    if (folder.PackStreams[i] == in_index)
      return InputSource{std::nullopt, i};
  }
  return std::nullopt;
}

// In-streams are numbered consecutively coder by coder. With coders of 1, 4 and 1 streams, coder
// 2's first in-stream is 1 + 4 = 5.
std::uint32_t first_in_stream(const CSzFolder& folder, std::uint32_t coder) {
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < coder; ++i)
    index += folder.Coders[i].NumStreams;
  return index;
}

}  // namespace

// check_folder tests every coder of a folder with this before checking any shape, so an unknown
// coder is reported as missing rather than as damaged.
bool decodable_coder(std::uint32_t id) {
  switch (id) {
    case kCopy:
    case kDelta:
    case kArm64:
    case kRiscv:
    case kLzma2:
    case kLzma:
    case kBcj:
    case kBcj2:
    case kPpc:
    case kIa64:
    case kArm:
    case kArmt:
    case kSparc:
      return true;
    default:
      return false;
  }
}

namespace {

// Whether a known coder's stream count and properties are ones the decoder runs. The fixed
// forms of the compressing coders and of Delta and BCJ2 are damaged when they differ; a branch
// filter with other properties may come from a later archiver.
std::optional<Error> coder_shape_problem(const CSzCoderInfo& coder, const Byte* props) {
  // p is read only after PropsSize has been checked: the && operators skip the byte reads when the
  // size is wrong.
  const Byte* p = props + coder.PropsOffset;
  bool ok = false;
  switch (coder.MethodID) {
    case kBcj2:
      ok = coder.NumStreams == 4 && coder.PropsSize == 0;
      break;
    case kCopy:
      ok = coder.NumStreams == 1 && coder.PropsSize == 0;
      break;
    case kLzma:
      // LZMA's first property byte packs lc, lp and pb, so a valid byte is below 9 * 5 * 5.
      ok = coder.NumStreams == 1 && coder.PropsSize == LZMA_PROPS_SIZE && p[0] < 9 * 5 * 5;
      break;
    case kLzma2:
      // LZMA2's single property byte gives the dictionary size; 40 is the largest value the format
      // defines.
      ok = coder.NumStreams == 1 && coder.PropsSize == 1 && p[0] <= 40;
      break;
    case kDelta:
      ok = coder.NumStreams == 1 && coder.PropsSize == 1;
      break;
    // The branch filters: a stream count other than one is damage, but properties the decoder does
    // not run are reported as unsupported.
    default:
      if (coder.NumStreams != 1)
        return damaged("invalid " + coder_name(coder.MethodID) + " coder");
      // An optional four-byte start position must be a multiple of 4 for ARM64 and even for
      // RISC-V.
      if (coder.MethodID == kArm64)
        ok = coder.PropsSize == 0 || (coder.PropsSize == 4 && (little_endian_32(p) & 3) == 0);
      else if (coder.MethodID == kRiscv)
        ok = coder.PropsSize == 0 || (coder.PropsSize == 4 && (little_endian_32(p) & 1) == 0);
      else
        ok = coder.PropsSize == 0;
      if (!ok)
        return unsupported_feature(coder_name(coder.MethodID) + " with these properties");
      return std::nullopt;
  }
  if (!ok)
    return damaged("invalid " + coder_name(coder.MethodID) + " coder");
  return std::nullopt;
}

// Parses the folder's coder record again from the bytes between its offset and the next one. Every
// byte must be consumed, and the unpack stream must match the one the database recorded. props
// points at the record's start because PropsOffset counts from there.
Result<CoderLayout> read_layout(const CSzAr& db, std::uint32_t folder_index) {
  CoderLayout layout;
  const Byte* data = db.CodersData + db.FoCodersOffsets[folder_index];
  CSzData sd;
  sd.Data = data;
  sd.Size = db.FoCodersOffsets[folder_index + 1] - db.FoCodersOffsets[folder_index];
  const SRes res = SzGetNextFolderItem(&layout.folder, &sd);
  if (res == SZ_ERROR_UNSUPPORTED)
    return unsupported_feature("coders in an unsupported arrangement");
  if (res != SZ_OK || sd.Size != 0 ||
      layout.folder.UnpackStream != db.FoToMainUnpackSizeIndex[folder_index])
    return damaged("invalid coder information");
  layout.props = data;
  layout.unpack_sizes = db.CoderUnpackSizes + db.FoToCoderUnpackSizes[folder_index];
  layout.pack_positions = db.PackPositions + db.FoStartPackStreamIndex[folder_index];
  return layout;
}

// Every coder reachable from the folder's output exactly once, every in-stream fed. The
// folder's reading has made each coder's output feed one input at most, so a coder reached
// twice or not at all is part of a cycle: damage.
std::optional<Error> check_graph(const CSzFolder& folder) {
  // A depth-first walk from the root coder with an explicit stack. The extra slot leaves room for
  // the root plus one push per coder.
  bool seen[SZ_NUM_CODERS_IN_FOLDER_MAX] = {};
  std::uint32_t stack[SZ_NUM_CODERS_IN_FOLDER_MAX + 1];
  std::size_t depth = 0;
  stack[depth++] = folder.UnpackStream;
  std::uint32_t visited = 0;
  while (depth > 0) {
    const std::uint32_t coder = stack[--depth];
    // An index past the coders, or a coder reached a second time, means the bonds do not form a
    // tree.
    if (coder >= folder.NumCoders || seen[coder])
      return damaged("coders in a cycle");
    seen[coder] = true;
    ++visited;
    const std::uint32_t first = first_in_stream(folder, coder);
    for (std::uint32_t s = 0; s < folder.Coders[coder].NumStreams; ++s) {
      const std::optional<InputSource> source = source_of(folder, first + s);
      if (!source)
        return damaged("a coder input without a source");
      if (source->coder) {
        // Guards the stack. A well-formed tree never pushes more coders than the folder holds.
        if (depth >= SZ_NUM_CODERS_IN_FOLDER_MAX)
          return damaged("coders in a cycle");
        stack[depth++] = *source->coder;
      }
    }
  }
  // A coder never reached from the root is also refused, e.g. a folder with 3 coders where only 2
  // are reached.
  if (visited != folder.NumCoders)
    return damaged("coders in a cycle");
  return std::nullopt;
}

}  // namespace

// stages owns each stage through a unique_ptr, so a reference to a stage stays valid while the
// vector grows during build. top indexes the root stage, and data_pos is the file offset that
// PackStage offsets count from.
struct FolderDecoder {
  platform::RandomAccessFile* file = nullptr;
  Path archive;
  std::uint64_t data_pos = 0;
  std::vector<std::unique_ptr<Stage>> stages;
  StageIndex top = 0;
};

// Defined where FolderDecoder is complete, so FolderDecoderPtr can be held by code that sees only
// the declared type.
void FolderDecoderDeleter::operator()(FolderDecoder* decoder) const {
  delete decoder;
}

namespace {

// Declared ahead because stages pull from their inputs through pull, which dispatches back to
// pull_stage.
Result<std::size_t> pull(FolderDecoder& d, StageIndex index, Byte* out, std::size_t n);

// Returns zero only when the packed stream is used up. A short read before then means the archive
// file ends early.
Result<std::size_t> pull_stage(FolderDecoder& d, PackStage& s, Byte* out, std::size_t n) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.remaining));
  if (want == 0)
    return std::size_t{0};
  Result<std::size_t> got = d.file->read_at(
      d.data_pos + s.offset, std::span<std::byte>(reinterpret_cast<std::byte*>(out), want));
  if (!got)
    return io_error(got.error(), d.archive);
  if (*got < want)
    return damaged("unexpected end of the archive file");
  s.offset += want;
  s.remaining -= want;
  return want;
}

// An input that returns nothing while this stage still owes output is damage, not a normal end.
Result<std::size_t> pull_stage(FolderDecoder& d, CopyStage& s, Byte* out, std::size_t n) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.remaining));
  if (want == 0)
    return std::size_t{0};
  Result<std::size_t> got = pull(d, s.input, out, want);
  if (!got)
    return got;
  if (*got == 0)
    return damaged("unexpected end of data");
  s.remaining -= *got;
  return got;
}

// Moves the unread rest of the buffer to its front and reads more behind it.
Status refill(FolderDecoder& d, InputBuffer& in, StageIndex input) {
  // Compacting first keeps the unread bytes in order at the buffer's front. No read is made when
  // the source has ended or the buffer is full, and a zero-byte read marks the end.
  if (in.pos > 0) {
    std::memmove(in.data.get(), in.data.get() + in.pos, in.len - in.pos);
    in.len -= in.pos;
    in.pos = 0;
  }
  if (in.ended || in.len == in.capacity)
    return success();
  Result<std::size_t> got = pull(d, input, in.data.get() + in.len, in.capacity - in.len);
  if (!got)
    return std::move(got).error();
  if (*got == 0)
    in.ended = true;
  in.len += *got;
  return success();
}

// One loop for LZMA and LZMA2, which differ only in the call that decodes.
template <class StageT, class DecodeFn>
Result<std::size_t> pull_lzma(FolderDecoder& d, StageT& s, Byte* out, std::size_t n,
                              DecodeFn decode, const char* name) {
  // want is capped by remaining, so the decoder never writes past the coder's stated output. The
  // loop runs until want bytes are produced or an error is returned.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.remaining));
  std::size_t produced = 0;
  while (produced < want) {
    if (s.in.pos == s.in.len && !s.in.ended) {
      if (Status filled = refill(d, s.in, s.input); !filled)
        return std::move(filled).error();
    }
    SizeT out_len = want - produced;
    SizeT in_len = s.in.len - s.in.pos;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes res =
        decode(&s.decoder, out + produced, &out_len, s.in.data.get() + s.in.pos, &in_len, &status);
    // Positions advance by what the decoder reports before its result is checked.
    s.in.pos += in_len;
    produced += out_len;
    if (res != SZ_OK)
      return damaged(std::string(name) + " data error");
    // When the decoder neither reads nor writes, either it needs more input, or it has reached the
    // end of its data while bytes are still owed.
    if (out_len == 0 && in_len == 0) {
      if (status == LZMA_STATUS_NEEDS_MORE_INPUT && !s.in.ended) {
        const std::size_t held = s.in.len - s.in.pos;
        if (Status filled = refill(d, s.in, s.input); !filled)
          return std::move(filled).error();
        // If a refill adds no bytes to the held input and the source has not ended, the buffer is
        // full of input the decoder will not take. Looping on would never end.
        if (s.in.len - s.in.pos == held && !s.in.ended)
          return damaged(std::string(name) + " decoder makes no progress");
        continue;
      }
      if (status == LZMA_STATUS_NEEDS_MORE_INPUT)
        return damaged("unexpected end of data");
      // The decoder stopped, for instance at an end mark, before producing the coder's stated
      // output.
      return damaged(std::string(name) + " data ends before its stated size");
    }
  }
  // remaining drops only on success; on error the stage is left as it was and the caller gives up.
  s.remaining -= produced;
  return produced;
}

Result<std::size_t> pull_stage(FolderDecoder& d, LzmaStage& s, Byte* out, std::size_t n) {
  return pull_lzma(
      d, s, out, n,
      [](CLzmaDec* dec, Byte* dest, SizeT* dest_len, const Byte* src, SizeT* src_len,
         ELzmaStatus* status) {
        // LZMA_FINISH_ANY lets the decoder stop wherever the output buffer ends, without requiring
        // the stream to end there.
        return LzmaDec_DecodeToBuf(dec, dest, dest_len, src, src_len, LZMA_FINISH_ANY, status);
      },
      "LZMA");
}

Result<std::size_t> pull_stage(FolderDecoder& d, Lzma2Stage& s, Byte* out, std::size_t n) {
  return pull_lzma(
      d, s, out, n,
      [](CLzma2Dec* dec, Byte* dest, SizeT* dest_len, const Byte* src, SizeT* src_len,
         ELzmaStatus* status) {
        return Lzma2Dec_DecodeToBuf(dec, dest, dest_len, src, src_len, LZMA_FINISH_ANY, status);
      },
      "LZMA2");
}

// Converts data[0, size) in place; returns how many bytes are final. The rest may belong to
// an instruction that continues in the next bytes.
std::size_t convert(FilterStage& s, Byte* data, std::size_t size) {
  // Delta converts every byte. The branch converters return where their processed part ends, and
  // pc advances by that much. For example, 100 bytes with 96 processed moves pc by 96 and leaves 4
  // bytes for the next call.
  Byte* end = data + size;
  switch (s.kind) {
    case Filter::Delta:
      Delta_Decode(s.delta_state, s.delta, data, size);
      return size;
    case Filter::X86:
      end = z7_BranchConvSt_X86_Dec(data, size, s.pc, &s.x86_state);
      break;
    case Filter::Ppc:
      end = z7_BranchConv_PPC_Dec(data, size, s.pc);
      break;
    case Filter::Ia64:
      end = z7_BranchConv_IA64_Dec(data, size, s.pc);
      break;
    case Filter::Arm:
      end = z7_BranchConv_ARM_Dec(data, size, s.pc);
      break;
    case Filter::Armt:
      end = z7_BranchConv_ARMT_Dec(data, size, s.pc);
      break;
    case Filter::Sparc:
      end = z7_BranchConv_SPARC_Dec(data, size, s.pc);
      break;
    case Filter::Arm64:
      end = z7_BranchConv_ARM64_Dec(data, size, s.pc);
      break;
    case Filter::Riscv:
      end = z7_BranchConv_RISCV_Dec(data, size, s.pc);
      break;
  }
  const std::size_t processed = static_cast<std::size_t>(end - data);
  s.pc += static_cast<std::uint32_t>(processed);
  return processed;
}

// Moves the bytes that were read but not converted to the front of the buffer, reads more
// behind them (never past the stage's output) and converts what it can. The buffer's start is
// always a position of the stream at the alignment of the converter's instructions, as every
// converted run ends at one, and the buffer itself is allocated at a larger alignment.
Status convert_more(FolderDecoder& d, FilterStage& s) {
  // Moves the read but unconverted tail to the front. Converted bytes at this point have all been
  // handed out, because pull_stage calls this only when pos == converted.
  InputBuffer& in = s.in;
  const std::size_t held = in.len - s.converted;
  std::memmove(in.data.get(), in.data.get() + s.converted, held);
  in.len = held;
  in.pos = 0;
  s.converted = 0;
  // Reads never go past what the stage still owes. With 10 bytes remaining and a 65536-byte
  // buffer, at most 10 bytes are held.
  const std::size_t limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(in.capacity, s.remaining));
  for (;;) {
    if (in.len < limit && !in.ended) {
      Result<std::size_t> got = pull(d, s.input, in.data.get() + in.len, limit - in.len);
      if (!got)
        return std::move(got).error();
      if (*got == 0)
        in.ended = true;
      in.len += *got;
    }
    // Once the source has ended or every owed byte is held, no instruction can continue past the
    // buffer, so its tail is handed out as it is.
    const bool last = in.ended || in.len == s.remaining;
    std::size_t done = convert(s, in.data.get(), in.len);
    // At the end of the stream the bytes that cannot hold a whole instruction stay as they are.
    if (last)
      done = in.len;
    if (done > 0) {
      s.converted = done;
      return success();
    }
    // Reaching here with last set means no bytes were held at all, although the stage still owes
    // output.
    if (last)
      return damaged("unexpected end of data");
    // A converter leaves nothing converted only when it holds fewer bytes than one instruction
    // needs, far less than the buffer.
    if (in.len == in.capacity)
      return damaged("filter state error");
  }
}

// Hands out converted bytes, converting more each time the converted part runs out. It returns
// fewer than n only when remaining runs out.
Result<std::size_t> pull_stage(FolderDecoder& d, FilterStage& s, Byte* out, std::size_t n) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.remaining));
  std::size_t produced = 0;
  while (produced < want) {
    if (s.in.pos == s.converted) {
      if (Status more = convert_more(d, s); !more)
        return std::move(more).error();
    }
    const std::size_t count = std::min(want - produced, s.converted - s.in.pos);
    std::memcpy(out + produced, s.in.data.get() + s.in.pos, count);
    s.in.pos += count;
    produced += count;
    s.remaining -= count;
  }
  return produced;
}

// True for the call and jump streams, whose values the decoder reads as whole 32-bit numbers.
bool is_32bit_stream(unsigned stream) {
  return BCJ2_IS_32BIT_STREAM(stream);
}

// Refills one input of the BCJ2 decoder after the decoder used it up. False when that input
// has no more data.
Result<bool> refill_bcj2(FolderDecoder& d, Bcj2Stage& s, unsigned stream) {
  Byte* data = s.data[stream].get();
  // The decoder stops asking for a stream only after consuming up to lims, so used equals the
  // usable part of the last fill. The bytes after it are a partial value, which is kept.
  const std::size_t used = static_cast<std::size_t>(s.decoder.lims[stream] - data);
  std::size_t len = s.len[stream] - used;
  std::memmove(data, data + used, len);
  for (;;) {
    if (!s.ended[stream]) {
      Result<std::size_t> got = pull(d, s.inputs[stream], data + len, s.capacity[stream] - len);
      if (!got)
        return std::move(got).error();
      if (*got == 0)
        s.ended[stream] = true;
      len += *got;
    }
    // Only whole 32-bit values are shown to the decoder. For example, 10 bytes held gives 8 usable
    // bytes and keeps 2 for the next refill.
    const std::size_t usable = is_32bit_stream(stream) ? (len & ~std::size_t{3}) : len;
    s.len[stream] = len;
    s.decoder.bufs[stream] = data;
    s.decoder.lims[stream] = data + usable;
    if (usable > 0)
      return true;
    // An ended side stream with 1 to 3 bytes left cannot finish a value.
    if (s.ended[stream]) {
      if (len != 0)
        return damaged("BCJ2 stream ends inside a value");
      return false;
    }
  }
}

// The decoder writes straight into out up to destLim. When it stops short, its state names the
// input stream it needs refilled.
Result<std::size_t> pull_stage(FolderDecoder& d, Bcj2Stage& s, Byte* out, std::size_t n) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.remaining));
  if (want == 0)
    return std::size_t{0};
  s.decoder.dest = out;
  s.decoder.destLim = out + want;
  for (;;) {
    if (Bcj2Dec_Decode(&s.decoder) != SZ_OK)
      return damaged("BCJ2 data error");
    if (s.decoder.dest == s.decoder.destLim)
      break;
    const unsigned state = s.decoder.state;
    if (state >= BCJ2_NUM_STREAMS)
      return damaged("BCJ2 state error");
    Result<bool> more = refill_bcj2(d, s, state);
    if (!more)
      return std::move(more).error();
    // The end of the main stream is a normal end of data; running out of a call, jump or range
    // stream while the decoder still needs it is damage.
    if (!*more) {
      if (state != BCJ2_STREAM_MAIN)
        return damaged("unexpected end of BCJ2 data");
      break;
    }
  }
  const std::size_t produced = static_cast<std::size_t>(s.decoder.dest - out);
  // A call that owes output but produces none means the data ended early.
  if (produced == 0)
    return damaged("unexpected end of data");
  s.remaining -= produced;
  return produced;
}

// Dispatches on the stage's type to the matching pull_stage overload.
Result<std::size_t> pull(FolderDecoder& d, StageIndex index, Byte* out, std::size_t n) {
  return std::visit([&](auto& stage) { return pull_stage(d, stage, out, n); }, *d.stages[index]);
}

// The dictionary an LZMA decoder needs: the dictionary size of its properties (rounded as
// the SDK rounds it), but never more than the coder's whole output.
std::size_t dictionary_size(std::uint32_t dict, std::uint64_t output) {
  // The dictionary is rounded up to a multiple of 4 KiB, 1 MiB or 4 MiB by its size, then capped
  // by the output, with at least 4 KiB. For example, 5000000 rounds to 5242880, and an output of
  // 1000000 lowers it to 1000000.
  std::uint32_t mask = (1u << 12) - 1;
  if (dict >= (1u << 30))
    mask = (1u << 22) - 1;
  else if (dict >= (1u << 22))
    mask = (1u << 20) - 1;
  std::uint64_t size =
      (static_cast<std::uint64_t>(dict) + mask) & ~static_cast<std::uint64_t>(mask);
  size = std::max<std::uint64_t>(size, dict);
  size = std::min<std::uint64_t>(size, output);
  size = std::max<std::uint64_t>(size, 1 << 12);
  // Clamps the size only on builds whose size_t is narrower than 64 bits.
  if (size > SIZE_MAX)
    size = SIZE_MAX;
  return static_cast<std::size_t>(size);
}

Result<StageIndex> build(FolderDecoder& d, const CoderLayout& layout, std::uint32_t coder_index);

// A bonded input is built recursively, and a packed input becomes a PackStage. Inputs are pushed
// before the stage that reads them, so every index they return is already valid.
Result<StageIndex> build_input(FolderDecoder& d, const CoderLayout& layout,
                               std::uint32_t in_index) {
  const std::optional<InputSource> source = source_of(layout.folder, in_index);
  if (!source)
    return damaged("a coder input without a source");
  if (source->coder)
    return build(d, layout, *source->coder);
  auto stage = std::make_unique<Stage>(std::in_place_type<PackStage>);
  PackStage& pack = std::get<PackStage>(*stage);
  pack.offset = layout.pack_positions[*source->pack];
  // The packed stream's size is the gap to the next pack position.
  pack.remaining = layout.pack_positions[*source->pack + 1] - pack.offset;
  d.stages.push_back(std::move(stage));
  return d.stages.size() - 1;
}

InputBuffer make_input(std::size_t capacity) {
  InputBuffer in;
  in.data = allocate(capacity);
  in.capacity = capacity;
  return in;
}

Result<StageIndex> build(FolderDecoder& d, const CoderLayout& layout, std::uint32_t coder_index) {
  const CSzCoderInfo& coder = layout.folder.Coders[coder_index];
  const Byte* props = layout.props + coder.PropsOffset;
  const std::uint64_t output = layout.unpack_sizes[coder_index];
  const std::uint32_t first = first_in_stream(layout.folder, coder_index);

  // BCJ2's four inputs are built in stream order, so inputs[i] feeds the decoder's stream i. Each
  // buffer starts with bufs equal to lims, so the first decode call asks for the stream it needs.
  if (coder.MethodID == kBcj2) {
    StageIndex inputs[BCJ2_NUM_STREAMS];
    for (unsigned i = 0; i < BCJ2_NUM_STREAMS; ++i) {
      Result<StageIndex> input = build_input(d, layout, first + i);
      if (!input)
        return input;
      inputs[i] = *input;
    }
    auto stage = std::make_unique<Stage>(std::in_place_type<Bcj2Stage>);
    Bcj2Stage& s = std::get<Bcj2Stage>(*stage);
    for (unsigned i = 0; i < BCJ2_NUM_STREAMS; ++i) {
      s.inputs[i] = inputs[i];
      s.capacity[i] = i == BCJ2_STREAM_MAIN ? kBcj2MainInputSize : kBcj2SideInputSize;
      s.data[i] = allocate(s.capacity[i]);
    }
    Bcj2Dec_Init(&s.decoder);
    for (unsigned i = 0; i < BCJ2_NUM_STREAMS; ++i) {
      s.decoder.bufs[i] = s.data[i].get();
      s.decoder.lims[i] = s.data[i].get();
    }
    s.remaining = output;
    d.stages.push_back(std::move(stage));
    return d.stages.size() - 1;
  }

  Result<StageIndex> input = build_input(d, layout, first);
  if (!input)
    return input;

  std::unique_ptr<Stage> stage;
  switch (coder.MethodID) {
    case kCopy: {
      stage = std::make_unique<Stage>(std::in_place_type<CopyStage>);
      CopyStage& s = std::get<CopyStage>(*stage);
      s.input = *input;
      s.remaining = output;
      break;
    }
    case kLzma: {
      stage = std::make_unique<Stage>(std::in_place_type<LzmaStage>);
      LzmaStage& s = std::get<LzmaStage>(*stage);
      // A memory failure becomes out_of_memory; any other refusal of the properties means damage.
      const SRes res = LzmaDec_AllocateProbs(&s.decoder, props, coder.PropsSize, &kAllocator);
      if (res == SZ_ERROR_MEM)
        return out_of_memory();
      if (res != SZ_OK)
        return damaged("invalid LZMA coder");
      s.has_probs = true;
      // The dictionary pointer and size are set by hand, so the buffer's size comes from
      // dictionary_size and is capped by the coder's output instead of following the full property
      // value.
      const std::size_t dict = dictionary_size(s.decoder.prop.dicSize, output);
      s.dictionary = allocate(dict);
      s.decoder.dic = s.dictionary.get();
      s.decoder.dicBufSize = dict;
      LzmaDec_Init(&s.decoder);
      s.input = *input;
      s.in = make_input(kLzmaInputSize);
      s.remaining = output;
      break;
    }
    case kLzma2: {
      stage = std::make_unique<Stage>(std::in_place_type<Lzma2Stage>);
      Lzma2Stage& s = std::get<Lzma2Stage>(*stage);
      const SRes res = Lzma2Dec_AllocateProbs(&s.decoder, props[0], &kAllocator);
      if (res == SZ_ERROR_MEM)
        return out_of_memory();
      if (res != SZ_OK)
        return damaged("invalid LZMA2 coder");
      s.has_probs = true;
      const std::size_t dict = dictionary_size(s.decoder.decoder.prop.dicSize, output);
      s.dictionary = allocate(dict);
      s.decoder.decoder.dic = s.dictionary.get();
      s.decoder.decoder.dicBufSize = dict;
      Lzma2Dec_Init(&s.decoder);
      s.input = *input;
      s.in = make_input(kLzmaInputSize);
      s.remaining = output;
      break;
    }
    default: {
      stage = std::make_unique<Stage>(std::in_place_type<FilterStage>);
      FilterStage& s = std::get<FilterStage>(*stage);
      switch (coder.MethodID) {
        case kDelta:
          s.kind = Filter::Delta;
          // The property byte plus one gives distances from 1 to 256.
          s.delta = static_cast<unsigned>(props[0]) + 1;
          Delta_Init(s.delta_state);
          break;
        case kBcj:
          s.kind = Filter::X86;
          break;
        case kPpc:
          s.kind = Filter::Ppc;
          break;
        case kIa64:
          s.kind = Filter::Ia64;
          break;
        case kArm:
          s.kind = Filter::Arm;
          break;
        case kArmt:
          s.kind = Filter::Armt;
          break;
        case kSparc:
          s.kind = Filter::Sparc;
          break;
        case kArm64:
          s.kind = Filter::Arm64;
          // Four-byte properties give the start position. coder_shape_problem has already checked
          // that it is a multiple of 4.
          s.pc = coder.PropsSize == 4 ? little_endian_32(props) : 0;
          break;
        case kRiscv:
          s.kind = Filter::Riscv;
          s.pc = coder.PropsSize == 4 ? little_endian_32(props) : 0;
          break;
        default:
          return missing_coder(coder.MethodID);
      }
      s.input = *input;
      s.in = make_input(kFilterBufferSize);
      s.remaining = output;
      break;
    }
  }
  d.stages.push_back(std::move(stage));
  return d.stages.size() - 1;
}

}  // namespace

// Checks in order: the coder record parses, every coder is known, every coder's shape is valid,
// and the coders form a tree. The result is the first failure found.
std::optional<Error> check_folder(const CSzAr& db, std::uint32_t folder_index) {
  Result<CoderLayout> layout = read_layout(db, folder_index);
  if (!layout)
    return std::move(layout).error();
  const CSzFolder& folder = layout->folder;
  for (std::uint32_t i = 0; i < folder.NumCoders; ++i) {
    if (!decodable_coder(folder.Coders[i].MethodID))
      return missing_coder(folder.Coders[i].MethodID);
  }
  for (std::uint32_t i = 0; i < folder.NumCoders; ++i) {
    if (std::optional<Error> problem = coder_shape_problem(folder.Coders[i], layout->props))
      return problem;
  }
  return check_graph(folder);
}

Result<FolderDecoderPtr> open_folder(const CSzAr& db, std::uint32_t folder_index,
                                     std::uint64_t data_pos, platform::RandomAccessFile& file,
                                     const Path& archive) {
  // Checked again here, so that the recursion in build runs only on a tree whose inputs are all
  // fed. The layout is read again because check_folder's copy is local to it.
  if (std::optional<Error> problem = check_folder(db, folder_index))
    return std::move(*problem);
  Result<CoderLayout> layout = read_layout(db, folder_index);
  if (!layout)
    return std::move(layout).error();
  // The decoder owns every stage built so far, so an error partway through build frees them along
  // with it.
  FolderDecoderPtr decoder(new FolderDecoder);
  decoder->file = &file;
  decoder->archive = archive;
  decoder->data_pos = data_pos;
  // The root is the coder whose output is the folder's output. Building it builds the whole tree
  // beneath it.
  Result<StageIndex> top = build(*decoder, *layout, layout->folder.UnpackStream);
  if (!top)
    return std::move(top).error();
  decoder->top = *top;
  return decoder;
}

// May return fewer bytes than out holds, for instance when a BCJ2 root stops at the end of its
// main stream. It returns 0 only for an empty out, or once the root coder's stated output has all
// been handed out.
Result<std::size_t> read_folder(FolderDecoder& decoder, std::span<std::byte> out) {
  return pull(decoder, decoder.top, reinterpret_cast<Byte*>(out.data()), out.size());
}

}  // namespace quayline::archive7z
