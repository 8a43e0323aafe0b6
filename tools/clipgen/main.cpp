// clipgen: writes an MP4 clip whose GPMF track holds generated telemetry, one sample per
// second, and optionally a JSON summary of what a decoder should find in it, or damaged copies
// of the clip for robustness tests.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clipgen/damage_builder.hpp"
#include "clipgen/gpmf_builder.hpp"
#include "clipgen/mp4_builder.hpp"
#include "mp4/mp4_extractor.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/utc_time.hpp"
#include "support/whole_file.hpp"

namespace {

// Appended to the message for a missing output path, an unexpected argument or a bad --seconds or
// --seed; the other errors are printed without it.
constexpr std::string_view kUsage =
    "usage: clipgen OUT.mp4 [--seconds N] [--seed S] [--gps9] [--gps9-fixed] [--no-gps5]\n"
    "               [--no-gps] [--no-gpsu] [--float-accl] [--video] [--second-meta]\n"
    "               [--co64] [--mdat64]\n"
    "               [--no-lock] [--lock-lost K]... [--gpsu-jitter] [--gps-only]\n"
    "               [--chunk N] [--timescale T] [--duration D] [--corrupt K]...\n"
    "               [--filler BYTES] [--cut OFFSET] [--summary FILE.json]\n"
    "           (--filler: video-like bytes before each chunk, BYTES on average, as a camera\n"
    "           writes them; --cut: the file ends after OFFSET bytes, as a recording cut\n"
    "           short does)\n"
    "       clipgen OUT.mp4 --raw FILE.raw [--drop KEY]... [--tile N] [MP4 options as above]\n"
    "           (the payloads of a raw GPMF recording, one sample each, less the streams\n"
    "           that hold a KEY unit; --tile: repeated in turn to N samples)\n"
    "       clipgen OUT.mp4 --track FILE.mp4 [--drop KEY]... [--tile N] [MP4 options]\n"
    "           (the same for the payloads of a recording's GPMF track)\n"
    "       clipgen [OUT.mp4] --damage DIR [--variants N] [options as above]\n"
    "           (N damaged copies of the clip in DIR, 300 by default)";

// The whole text must be one number in the range of T: "12" passes, while "12x", "" and a value
// too large for T fail. For an unsigned T a leading minus sign fails too. A failed call may still
// have changed `out` ("12x" leaves 12 there), so callers give up on false.
template <class T>
bool parseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Without a format or precision, to_chars gives the shortest text that reads back as the same
// double, with a point as decimal mark whatever the locale. That text is far shorter than the
// 64-byte buffer.
void putNumber(std::string& s, double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, ec == std::errc() ? end : buf);
}

// Adds one member without a comma or line break after it; the caller supplies those. A null `p`
// becomes the JSON value null, so the member is present either way.
void putPoint(std::string& s, const char* name, const clipgen::GpsPoint* p) {
  s += "  \"";
  s += name;
  s += "\": ";
  if (p == nullptr) {
    s += "null";
    return;
  }
  s += "{\"latitude\": ";
  putNumber(s, p->latitude);
  s += ", \"longitude\": ";
  putNumber(s, p->longitude);
  s += ", \"altitude\": ";
  putNumber(s, p->altitude);
  s += "}";
}

