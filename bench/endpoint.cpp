// The benchmark's instrument: as fast as loopback allows, so that awgterm is
// what gets measured. It serves one connection in one mode and prints its
// timing as "key=value" words on one line.
//   upload N      reads an upload message of N data bytes; times its first to last byte
//   sink N        reads N raw bytes; times its first to last byte
//   download F    answers one "mmem:data?" query with file F as a block, then waits for
//                 "done\n"; times the query's arrival to the arrival of "done"
//   source F      sends file F raw and closes
//   idn           answers every "*idn?\n" with one line until the peer closes
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

char buffer[1 << 20];

int fail(const char* what)
{
    std::fprintf(stderr, "endpoint: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool sendAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool sendFile(int fd, const char* path, long long* size)
{
    const int file = ::open(path, O_RDONLY);
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) return false;
    *size = st.st_size;
    off_t offset = 0;
    while (offset < st.st_size) {
        const ssize_t n = ::sendfile(fd, file, &offset, static_cast<size_t>(st.st_size - offset));
        if (n <= 0) return false;
    }
    ::close(file);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: endpoint ADDRESS MODE [ARG]\n");
        return 2;
    }
    const std::string mode = argv[2];
    const char* arg = argc > 3 ? argv[3] : "";
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4000);
    ::inet_pton(AF_INET, argv[1], &address.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0)
        return fail("listen");
    std::printf("ready\n");
    std::fflush(stdout);
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return fail("accept");
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (mode == "upload" || mode == "sink") {
        long long want = std::atoll(arg);
        long long got = 0;
        double first = 0;
        bool inHeader = mode == "upload";
        std::string header;
        while (got < want + (mode == "upload" ? 1 : 0)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (first == 0) first = now();
            ssize_t at = 0;
            while (inHeader && at < n) {
                header += buffer[at++];
                const size_t hash = header.find('#');
                if (hash != std::string::npos && header.size() >= hash + 2 &&
                    header.size() == hash + 2 + static_cast<size_t>(header[hash + 1] - '0'))
                    inHeader = false;
            }
            got += n - at;
        }
        const double last = now();
        std::printf("bytes=%lld seconds=%.6f\n", got, last - first);
    } else if (mode == "download") {
        std::string query;
        while (query.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return fail("query");
            query.append(buffer, static_cast<size_t>(n));
        }
        const double first = now();
        struct stat st {};
        if (::stat(arg, &st) != 0) return fail(arg);
        char header[32];
        const std::string length = std::to_string(st.st_size);
        std::snprintf(header, sizeof header, "#%zu%s", length.size(), length.c_str());
        long long size = 0;
        if (!sendAll(fd, header, std::strlen(header)) || !sendFile(fd, arg, &size) || !sendAll(fd, "\n", 1))
            return fail("send");
        std::string rest;
        while (rest.find("done\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            rest.append(buffer, static_cast<size_t>(n));
        }
        const double last = now();
        std::printf("bytes=%lld seconds=%.6f\n", size, last - first);
    } else if (mode == "source") {
        long long size = 0;
        if (!sendFile(fd, arg, &size)) return fail("send");
    } else if (mode == "idn") {
        static const char answer[] = "awgterm bench,endpoint,0,1\n";
        long long queries = 0;
        std::string pending;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t at = 0;
            std::string out;
            for (size_t lf; (lf = pending.find('\n', at)) != std::string::npos; at = lf + 1) {
                out += answer;
                ++queries;
            }
            pending.erase(0, at);
            if (!out.empty() && !sendAll(fd, out.data(), out.size())) break;
        }
        std::printf("queries=%lld\n", queries);
    }
    ::close(fd);
    return 0;
}
