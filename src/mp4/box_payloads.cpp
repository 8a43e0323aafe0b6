#include "mp4/box_payloads.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/byte_reader.hpp"

namespace tw::mp4 {

// A field is checked against the payload's claimed size and the end of the file before
// anything is read or reserved, so a hostile count never costs more memory than the file has
// bytes. A field that could not be read is never decoded.
class FieldReader {
 public:
  FieldReader(ReadSeeker& in, const BoxInfo& box, uint64_t fileSize) : in_(in), box_(box) {
    start_ = box.offset + box.headerSize;
    size_ = box.size - box.headerSize;
    uint64_t left = start_ < fileSize ? fileSize - start_ : 0;
    avail_ = std::min(size_, left);
    fileGoesOn_ = size_ < left;
  }

  Error begin() { return in_.seekTo(start_).err(); }

  uint64_t remaining() const { return size_ - pos_; }

  Error bytes(std::span<uint8_t> out) {
    uint64_t end = pos_ + out.size();
    if (end > avail_) {
      if (end > size_ && fileGoesOn_) {
        return Error::make("overrun error: type=" + boxTypeString(box_.type) +
                           ", size=" + std::to_string(size_) + ", bits=" + std::to_string(end * 8));
      }
      return errEOF();
    }
    pos_ = end;
    return in_.readExact(out);
  }

  Error u8(uint8_t& v) { return bytes({&v, 1}); }
  Error u16(uint16_t& v) { return load<2>(v, loadU16BE); }
  Error u32(uint32_t& v) { return load<4>(v, loadU32BE); }
  Error u64(uint64_t& v) { return load<8>(v, loadU64BE); }
  Error type(BoxType& v) { return bytes(v); }

  // Checks that `count` entries of `entrySize` bytes are there, before anything is reserved.
  Error checkArray(uint64_t count, uint64_t entrySize, const char* fieldName) const {
    // No overflow: the tables count below 2^32 entries of at most 12 bytes, and the brands of
    // an ftyp are its own remaining bytes over 4.
    uint64_t need = count * entrySize;
    if (need > size_ - pos_) {
      if (fileGoesOn_) {
        return Error::make(std::string("failed to read array completely: fieldName=\"") +
                           fieldName + "\"");
      }
      return errEOF();
    }
    if (need > avail_ - pos_) return errEOF();
    return Error();
  }

  // Reads `count` entries of N bytes each (checked by checkArray) in blocks, handing each
  // entry's bytes to `take`.
  template <size_t N, class F>
  Error entries(uint64_t count, F take) {
    std::array<uint8_t, N * 512> block;
    while (count > 0) {
      uint64_t n = std::min<uint64_t>(count, 512);
      TW_TRY(bytes({block.data(), size_t(n * N)}));
      for (uint64_t i = 0; i < n; i++) take(block.data() + i * N);
      count -= n;
    }
    return Error();
  }

  Error versionAndFlags(uint8_t& version) {
    TW_TRY(u8(version));
    uint8_t flags[3];
    return bytes(flags);
  }

 private:
  template <size_t N, class T>
  Error load(T& v, T (*decode)(const uint8_t*)) {
    uint8_t b[N];
    TW_TRY(bytes(b));
    v = decode(b);
    return Error();
  }

