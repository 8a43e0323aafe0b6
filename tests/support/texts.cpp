/*
 * Joins the parts of a text into one string: each part is formatted in index order, through one
 * formatter and one shared buffer. The JSON and GPX builders only choose the text to join.
 */
#include "support/texts.hpp"

#include <memory>

#include "output/gpx_writer.hpp"
#include "platform/large_memory.hpp"

namespace tw {

std::string wholeText(const PartedText& text) {
  std::string out;
  const PartPlan plan = text.plan();
  const std::unique_ptr<PartFormatter> f = text.formatter();
  const std::unique_ptr<LargeBuffer> buffer = partBuffer(plan);
  for (size_t k = 0; k < plan.parts; ++k) {
    // The next part overwrites the buffer.
    out.append(buffer->data(), formatPart(*f, k, buffer->data(), plan));
  }
  return out;
}

std::string buildJsonText(const RecordSource& records, size_t straightFrom) {
  return wholeText(*jsonText(records, straightFrom));
}

std::string buildGpxText(const RecordSource& records) {
  const std::unique_ptr<PartedText> text = gpxText(records);
  return text ? wholeText(*text) : std::string();
}

}  // namespace tw
