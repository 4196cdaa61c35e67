// The lines of the shell and of run files: read with a limit on their
// length, and in the shell on a terminal with line editing, history and
// completion where slu was built with libedit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "session.h"

namespace slutool {

// The longest line, without its end, that the shell and run files take: a
// longer one is an error of its own (exit status 1) that stops them, and no
// more of it is read than this and a byte.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// What reading a line came to.
enum class LineRead { kLine, kEnd, kTooLong, kError };

// The next line of in, without its end, into *line. Reads no more than
// kMaxLineBytes and one byte: a longer line (slu run /dev/zero) is kTooLong
// rather than a line that fills the memory. On kError, *error is the errno.
LineRead ReadLine(std::FILE* in, std::string* line, int* error);

// Whether this slu was built with libedit's line editing.
bool LineEditing();

// What the shell offers to complete the word being typed, given the words
// before it: commands, the banks of a slot's card and the command's actions,
// states (command_set.cpp).
std::vector<std::string> Completions(Session& session, const std::vector<std::string>& words);

// The shell's input: on a terminal a prompt, and with libedit line editing,
// history (the lines of this shell) and completion of commands and bank
// names with Tab; otherwise plain lines.
class ShellInput {
public:
    explicit ShellInput(Session& session);
    ~ShellInput();
    ShellInput(const ShellInput&) = delete;
    ShellInput& operator=(const ShellInput&) = delete;

    LineRead Next(std::string* line, int* error);

private:
    Session& m_session;
    bool m_terminal = false;
    bool m_editing = false;
};

}  // namespace slutool
