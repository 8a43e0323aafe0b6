// Console: messages on standard output and standard error, and the wait for Enter.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Each call is one unbuffered write of UTF-8 text (shown as Unicode on a Windows console).
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);
// Whether standard output is a console (a terminal), where a line may be rewritten in place.
bool stdoutIsConsole();
// The platform's write of one message to standard output (1) or standard error (2).
void writeToStream(int stream, std::string_view text);

// Makes a write to a closed pipe, or past the file size limit, fail as a write instead of
// ending the process (POSIX signals SIGPIPE and SIGXFSZ), so that a console that went away does
// not stop the conversion and a size limit reads as a failed write. Called once at the start.
void failedWritesAreErrors();

// Waits for one line on standard input: white space is skipped, and a line feed, any other
// character, the end of input or a read failure ends the wait.
void waitForEnter();

// The wait itself over a source of bytes; nextByte returns -1 at the end or on failure.
// Bytes are decoded as UTF-8; a malformed sequence counts as an ordinary character.
void waitForLine(const std::function<int()>& nextByte);

// True for the characters of the Unicode White_Space property.
bool isUnicodeWhiteSpace(char32_t c);

// The command-line words as UTF-8 text.
#ifdef _WIN32
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> utf8Arguments(int argc, char** argv);
#endif

}  // namespace tw
