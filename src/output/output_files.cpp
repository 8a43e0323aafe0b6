/*
 * Derives both output paths from the input path and writes the files one after the other, stopping
 * at the first error.
 */
#include "output/output_files.hpp"

#include "output/gpx_writer.hpp"
#include "output/json_writer.hpp"

namespace tw {

OutputPaths deriveOutputPaths(const std::string& inputPath) {
  // Stays the full length when the last path component has no dot: "a.b/clip" gives
  // "a.b/clip.json".
  size_t cut = inputPath.size();
  for (size_t i = inputPath.size(); i-- > 0;) {
    char c = inputPath[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      cut = i;
      break;
    }
  }
  std::string base = inputPath.substr(0, cut);
  return {base + ".json", base + ".gpx"};
}

Error writeOutputFiles(const OutputPaths& paths, const RecordSource& records) {
  if (Error err = writeJsonFile(paths.json, records)) {
    return Error::wrap("写入 JSON 文件失败: ", err);
  }
  if (Error err = writeGpxFile(paths.gpx, records)) return Error::wrap("写入 GPX 文件失败: ", err);
  return Error();
}

}  // namespace tw
