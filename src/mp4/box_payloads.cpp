#include "mp4/box_payloads.hpp"

#include <algorithm>
#include <array>

#include "platform/byte_reader.hpp"

namespace tw::mp4 {
namespace {

// Reads a payload's fields in order straight from the file. A field is checked against the
// payload's claimed size and the end of the file before anything is read or reserved, so a
// hostile count never costs more memory than the file has bytes.
class FieldReader {
 public:
  FieldReader(ReadSeeker& in, const BoxInfo& box, uint64_t fileSize) : in_(in), box_(box) {
    start_ = box.offset + box.headerSize;
    size_ = box.size - box.headerSize;
    uint64_t left = start_ < fileSize ? fileSize - start_ : 0;
    avail_ = std::min(size_, left);
    fileGoesOn_ = size_ < left;
  }

  Error begin() { return in_.seekTo(start_).err; }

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
  Error u16(uint16_t& v) {
    uint8_t b[2];
    Error err = bytes(b);
    v = loadU16BE(b);
    return err;
  }
  Error u32(uint32_t& v) {
    uint8_t b[4];
    Error err = bytes(b);
    v = loadU32BE(b);
    return err;
  }
  Error u64(uint64_t& v) {
    uint8_t b[8];
    Error err = bytes(b);
    v = loadU64BE(b);
    return err;
  }
  Error type(BoxType& v) { return bytes(v); }

  // Checks that `count` entries of `entrySize` bytes are there, before anything is reserved.
  Error checkArray(uint64_t count, uint64_t entrySize, const char* fieldName) const {
    uint64_t need = count * entrySize;  // count < 2^32, entrySize <= 12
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
      Error err = bytes({block.data(), size_t(n * N)});
      if (err) return err;
      for (uint64_t i = 0; i < n; i++) take(block.data() + i * N);
      count -= n;
    }
    return Error();
  }

  Error versionAndFlags(uint8_t& version) {
    Error err = u8(version);
    if (err) return err;
    uint8_t flags[3];
    return bytes(flags);
  }