// `sum` keeps its defaults when the payloads came from --raw or --track, so the JSON then shows
// zero counts, null points, a null base time and an empty "gpsu" list. The seconds, seed and
// timescale are still the ones used for the clip.
std::string summaryJson(const clipgen::GpmfSummary& sum, uint32_t seconds, uint64_t seed,
                        uint32_t timescale) {
  auto count = [](uint64_t n) { return std::to_string(n); };
  std::string s = "{\n";
  s += "  \"seconds\": " + count(seconds) + ",\n";
  s += "  \"seed\": " + count(seed) + ",\n";
  s += "  \"timescale\": " + count(timescale) + ",\n";
  s += "  \"counts\": {\"ACCL\": " + count(sum.accl) + ", \"GYRO\": " + count(sum.gyro) +
       ", \"GRAV\": " + count(sum.grav) + ", \"GPS5\": " + count(sum.gps5) +
       ", \"GPS9\": " + count(sum.gps9) + "},\n";
  // Depends on GPS5 alone: a clip with just GPS9 fixes has null for both points, though its GPS9
  // count is above 0.
  const bool gps = sum.gps5 > 0;
  putPoint(s, "gps5_first", gps ? &sum.firstGps5 : nullptr);
  s += ",\n";
  putPoint(s, "gps5_last", gps ? &sum.lastGps5 : nullptr);
  s += ",\n  \"gps_base_time\": ";
  if (sum.gpsBaseTime) {
    char buf[40];
    s += '"';
    s.append(buf, tw::formatTimeSeconds(buf, *sum.gpsBaseTime));
    s += '"';
  } else {
    s += "null";
  }
  s += ",\n  \"gpsu\": [";
  for (size_t i = 0; i < sum.gpsu.size(); ++i) {
    s += i == 0 ? "\"" : ", \"";
    s += sum.gpsu[i] + "\"";
  }
  s += "]\n}\n";
  return s;
}

// Returns the exit code 2, so that main can report an error and leave in one statement.
int fail(std::string_view message) {
  tw::writeStderr(std::string("clipgen: ") + std::string(message) + "\n");
  return 2;
}

}  // namespace

