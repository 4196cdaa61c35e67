/*
 * Reads the shell's and run files' input a line at a time, with a cap on length. ShellInput::Next
 * takes the libedit path when standard input is a terminal and libedit is built in; otherwise it
 * prompts if on a terminal and falls back to ReadLine. Completion runs inside readline through
 * plain callbacks, which reach the session and the offered words through file-level globals that
 * the ShellInput constructor and destructor set and clear.
 */
#include "line_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#if defined(SLU_HAVE_LIBEDIT)
#include <editline/readline.h>
#endif

namespace slutool {
namespace {

bool StandardInputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

const char kPrompt[] = "slu> ";

#if defined(SLU_HAVE_LIBEDIT)
// libedit calls back through plain functions: the shell being edited and
// the words its completion offers.
Session* g_session = nullptr;
std::vector<std::string> g_offered;
size_t g_next = 0;

// Called repeatedly for one completion: state 0 restarts the scan, later calls go on from g_next,
// and null ends the matches. An empty text matches every offered word.
char* NextOffered(const char* text, int state) {
    if (state == 0) g_next = 0;
    const size_t length = std::strlen(text);
    while (g_next < g_offered.size()) {
        const std::string& word = g_offered[g_next++];
        if (word.compare(0, length, text) != 0) continue;
        // libedit frees what it is given.
        char* copy = static_cast<char*>(std::malloc(word.size() + 1));
        if (copy != nullptr) std::memcpy(copy, word.c_str(), word.size() + 1);
        return copy;
    }
    return nullptr;
}

char** Complete(const char* text, int start, int /*end*/) {
    // Never the file names that readline would offer otherwise.
    rl_attempted_completion_over = 1;
    std::vector<std::string> words;
    // Only the text before the word being typed is split: for "load 1 se", start is 7 and words
    // becomes "load", "1".
    const std::string before(rl_line_buffer, static_cast<size_t>(start > 0 ? start : 0));
    for (size_t at = 0; at < before.size();) {
        size_t first = before.find_first_not_of(" \t", at);
        if (first == std::string::npos) break;
        size_t last = before.find_first_of(" \t", first);
        words.push_back(before.substr(first, last == std::string::npos ? std::string::npos : last - first));
        at = last == std::string::npos ? before.size() : last;
    }
    g_offered = g_session != nullptr ? Completions(*g_session, words) : std::vector<std::string>();
    return rl_completion_matches(text, NextOffered);
}
#endif

}  // namespace

LineRead ReadLine(std::FILE* in, std::string* line, int* error) {
    line->clear();
    for (;;) {
        // Cleared so that a code left by an earlier call is not reported as this read's error.
        errno = 0;
        int c = std::getc(in);
        if (c == EOF) {
            if (std::ferror(in)) {
                *error = errno;
                return LineRead::kError;
            }
            // A last line without a newline still counts as a line; the next call then finds the
            // end.
            return line->empty() ? LineRead::kEnd : LineRead::kLine;
        }
        if (c == '\n') return LineRead::kLine;
        // Tested after the newline, so a line of exactly 65536 bytes passes. The byte beyond is
        // consumed and the rest stays unread, so reading on would start mid-line.
        if (line->size() == kMaxLineBytes) return LineRead::kTooLong;
        line->push_back(static_cast<char>(c));
    }
}

bool LineEditing() {
#if defined(SLU_HAVE_LIBEDIT)
    return true;
#else
    return false;
#endif
}

ShellInput::ShellInput(Session& session) : m_session(session), m_terminal(StandardInputIsTerminal()) {
#if defined(SLU_HAVE_LIBEDIT)
    m_editing = m_terminal;
    if (m_editing) {
        g_session = &m_session;
        rl_readline_name = "slu";
        rl_attempted_completion_function = Complete;
        using_history();
    }
#endif
}

ShellInput::~ShellInput() {
#if defined(SLU_HAVE_LIBEDIT)
    if (m_editing) {
        clear_history();
        g_session = nullptr;
        g_offered.clear();
    }
#endif
}

LineRead ShellInput::Next(std::string* line, int* error) {
#if defined(SLU_HAVE_LIBEDIT)
    if (m_editing) {
        m_session.out() << std::flush;
        char* typed = readline(kPrompt);
        if (typed == nullptr) return LineRead::kEnd;
        const size_t length = std::strlen(typed);
        // Here the limit is applied only once readline has the whole line in memory.
        if (length > kMaxLineBytes) {
            std::free(typed);
            return LineRead::kTooLong;
        }
        line->assign(typed, length);
        std::free(typed);
        if (line->find_first_not_of(" \t") != std::string::npos) add_history(line->c_str());
        return LineRead::kLine;
    }
#endif
    if (m_terminal) m_session.out() << kPrompt << std::flush;
    return ReadLine(stdin, line, error);
}

}  // namespace slutool
