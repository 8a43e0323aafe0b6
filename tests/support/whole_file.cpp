/*
 * Creates the output, writes all bytes and commits; a failed create or write returns before the
 * commit.
 */
#include "support/whole_file.hpp"

#include <memory>

#include "platform/file.hpp"

namespace tw {

Error writeWholeFile(const std::string& path, std::string_view data) {
  Result<std::unique_ptr<OutputFile>> out = OutputFile::create(path);
  if (!out.ok()) return out.err();
  if (Error e = out.value()->write(data)) return e;
  return out.value()->commit();
}

}  // namespace tw