// Works in a fixed order: read all arguments, check their combinations, obtain the payloads, alter
// them, derive chunk runs and durations, then write the clip, the damaged copies and the summary.
// An error ends the run at once, and outputs finished before it stay on disk.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, summaryPath, damageDir;
  uint32_t variants = 300;
  clipgen::GpmfOptions gen;
  clipgen::Mp4Options mp4;
  uint32_t chunk = 0;
  uint32_t duration = 0;
  bool durationSet = false;
  std::vector<uint32_t> corrupt;  // samples whose payload is cut short
  bool noGps = false;
  std::string rawPath, trackPath;
  std::vector<std::string> drop;
  uint32_t tile = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option by moving the loop's own `i` on, so the loop doesn't see
    // it again as an option. The type of `target` sets the accepted range. False means that the
    // argument is absent or isn't such a number.
    auto value = [&](auto& target) {
      return i + 1 < args.size() && parseNumber(args[++i], target);
    };
    if (a == "--seconds") {
      if (!value(gen.seconds)) return fail("--seconds needs a count\n" + std::string(kUsage));
    } else if (a == "--seed") {
      if (!value(gen.seed)) return fail("--seed needs a number\n" + std::string(kUsage));
    } else if (a == "--chunk") {
      // 0 is refused because it stands for "not given" further down, where `chunk` is also a
      // divisor.
      if (!value(chunk) || chunk == 0) return fail("--chunk needs a count above 0");
    } else if (a == "--timescale") {
      if (!value(mp4.timescale)) return fail("--timescale needs a number");
    } else if (a == "--duration") {
      if (!value(duration)) return fail("--duration needs a number");
      // A separate flag, since --duration 0 is a valid request and differs from leaving the option
      // out.
      durationSet = true;
    } else if (a == "--corrupt") {
      uint32_t k;
      if (!value(k)) return fail("--corrupt needs a sample index");
      corrupt.push_back(k);
    } else if (a == "--damage") {
      if (i + 1 >= args.size()) return fail("--damage needs a folder");
      damageDir = args[++i];
    } else if (a == "--variants") {
      if (!value(variants)) return fail("--variants needs a count");
    } else if (a == "--summary") {
      if (i + 1 >= args.size()) return fail("--summary needs a path");
      summaryPath = args[++i];
    } else if (a == "--gps9") {
      gen.gps9 = true;
    } else if (a == "--no-gps5") {
      gen.gps5 = false;
    } else if (a == "--gps9-fixed") {
      // gps9Fixed just selects the element form, so gps9 must be turned on with it. A --gps9
      // before or after it changes nothing.
      gen.gps9 = gen.gps9Fixed = true;
    } else if (a == "--float-accl") {
      gen.floatAccl = true;
    } else if (a == "--raw") {
      if (i + 1 >= args.size()) return fail("--raw needs a path");
      rawPath = args[++i];
    } else if (a == "--track") {
      if (i + 1 >= args.size()) return fail("--track needs a path");
      trackPath = args[++i];
    } else if (a == "--tile") {
      if (!value(tile) || tile == 0) return fail("--tile needs a count above 0");
    } else if (a == "--drop") {
      if (i + 1 >= args.size() || args[i + 1].size() != 4) return fail("--drop needs a 4-byte key");
      drop.push_back(args[++i]);
    } else if (a == "--no-gps") {
      noGps = true;
    } else if (a == "--no-gpsu") {
      gen.gpsu = false;
    } else if (a == "--no-lock") {
      gen.noLock = true;
    } else if (a == "--lock-lost") {
      uint32_t k;
      if (!value(k)) return fail("--lock-lost needs a sample index");
      gen.lockLost.push_back(k);
    } else if (a == "--gpsu-jitter") {
      gen.gpsuJitter = true;
    } else if (a == "--gps-only") {
      gen.accl = gen.gyro = gen.grav = false;
    } else if (a == "--filler") {
      if (!value(mp4.filler)) return fail("--filler needs a byte count");
    } else if (a == "--cut") {
      if (!value(mp4.cutAt)) return fail("--cut needs a byte offset");
    } else if (a == "--video") {
      mp4.videoTrackFirst = true;
    } else if (a == "--second-meta") {
      mp4.secondMeta = true;
    } else if (a == "--co64") {
      mp4.useCo64 = true;
    } else if (a == "--mdat64") {
      mp4.mdatLargeSize = true;
    } else if (a.starts_with("--") || !out.empty()) {
      // Reached when no known option matched: either an unknown option or a second plain word, as
      // the first plain word became the output path.
      return fail("unexpected argument '" + a + "'\n" + std::string(kUsage));
    } else {
      out = a;
    }
  }
  // A folder for damaged copies can replace the output path, but --summary alone can't.
  if (out.empty() && damageDir.empty()) {
    return fail(std::string("no output path\n") + std::string(kUsage));
  }
  // --no-gps wins over --gps9 whatever their order.
  if (noGps) gen.gps5 = gen.gps9 = false;
  if (!rawPath.empty() && !trackPath.empty()) return fail("--raw and --track: one source only");
  if (rawPath.empty() && trackPath.empty() && (tile != 0 || !drop.empty())) {
    return fail("--tile and --drop need --raw or --track");
  }

  clipgen::GpmfClip clip;
  // The generator runs in the last branch, so with --raw or --track its stream options have no
  // effect. The seed still counts there: it drives the filler and the damaged copies.
  if (!rawPath.empty()) {
    std::ifstream in(rawPath, std::ios::binary);
    if (!in) return fail("cannot read " + rawPath);
    const clipgen::Bytes raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    clip.payloads = clipgen::splitPayloads(raw);
  } else if (!trackPath.empty()) {
    tw::Result<std::unique_ptr<tw::InputFile>> in = tw::InputFile::open(trackPath);
    if (!in.ok()) return fail(in.err().message());
    tw::Result<tw::TrackSource> track = tw::extractGpmfSamples(*in.value());
    if (!track.ok()) return fail(trackPath + ": " + track.err().message());
    const tw::IndexedTrack* indexed = std::get_if<tw::IndexedTrack>(&track.value());
    // The track source is a variant, and the alternative with a sample list is the one that can be
    // copied here; for another one get_if gives null.
    if (indexed == nullptr) return fail(trackPath + ": no complete index");
    // Each sample is copied into a buffer of its own, so the payloads outlive `in`, which is
    // destroyed at the end of this branch.
    for (const tw::Mp4Sample s : indexed->samples)
      clip.payloads.emplace_back(s.Data.begin(), s.Data.end());
  } else {
    clip = clipgen::generateGpmf(gen);
  }
  if (!rawPath.empty() || !trackPath.empty()) {
    // Streams are dropped before tiling, so each source payload is filtered once and its repeats
    // are copies of the result. With several keys, each pass works on what the previous one left.
    for (clipgen::Bytes& p : clip.payloads) {
      for (const std::string& key : drop) p = clipgen::withoutStreams(p, key);
    }
    if (tile != 0 && !clip.payloads.empty()) {
      // A recording's payloads in turn, as a longer recording of the same camera would hold.
      const size_t n = clip.payloads.size();
      // With n = 3 and --tile 5, k = 3 and 4 copy payloads 0 and 1, giving 0 1 2 0 1. Passing an
      // element of the vector to its own push_back is allowed even when the storage moves.
      for (size_t k = n; k < tile; ++k) clip.payloads.push_back(clip.payloads[k % n]);
      // Matters when `tile` is below n: with n = 3 and --tile 2 the loop adds nothing and this
      // keeps the first two.
      clip.payloads.resize(tile);
    }
    // The real payload count replaces any --seconds value, because the chunk runs and the summary
    // below are computed from it.
    gen.seconds = uint32_t(clip.payloads.size());
  }
  // A payload cut to 3 bytes ends inside its first key: the decoder's short end.
  for (uint32_t k : corrupt) {
    // Indices refer to the samples after tiling, so one repeat can be cut while its twins stay
    // whole. An index past the end is ignored. The summary isn't adjusted and still counts the
    // payload as generated.
    if (k < clip.payloads.size()) clip.payloads[k].resize(3);
  }
  if (chunk != 0 && !clip.payloads.empty()) {
    // Ten samples with --chunk 4 give full = 2 and rest = 2, so the runs are {1, 4} and {3, 2}:
    // chunks 1 and 2 hold four samples and chunk 3 holds two. Chunk numbers start at 1. With three
    // samples full is 0 and the single run is {1, 3}.
    const uint32_t full = gen.seconds / chunk, rest = gen.seconds % chunk;
    if (full > 0) mp4.stscRuns.push_back({1, chunk});
    if (rest > 0) mp4.stscRuns.push_back({full + 1, rest});
  }
  // Durations are in timescale units, so the default of one whole timescale makes every sample
  // last one second.
  const std::vector<uint32_t> durations(clip.payloads.size(),
                                        durationSet ? duration : mp4.timescale);
  mp4.fillerSeed = gen.seed;
  auto write = [](const std::string& path, const clipgen::Bytes& b) {
    return tw::writeWholeFile(path, {reinterpret_cast<const char*>(b.data()), b.size()});
  };
  if (!out.empty()) {
    // Written as it is made: with filler a clip may be larger than memory.
    tw::Result<std::unique_ptr<tw::OutputFile>> file = tw::OutputFile::create(out);
    if (!file.ok()) return fail(file.err().message());
    tw::Error err;
    clipgen::writeMp4(clip.payloads, durations, mp4, [&](std::span<const uint8_t> b) {
      // The sink can't stop writeMp4, so after the first failed write the later pieces are ignored
      // and that first error is the one reported.
      if (!err) err = file.value()->write({reinterpret_cast<const char*>(b.data()), b.size()});
    });
    // Commits after the last piece, and not at all if a write failed.
    if (!err) err = file.value()->commit();
    if (err) return fail(err.message());
  }
  if (!damageDir.empty()) {
    // The damaged copies start from a complete image in memory, unlike the streamed clip above. It
    // is built with the same options, so --cut shortens it as well.
    const clipgen::Bytes file = clipgen::buildMp4(clip.payloads, durations, mp4);
    std::error_code ec;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(damageDir, ec);
    if (ec) return fail(damageDir + ": " + ec.message());
    tw::Error err;
    clipgen::damageClip(file, clip.payloads, gen.seed, variants,
                        [&](const clipgen::DamagedClip& d) {
                          // After one copy fails to be written, the remaining ones are skipped.
                          if (!err) err = write(damageDir + "/" + d.name + ".mp4", d.bytes);
                        });
    if (err) return fail(err.message());
  }
  if (!summaryPath.empty()) {
    // Comes last, so the summary is written only when the clip and the copies asked for were
    // written without an error.
    if (tw::Error err = tw::writeWholeFile(
            summaryPath, summaryJson(clip.summary, gen.seconds, gen.seed, mp4.timescale))) {
      return fail(err.message());
    }
  }
  return 0;
}
