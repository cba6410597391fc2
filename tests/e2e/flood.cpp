// A hostile peer for the end-to-end tier, too fast for Python: sends datagrams to one
// station of the test LAN as fast as the socket takes them.
//   quorvel-flood flood ADDRESS PORT COUNT   counts from 20,000 names, junk, and message
//                                            lines of every length up to the largest
//   quorvel-flood fill ADDRESS PORT COUNT PER_SECOND   counts of 0 for fill00000.. paced
//   quorvel-flood send ADDRESS PORT HEX      one datagram
// Prints one line: "sent N bytes B failed F seconds S". The test gives it only addresses
// of the namespaces it created.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

constexpr int kNames = 20000;
constexpr int kLongestLine = 65507 - 4;

struct Sender
{
    int fd = -1;
    sockaddr_in to{};
    long sent = 0;
    long failed = 0;
    long long bytes = 0;

    void send(const std::string& data)
    {
        if (sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(data.size())) {
            ++sent;
            bytes += static_cast<long long>(data.size());
        } else {
            ++failed;
        }
    }
};

// Datagram i of the flood: six in ten are well-formed counts, two junk, two message lines.
// The message lines run through every length from 0 to the largest once, then stay short.
std::string floodDatagram(long i, std::mt19937& random, long& lineIndex)
{
    const long kind = i % 10;
    if (kind < 6) {
        char text[64];
        std::snprintf(text, sizeof text, "[HE]flood%05ld:0", (i / 10 * 6 + kind) % kNames);
        return text;
    }
    if (kind < 8) {
        // Junk: bytes that start with no tag, or counts no station sends.
        static const char* const malformed[] = {"[HE]junk", "[HE]junk:21", "[HE]junk:-1",
                                                "[he]x:1",  " [US]",       "[H"};
        if (kind == 6)
            return malformed[(i / 10) % 6];
        std::string junk(random() % 64, '\0');
        for (char& c : junk)
            c = static_cast<char>(random() % 256);
        if (!junk.empty() && junk[0] == '[')
            junk[0] = 'x'; // never a tag: no poll or trivia from the flood
        return junk;
    }
    const long length = lineIndex <= kLongestLine ? lineIndex : lineIndex % 200;
    ++lineIndex;
    return "[MS]" + std::string(static_cast<size_t>(length), 'a' + static_cast<char>(length % 26));
}

std::string fromHex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<char>(std::strtol(std::string(hex + i, 2).c_str(), nullptr, 16)));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s flood|fill|send ADDRESS PORT ...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    Sender sender;
    sender.fd = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 4 << 20;
    setsockopt(sender.fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sender.to.sin_family = AF_INET;
    sender.to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
    if (inet_pton(AF_INET, argv[2], &sender.to.sin_addr) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", argv[2]);
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    if (mode == "flood") {
        std::mt19937 random(20261220);
        long lineIndex = 0;
        const long count = std::atol(argv[4]);
        for (long i = 0; i < count; ++i)
            sender.send(floodDatagram(i, random, lineIndex));
    } else if (mode == "fill" && argc >= 6) {
        const long count = std::atol(argv[4]);
        const long perSecond = std::max(1L, std::atol(argv[5]));
        for (long i = 0; i < count; ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "[HE]fill%05ld:0", i);
            sender.send(text);
            const auto due = started + std::chrono::microseconds((i + 1) * 1000000 / perSecond);
            std::this_thread::sleep_until(due);
        }
    } else if (mode == "send") {
        sender.send(fromHex(argv[4]));
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("sent %ld bytes %lld failed %ld seconds %.3f\n", sender.sent, sender.bytes,
                sender.failed, seconds);
    close(sender.fd);
    return 0;
}
