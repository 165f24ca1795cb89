/*
 * Reads a passphrase into a SecretBuffer, either from a descriptor the caller names or from the
 * controlling terminal with echo off. Both ways end in read_line, which sets the buffer's size.
 * For the terminal, ask wraps that call: it saves the settings, installs signal handlers, turns
 * echo off and then undoes it all in reverse. The saved settings live in globals because a signal
 * handler can't be passed them, so only one prompt may be active at a time.
 */
#include "sign/passphrase.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file_io.h"

namespace pkgindex::sign {

namespace {

// Reads one line into `out`, byte by byte so that nothing after the line
// is taken from a descriptor that others may go on reading.
std::expected<void, Error> read_line(int fd, SecretBuffer& out) {
    std::size_t n = 0;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        // End of input closes the line just as a newline does, so a last line without one is
        // accepted, and an empty line gives size 0.
        if (got == 0 || byte == '\n') break;
        if (n == out.capacity()) {
            return std::unexpected(Error{"the passphrase is longer than " + std::to_string(kMaxPassphraseBytes) +
                                         " bytes"});
        }
        out.data()[n++] = byte;
    }
    // Drops the carriage return of a CRLF line, so "abc\r\n" gives the same three bytes as
    // "abc\n".
    if (n > 0 && out.data()[n - 1] == '\r') out.data()[--n] = 0;
    out.set_size(n);
    return {};
}

// The terminal's settings while echo is off, put back by the signal
// handler when the user interrupts at the prompt.
int g_tty = -1;
termios g_saved{};

// After restoring echo it raises the signal again under the default action, so the process still
// dies of that signal and its parent sees so. The signal is blocked while the handler runs, so it
// takes effect on return.
extern "C" void restore_terminal(int signal_number) {
    ::tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

std::expected<SecretBuffer, Error> ask(int tty, std::string_view prompt) {
    auto buffer = SecretBuffer::allocate(kMaxPassphraseBytes);
    if (!buffer) return buffer;
    if (auto shown = write_all(tty, prompt); !shown) return std::unexpected(shown.error());
    termios quiet{};
    // g_saved and g_tty must both be filled before the handlers are installed, since a signal may
    // arrive right after.
    if (::tcgetattr(tty, &g_saved) != 0) return std::unexpected(os_error(errno));
    quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off the user's Enter would not show either; ECHONL still echoes it, so later
    // output starts on a new line.
    quiet.c_lflag |= ECHONL;
    g_tty = tty;
    struct sigaction action{};
    action.sa_handler = restore_terminal;
    struct sigaction old_int{}, old_term{}, old_hup{};
    ::sigaction(SIGINT, &action, &old_int);
    ::sigaction(SIGTERM, &action, &old_term);
    ::sigaction(SIGHUP, &action, &old_hup);
    std::expected<void, Error> line;
    // TCSAFLUSH also throws away input typed before echo went off. A failure is kept in line, not
    // returned, so that the old signal actions are put back first.
    if (::tcsetattr(tty, TCSAFLUSH, &quiet) != 0) {
        line = std::unexpected(os_error(errno));
    } else {
        line = read_line(tty, *buffer);
        ::tcsetattr(tty, TCSAFLUSH, &g_saved);
    }
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    if (!line) return std::unexpected(line.error());
    return buffer;
}

}  // namespace

std::expected<SecretBuffer, Error> read_passphrase_from_fd(int fd) {
    auto buffer = SecretBuffer::allocate(kMaxPassphraseBytes);
    if (!buffer) return buffer;
    if (auto line = read_line(fd, *buffer); !line) return std::unexpected(line.error());
    return buffer;
}

// Opening /dev/tty reaches the user even when standard input is redirected.
std::expected<SecretBuffer, Error> read_passphrase_from_terminal(std::string_view prompt, bool confirm) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(Error{"no terminal to ask for the passphrase on; give it with --passphrase-fd N"});
    }
    const FileHandle tty(fd);
    auto first = ask(tty.get(), prompt);
    if (!first || !confirm) return first;
    auto second = ask(tty.get(), "Passphrase again: ");
    if (!second) return second;
    // Sizes are compared first because sodium_memcmp reads the same count from both: over three
    // bytes, "abc" and "abcd" would match.
    if (first->size() != second->size() ||
        ::sodium_memcmp(first->data(), second->data(), first->size()) != 0) {
        return std::unexpected(Error{"the two passphrases differ"});
    }
    return first;
}

}  // namespace pkgindex::sign