  ReadSeeker& in_;
  const BoxInfo& box_;
  uint64_t start_ = 0;
  uint64_t size_ = 0;
  uint64_t avail_ = 0;  // payload bytes that the file really holds
  bool fileGoesOn_ = false;
  uint64_t pos_ = 0;
};

namespace {

Error unsupportedVersion() {
  return Error::make("unsupported box version");
}

// Reads version and flags and accepts only the versions in `known`.
Error fullBoxHeader(FieldReader& r, std::initializer_list<uint8_t> known, uint8_t& version) {
  TW_TRY(r.versionAndFlags(version));
  if (std::find(known.begin(), known.end(), version) == known.end()) return unsupportedVersion();
  return Error();
}

// `count` entries of N bytes, checked against the payload before room is reserved for them.
template <size_t N, class T, class F>
Error readArray(FieldReader& r, uint64_t count, const char* fieldName, std::vector<T>& out,
                F entry) {
  TW_TRY(r.checkArray(count, N, fieldName));
  out.reserve(count);
  return r.entries<N>(count, [&](const uint8_t* p) { out.push_back(entry(p)); });
}

// A full box of version 0 that holds an entry count and that many entries of N bytes.
template <size_t N, class T, class F>
Error decodeTable(FieldReader& r, const char* fieldName, std::vector<T>& out, F entry) {
  uint8_t version;
  uint32_t count = 0;
  TW_TRY(fullBoxHeader(r, {0}, version));
  TW_TRY(r.u32(count));
  return readArray<N>(r, count, fieldName, out, entry);
}

Error decodeRecord(FieldReader& r, Hdlr& h) {
  uint8_t version;
  uint32_t preDefined, reserved;
  TW_TRY(fullBoxHeader(r, {0}, version));
  TW_TRY(r.u32(preDefined));
  TW_TRY(r.type(h.handlerType));
  for (int i = 0; i < 3; i++) TW_TRY(r.u32(reserved));
  // The name runs to the end of the payload and is not needed.
  return Error();
}

Error decodeRecord(FieldReader& r, Mdhd& m) {
  uint16_t language, preDefined;
  TW_TRY(fullBoxHeader(r, {0, 1}, m.version));
  if (m.version == 1) {
    uint64_t creation, modification, duration;
    TW_TRY(r.u64(creation));
    TW_TRY(r.u64(modification));
    TW_TRY(r.u32(m.timescale));
    TW_TRY(r.u64(duration));
  } else {
    uint32_t creation, modification, duration;
    TW_TRY(r.u32(creation));
    TW_TRY(r.u32(modification));
    TW_TRY(r.u32(m.timescale));
    TW_TRY(r.u32(duration));
  }
  TW_TRY(r.u16(language));
  return r.u16(preDefined);
}

Error decodeRecord(FieldReader& r, Stsz& s) {
  uint8_t version;
  TW_TRY(fullBoxHeader(r, {0}, version));
  TW_TRY(r.u32(s.sampleSize));
  TW_TRY(r.u32(s.sampleCount));
  if (s.sampleSize != 0) return Error();
  return readArray<4>(r, s.sampleCount, "EntrySize", s.entrySize, loadU32BE);
}

Error decodeRecord(FieldReader& r, Stsc& s) {
  return decodeTable<12>(r, "Entries", s.entries, [](const uint8_t* p) {
    return StscEntry{loadU32BE(p), loadU32BE(p + 4), loadU32BE(p + 8)};
  });
}

Error decodeRecord(FieldReader& r, Stts& s) {
  return decodeTable<8>(r, "Entries", s.entries, [](const uint8_t* p) {
    return SttsEntry{loadU32BE(p), loadU32BE(p + 4)};
  });
}

Error decodeRecord(FieldReader& r, Stco& s) {
  return decodeTable<4>(r, "ChunkOffset", s.chunkOffset, loadU32BE);
}

Error decodeRecord(FieldReader& r, Co64& s) {
  return decodeTable<8>(r, "ChunkOffset", s.chunkOffset, loadU64BE);
}

// Decodes the record of Payload's alternative I; a failure leaves no partial record behind.
template <size_t I>
Result<Payload> decodeAlternative(FieldReader& r) {
  std::variant_alternative_t<I, Payload> record;
  TW_TRY(decodeRecord(r, record));
  return Result<Payload>(std::in_place, std::in_place_index<I>, std::move(record));
}

// The decoder of each alternative after monostate, by its index less one.
template <size_t... I>
constexpr auto decoders(std::index_sequence<I...>) {
  return std::array{&decodeAlternative<I + 1>...};
}
constexpr auto kDecoders = decoders(std::make_index_sequence<std::variant_size_v<Payload> - 1>{});

}  // namespace

Result<Payload> decodePayload(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize) {
  for (const DecodedBox& d : kDecodedBoxes) {
    if (d.type != box.type) continue;
    FieldReader r(input, box, fileSize);
    TW_TRY(r.begin());
    return kDecoders[d.record - 1](r);
  }
  return Result<Payload>(std::in_place);
}

Result<bool> decodeFtypListsQt(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize) {
  FieldReader r(input, box, fileSize);
  BoxType majorBrand;
  uint32_t minorVersion;
  TW_TRY(r.begin());
  TW_TRY(r.type(majorBrand));
  TW_TRY(r.u32(minorVersion));
  if (r.remaining() % 4 != 0) return Error::make("invalid alignment");
  uint64_t count = r.remaining() / 4;
  TW_TRY(r.checkArray(count, 4, "CompatibleBrands"));
  bool qt = false;
  TW_TRY(r.entries<4>(count, [&](const uint8_t* p) { qt = qt || loadU32BE(p) == 0x71742020; }));
  return qt;
}

}  // namespace tw::mp4
