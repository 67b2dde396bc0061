// The query rate's limit: a plain client of awgterm's shape and nothing
// more. It reads its commands from standard input in blocks, sends an
// "s TEXT" line's text with a line feed, answers "l" with one line from the
// instrument (each receive waiting at most 2 seconds, the line written and
// flushed at once) and ends at "q". Usage: awgbench-client ADDRESS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int connectTo(const char* address)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(4000);
    if (s < 0 || ::inet_pton(AF_INET, address, &remote.sin_addr) != 1 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        return -1;
    return s;
}

char received[8192];
std::size_t receivedLength = 0;

// One line from the instrument, its line feed included, written out.
bool receiveLine(int s)
{
    for (;;) {
        void* end = std::memchr(received, '\n', receivedLength);
        if (end != nullptr) {
            const std::size_t n = static_cast<std::size_t>(static_cast<char*>(end) - received) + 1;
            (void)std::fwrite(received, 1, n, stdout);
            (void)std::fflush(stdout);
            std::memmove(received, received + n, receivedLength - n);
            receivedLength -= n;
            return true;
        }
        pollfd readable{s, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) return false;
        const ssize_t got = ::recv(s, received + receivedLength, sizeof received - receivedLength, 0);
        if (got <= 0) return false;
        receivedLength += static_cast<std::size_t>(got);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const int s = connectTo(argv[1]);
    if (s < 0) return 1;
    static char input[4096];
    static char line[4096];
    std::size_t lineLength = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, input, sizeof input);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (input[i] != '\n') {
                if (lineLength < sizeof line - 1) line[lineLength++] = input[i];
                continue;
            }
            if (lineLength > 2 && line[0] == 's') {
                line[lineLength] = '\n';
                const std::size_t n = lineLength - 1;
                if (::send(s, line + 2, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return 1;
            } else if (lineLength == 1 && line[0] == 'l') {
                if (!receiveLine(s)) return 1;
            } else if (lineLength == 1 && line[0] == 'q') {
                (void)::close(s);
                return 0;
            }
            lineLength = 0;
        }
    }
    (void)::close(s);
    return 0;
}
