#include "platform/windows_path.hpp"

#include <vector>

namespace tw {
namespace {

bool isSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool isDriveLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

char16_t upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

// "X:" at the start.
bool hasDrive(std::u16string_view p) {
  return p.size() >= 2 && isDriveLetter(p[0]) && p[1] == u':';
}

// A full path: its root in the "\\?\" form ("\\?\C:", "\\?\UNC\server\share") and the
// components below it.
struct FullPath {
  std::u16string root;
  std::vector<std::u16string> parts;
  char16_t drive = 0;  // the root's drive letter, if it has one

  void add(std::u16string_view rest) {
    while (!rest.empty()) {
      size_t end = 0;
      while (end < rest.size() && !isSeparator(rest[end])) ++end;
      const std::u16string_view part = rest.substr(0, end);
      rest.remove_prefix(end == rest.size() ? end : end + 1);
      if (part.empty() || part == u".") continue;
      if (part == u"..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.emplace_back(part);
    }
  }

  std::u16string text() const {
    std::u16string out = root;
    for (const std::u16string& part : parts) {
      out += u'\\';
      out += part;
    }
    if (parts.empty()) out += u'\\';
    return out;
  }
};

// The first `n` components of `p` (separators between them kept) and where the rest starts.
size_t components(std::u16string_view p, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    while (at < p.size() && !isSeparator(p[at])) ++at;
    if (i + 1 < n && at < p.size()) ++at;
  }
  return at;
}

// `p` as a full path: "C:\…", "\\server\share\…", "\\?\C:\…", "\\?\UNC\server\share\…" or
// another "\\?\" root; false for any other form.
bool parseFull(std::u16string_view p, FullPath& out) {
  out = FullPath();
  if (p.starts_with(u"\\\\?\\")) {
    std::u16string_view inner = p.substr(4);
    const bool unc = inner.size() >= 4 && upper(inner[0]) == u'U' && upper(inner[1]) == u'N' &&
                     upper(inner[2]) == u'C' && isSeparator(inner[3]);
    const size_t rootEnd = components(inner, unc ? 3 : 1);
    out.root = std::u16string(u"\\\\?\\") + std::u16string(inner.substr(0, rootEnd));
    if (hasDrive(inner) && rootEnd == 2) out.drive = upper(inner[0]);
    out.add(inner.substr(rootEnd));
    return true;
  }
  if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
    std::u16string_view inner = p.substr(2);
    const size_t serverEnd = components(inner, 1);
    const size_t shareEnd = components(inner, 2);
    out.root = u"\\\\?\\UNC\\";
    out.root += inner.substr(0, serverEnd);
    if (shareEnd > serverEnd) {
      out.root += u'\\';
      out.root += inner.substr(serverEnd + 1, shareEnd - serverEnd - 1);
    }
    out.add(inner.substr(shareEnd));
    return true;
  }
  if (hasDrive(p) && p.size() >= 3 && isSeparator(p[2])) {
    out.root = u"\\\\?\\";
    out.root += p.substr(0, 2);
    out.drive = upper(p[0]);
    out.add(p.substr(3));
    return true;
  }
  return false;
}

}  // namespace

std::u16string extendedPath(std::u16string_view path, std::u16string_view currentFolder,
                            const std::function<std::u16string(char16_t drive)>& driveFolder) {
  // "\\?\" paths go to the system as they are. The other device forms ("\\.\", and "//?/" or
  // "//./" written with "/") get "\" for "/", as Win32 gives them; the rest is the device's.
  if (path.starts_with(u"\\\\?\\")) return std::u16string(path);
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
      (path[2] == u'.' || path[2] == u'?') && isSeparator(path[3])) {
    std::u16string device(path);
    for (char16_t& c : device) c = c == u'/' ? u'\\' : c;
    return device;
  }
  FullPath full;
  if (parseFull(path, full)) return full.text();

  FullPath current;
  if (!parseFull(currentFolder, current)) return std::u16string(path);
  if (hasDrive(path)) {
    // "D:x": relative to the current folder of drive D, which is this one's on this drive.
    const char16_t drive = upper(path[0]);
    if (drive != current.drive) {
      const std::u16string there = driveFolder(path[0]);
      if (!parseFull(there, current) || current.drive != drive) {
        // Without a current folder there, the drive's root.
        current = FullPath();
        current.root = u"\\\\?\\";
        current.root += path.substr(0, 2);
        current.drive = drive;
      }
    }
    current.add(path.substr(2));
    return current.text();
  }
  // "\x": from the root of the current folder's drive or share.
  if (!path.empty() && isSeparator(path[0])) current.parts.clear();
  current.add(path);
  return current.text();
}

}  // namespace tw
