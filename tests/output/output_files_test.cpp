/*
 * Checks that the JSON and GPX output paths come from the input path by swapping its last
 * extension, or by appending one where there is none.
 */
#include "output/output_files.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Only a dot after the last '/' or '\' starts an extension: "D:\clips.old\GX010042" keeps its
// folder whole, and ".mp4" as a full name becomes ".json".
TEST(DeriveOutputPaths, BackwardScanTable) {
  struct Case {
    const char* input;
    const char* json;
    const char* gpx;
  } cases[] = {
      {"D:\\clips\\GX010042.MP4", "D:\\clips\\GX010042.json", "D:\\clips\\GX010042.gpx"},
      {"D:\\clips\\run.final.mp4", "D:\\clips\\run.final.json", "D:\\clips\\run.final.gpx"},
      {"D:\\clips.old\\GX010042", "D:\\clips.old\\GX010042.json", "D:\\clips.old\\GX010042.gpx"},
      {"D:/clips/GX010042.mp4", "D:/clips/GX010042.json", "D:/clips/GX010042.gpx"},
      {"D:\\clips\\GX010042.", "D:\\clips\\GX010042.json", "D:\\clips\\GX010042.gpx"},
      {"D:/clips/.mp4", "D:/clips/.json", "D:/clips/.gpx"},
      {"clip.mp4", "clip.json", "clip.gpx"},
      {"/tmp/a.b/clip", "/tmp/a.b/clip.json", "/tmp/a.b/clip.gpx"},
      {"我的 视频 (1).mp4", "我的 视频 (1).json", "我的 视频 (1).gpx"},
      {"", ".json", ".gpx"},
  };
  for (const Case& c : cases) {
    OutputPaths p = deriveOutputPaths(c.input);
    // The streamed input tells which row failed, since the loop goes on after a mismatch.
    EXPECT_EQ(p.json, c.json) << c.input;
    EXPECT_EQ(p.gpx, c.gpx) << c.input;
  }
}

}  // namespace
}  // namespace tw
