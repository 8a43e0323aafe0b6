// The fast paths against the general paths they stand beside: the same text or the same
// values for any input. The number forms' shortcuts for whole numbers, few decimals and long
// fractions against the digit search, the index of a scale's value texts against the formatter, the
// straight reads of plain 16- and 32-bit elements against the reads by layout, and three-axis
// records written straight from their bytes against the records' text.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "gpmf/decoders.hpp"
#include "gpmf/stream_kinds.hpp"
#include "gpmf/track_readings.hpp"
#include "output/text.hpp"
#include "platform/byte_reader.hpp"
#include "platform/number_format.hpp"
#include "support/texts.hpp"

namespace {

using namespace tw;

// The same double, NaN as NaN whatever its bits.
bool same(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

std::string_view text(char* buf, char* end) {
  return {buf, size_t(end - buf)};
}

void checkNumber(double v) {
  char a[kMaxNumberChars], b[kMaxNumberChars];
  FUZZ_CHECK(text(a, formatShortestPlain(a, v)) == text(b, formatShortestPlainGeneral(b, v)));
  if (std::isfinite(v)) {
    FUZZ_CHECK(text(a, formatJsonNumber(a, v)) == text(b, formatJsonNumberGeneral(b, v)));
  }
}

// Doubles as bit patterns, and as integers over a power of ten, which is where the shortcuts
// are taken: whole numbers, and degrees and metres of a few decimals.
void numbers(std::span<const uint8_t> in) {
  for (; in.size() >= 9; in = in.subspan(9)) {
    const uint64_t bits = loadU64BE(in.data());
    checkNumber(std::bit_cast<double>(bits));
    const int64_t whole = int64_t(bits >> (in[8] % 64));
    const double v = double(whole) / std::pow(10.0, in[8] % 13);
    checkNumber(v);
    checkNumber(std::nextafter(v, 0.0));
  }
}

// A scale and raw numbers: the index's text of each is the formatter's.
void scaledTexts(std::span<const uint8_t> in) {
  if (in.size() < 2) return;
  const int16_t scale = loadI16BE(in.data());
  if (scale == 0) return;
  text::ScaledTexts<formatJsonNumber> texts(scale);
  for (in = in.subspan(2); in.size() >= 2; in = in.subspan(2)) {
    const int16_t raw = loadI16BE(in.data());
    char a[text::ScaledTexts<formatJsonNumber>::kRoom + 8], b[kMaxNumberChars];
    FUZZ_CHECK(text(a, texts.put(a, raw)) ==
               text(b, formatJsonNumberGeneral(b, double(raw) / double(scale))));
  }
}

// A three-axis and a GPS5 reading over the bytes, in a layout of the input's choosing: each
// record's values are those read by the layout, value by value.
void elements(std::span<const uint8_t> in) {
  if (in.size() < 4) return;
  StreamReading r;
  const uint8_t letters[] = {'s', 'l', 'S', 'b', 'f'};
  const uint8_t letter = letters[in[0] % std::size(letters)];
  const size_t size = letter == 's' || letter == 'S' ? 2 : letter == 'b' ? 1 : 4;
  const size_t values = 1 + in[1] % 9;
  r.layout.stride = uint16_t(values * size + in[2] % 4);
  r.layout.count = uint16_t(values);
  for (size_t j = 0; j < values; ++j) {
    r.layout.letter[j] = letter;
    r.layout.offset[j] = uint16_t(j * size);
  }
  const uint8_t count = in[3];
  r.bytes = in.subspan(4);
  r.count = count;
  r.fits = true;
  for (int32_t& s : r.scales) s = 1 + int32_t(in[2]);

  if (values >= 3) {
    r.values = 3;
    std::vector<AxisSample> got(count);
    threeAxisRecords(r, 0, got);
    for (size_t i = 0; i < count; ++i) {
      double raw[3];
      rawValues(r, i, 3, raw);
      FUZZ_CHECK(same(got[i].X, raw[0] / r.scales[0]) && same(got[i].Y, raw[1] / r.scales[0]) &&
                 same(got[i].Z, raw[2] / r.scales[0]));
    }
    // The JSON text written straight from the bytes is the records' text.
    if (count > 0 && !atRisk(r)) {
      TrackReadings track;
      track.add(kindIndex("ACCL"), r, 0);
      FUZZ_CHECK(buildJsonText(track, 0) == buildJsonText(track, SIZE_MAX));
    }
  }
  if (values >= 5) {
    r.values = 5;
    std::vector<GPS5Sample> got(count);
    gps5Records(r, 0, got);
    for (size_t i = 0; i < count; ++i) {
      double raw[5];
      rawValues(r, i, 5, raw);
      FUZZ_CHECK(same(got[i].Latitude, raw[0] / r.scales[0]) &&
                 same(got[i].Longitude, raw[1] / r.scales[1]) &&
                 same(got[i].Altitude, raw[2] / r.scales[2]) &&
                 same(got[i].Speed2D, raw[3] / r.scales[3]) &&
                 same(got[i].Speed3D, raw[4] / r.scales[4]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      numbers(in);
      break;
    case 1:
      scaledTexts(in);
      break;
    default:
      elements(in);
      break;
  }
  return 0;
}
