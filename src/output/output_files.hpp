// The two files a run writes next to the video, and their writing in turn.
#pragma once

#include <string>

#include "gpmf/record_source.hpp"
#include "platform/error.hpp"

namespace tw {

struct OutputPaths {
  std::string json;
  std::string gpx;
};

// The input path less its extension (found by a backward scan that stops at "/" or "\"),
// followed by ".json" and ".gpx".
OutputPaths deriveOutputPaths(const std::string& inputPath);

// Writes the JSON file, then the GPX file. A failure comes back with the context the user
// reads ("写入 JSON 文件失败: …"); after a failed JSON file no GPX file is written.
Error writeOutputFiles(const OutputPaths& paths, const RecordSource& records);

}  // namespace tw