 private:
  ReadSeeker& in_;
  const BoxInfo& box_;
  uint64_t start_ = 0;
  uint64_t size_ = 0;
  uint64_t avail_ = 0;  // payload bytes that the file really holds
  bool fileGoesOn_ = false;
  uint64_t pos_ = 0;
};

Error unsupportedVersion() {
  return Error::make("unsupported box version");
}

// Reads version and flags and accepts only the versions in `known`.
Error fullBoxHeader(FieldReader& r, std::initializer_list<uint8_t> known, uint8_t& version) {
  Error err = r.versionAndFlags(version);
  if (err) return err;
  if (std::find(known.begin(), known.end(), version) == known.end()) return unsupportedVersion();
  return Error();
}

Result<Payload> decodeHdlr(FieldReader& r) {
  uint8_t version;
  uint32_t preDefined, reserved;
  Hdlr h;
  Error err = fullBoxHeader(r, {0}, version);
  if (!err) err = r.u32(preDefined);
  if (!err) err = r.type(h.handlerType);
  for (int i = 0; i < 3 && !err; i++) err = r.u32(reserved);
  // The name runs to the end of the payload and is not needed.
  return {h, err};
}

Result<Payload> decodeMdhd(FieldReader& r) {
  Mdhd m;
  uint16_t language, preDefined;
  Error err = fullBoxHeader(r, {0, 1}, m.version);
  if (m.version == 1) {
    uint64_t creation, modification, duration;
    if (!err) err = r.u64(creation);
    if (!err) err = r.u64(modification);
    if (!err) err = r.u32(m.timescale);
    if (!err) err = r.u64(duration);
  } else {
    uint32_t creation, modification, duration;
    if (!err) err = r.u32(creation);
    if (!err) err = r.u32(modification);
    if (!err) err = r.u32(m.timescale);
    if (!err) err = r.u32(duration);
  }
  if (!err) err = r.u16(language);
  if (!err) err = r.u16(preDefined);
  return {m, err};
}

Result<Payload> decodeStsz(FieldReader& r) {
  Stsz s;
  uint8_t version;
  Error err = fullBoxHeader(r, {0}, version);
  if (!err) err = r.u32(s.sampleSize);
  if (!err) err = r.u32(s.sampleCount);
  if (!err && s.sampleSize == 0) {
    err = r.checkArray(s.sampleCount, 4, "EntrySize");
    if (!err) {
      s.entrySize.reserve(s.sampleCount);
      err = r.entries<4>(s.sampleCount,
                         [&](const uint8_t* p) { s.entrySize.push_back(loadU32BE(p)); });
    }
  }
  return {std::move(s), err};
}

Result<Payload> decodeStsc(FieldReader& r) {
  Stsc s;
  uint8_t version;
  uint32_t count = 0;
  Error err = fullBoxHeader(r, {0}, version);
  if (!err) err = r.u32(count);
  if (!err) err = r.checkArray(count, 12, "Entries");
  if (!err) {
    s.entries.reserve(count);
    err = r.entries<12>(count, [&](const uint8_t* p) {
      s.entries.push_back({loadU32BE(p), loadU32BE(p + 4), loadU32BE(p + 8)});
    });
  }
  return {std::move(s), err};
}

Result<Payload> decodeStts(FieldReader& r) {
  Stts s;
  uint8_t version;
  uint32_t count = 0;
  Error err = fullBoxHeader(r, {0}, version);
  if (!err) err = r.u32(count);
  if (!err) err = r.checkArray(count, 8, "Entries");
  if (!err) {
    s.entries.reserve(count);
    err = r.entries<8>(count, [&](const uint8_t* p) {
      s.entries.push_back({loadU32BE(p), loadU32BE(p + 4)});
    });
  }
  return {std::move(s), err};
}

template <class Box, size_t N>
Result<Payload> decodeChunkOffsets(FieldReader& r) {
  Box b;
  uint8_t version;
  uint32_t count = 0;
  Error err = fullBoxHeader(r, {0}, version);
  if (!err) err = r.u32(count);
  if (!err) err = r.checkArray(count, N, "ChunkOffset");
  if (!err) {
    b.chunkOffset.reserve(count);
    err = r.entries<N>(count, [&](const uint8_t* p) {
      if constexpr (N == 8) {
        b.chunkOffset.push_back(loadU64BE(p));
      } else {
        b.chunkOffset.push_back(loadU32BE(p));
      }
    });
  }
  return {std::move(b), err};
}

}  // namespace

Result<Payload> decodePayload(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize) {
  FieldReader r(input, box, fileSize);
  const BoxType& t = box.type;
  if (t != boxType("hdlr") && t != boxType("mdhd") && t != boxType("stsz") &&
      t != boxType("stsc") && t != boxType("stco") && t != boxType("co64") &&
      t != boxType("stts")) {
    return {std::monostate(), Error()};
  }
  if (Error err = r.begin()) return {std::monostate(), err};
  Result<Payload> res;
  if (t == boxType("hdlr")) {
    res = decodeHdlr(r);
  } else if (t == boxType("mdhd")) {
    res = decodeMdhd(r);
  } else if (t == boxType("stsz")) {
    res = decodeStsz(r);
  } else if (t == boxType("stsc")) {
    res = decodeStsc(r);
  } else if (t == boxType("stco")) {
    res = decodeChunkOffsets<Stco, 4>(r);
  } else if (t == boxType("co64")) {
    res = decodeChunkOffsets<Co64, 8>(r);
  } else {
    res = decodeStts(r);
  }
  if (res.err) res.value = std::monostate();
  return res;
}

Result<bool> decodeFtypListsQt(ReadSeeker& input, const BoxInfo& box, uint64_t fileSize) {
  FieldReader r(input, box, fileSize);
  BoxType majorBrand;
  uint32_t minorVersion;
  Error err = r.begin();
  if (!err) err = r.type(majorBrand);
  if (!err) err = r.u32(minorVersion);
  if (err) return {false, err};
  if (r.remaining() % 4 != 0) return {false, Error::make("invalid alignment")};
  uint64_t count = r.remaining() / 4;
  err = r.checkArray(count, 4, "CompatibleBrands");
  bool qt = false;
  if (!err) {
    err = r.entries<4>(count, [&](const uint8_t* p) { qt = qt || loadU32BE(p) == 0x71742020; });
  }
  return {qt && !err, err};
}

}  // namespace tw::mp4
