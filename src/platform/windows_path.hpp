// The full form of a Windows path, made without the Win32 rules that change names, so that a
// name ending in dots or blanks is opened under that very name. Free of Windows headers, so it
// is tested on every system.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tw {

// The "\\?\" form of `path`: "\\?\C:\…" on a drive, "\\?\UNC\server\share\…" on a network
// share. A relative path is joined to `currentFolder`, a root-relative one ("\x") to that
// folder's drive or share, a drive-relative one ("D:x") to `driveFolder(u'D')` (the current
// folder there) unless D is the drive of `currentFolder`. "/" becomes "\", empty and "."
// components go, and ".." takes away the component before it, never the drive or share;
// every other component stays as it is, trailing dots and blanks included. A path already in
// the "\\?\" form comes back unchanged, a device path ("\\.\", "//./", "//?/") with "\" for
// every "/", and any other path unchanged while the current folder is not a full path.
std::u16string extendedPath(std::u16string_view path, std::u16string_view currentFolder,
                            const std::function<std::u16string(char16_t drive)>& driveFolder);

}  // namespace tw
