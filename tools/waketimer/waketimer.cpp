// Where the time between a wake-up and a poll's answer goes, in a running station or in
// the benchmark's bare echo: preloaded (LD_PRELOAD), it times every poll/ppoll return, the
// read that brings a lone poll datagram, and the sendto of the count answer that follows.
// Every 500 answers it appends the medians to the file named by WAKETIMER_OUT (standard
// error when unset):
//
//   pid 1234 answers 1500: wake-up -> read 5.33 us, read 2.42 us, read -> sendto 2.28 us,
//   sendto 23.55 us
//
// "wake-up -> read" is the event loop's share, "read -> sendto" the program's own. The
// clock is the vDSO's, some tens of nanoseconds a reading. HACKING.md says how to run it.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

enum
{
    kKept = 20000,
    kReportEvery = 500
};

// Per thread: the main thread's loop must not see the X reader thread's wake-ups.
__thread long long t_woke, t_readStart, t_readEnd;
__thread int t_pollRead; // the last read brought a lone poll

// The answers timed so far (the first kKept), filled by the main thread only.
long long s_toRead[kKept], s_read[kKept], s_toSend[kKept], s_send[kKept];
int s_answers;

long long now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The C library's own function of that name.
template <typename Function> Function* real(Function*& cached, const char* name)
{
    if (!cached)
        cached = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
    return cached;
}

int byValue(const void* a, const void* b)
{
    const long long x = *static_cast<const long long*>(a), y = *static_cast<const long long*>(b);
    return x < y ? -1 : x > y;
}

double medianUs(const long long* values, int count)
{
    static long long sorted[kKept];
    memcpy(sorted, values, sizeof(long long) * size_t(count));
    qsort(sorted, size_t(count), sizeof *sorted, byValue);
    return double(sorted[count / 2]) / 1e3;
}

void report()
{
    const int count = s_answers < kKept ? s_answers : kKept;
    if (count == 0)
        return;
    const char* path = getenv("WAKETIMER_OUT");
    FILE* out = path ? fopen(path, "a") : stderr;
    if (!out)
        return;
    fprintf(out,
            "pid %d answers %d: wake-up -> read %.2f us, read %.2f us, read -> sendto %.2f us, "
            "sendto %.2f us\n",
            int(getpid()), s_answers, medianUs(s_toRead, count), medianUs(s_read, count),
            medianUs(s_toSend, count), medianUs(s_send, count));
    if (path)
        fclose(out);
}

__attribute__((destructor)) void atExit()
{
    report();
}

void readDone(long long start, const void* data, long length)
{
    t_pollRead = length == 4 && memcmp(data, "[US]", 4) == 0;
    if (t_pollRead) {
        t_readStart = start;
        t_readEnd = now();
    }
}

} // namespace

extern "C" {

int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    static int (*call)(struct pollfd*, nfds_t, int) = nullptr;
    real(call, "poll");
    const int result = call(fds, count, timeout);
    t_woke = now();
    return result;
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask)
{
    static int (*call)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*) = nullptr;
    real(call, "ppoll");
    const int result = call(fds, count, timeout, mask);
    t_woke = now();
    return result;
}

ssize_t recv(int fd, void* buffer, size_t size, int flags)
{
    static ssize_t (*call)(int, void*, size_t, int) = nullptr;
    real(call, "recv");
    const long long start = now();
    const ssize_t result = call(fd, buffer, size, flags);
    readDone(start, buffer, long(result));
    return result;
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags)
{
    static ssize_t (*call)(int, struct msghdr*, int) = nullptr;
    real(call, "recvmsg");
    const long long start = now();
    const ssize_t result = call(fd, message, flags);
    readDone(start, message->msg_iov[0].iov_base, long(result));
    return result;
}

int recvmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags,
             struct timespec* timeout)
{
    static int (*call)(int, struct mmsghdr*, unsigned int, int, struct timespec*) = nullptr;
    real(call, "recvmmsg");
    const long long start = now();
    const int result = call(fd, messages, count, flags, timeout);
    if (result == 1)
        readDone(start, messages[0].msg_hdr.msg_iov[0].iov_base, long(messages[0].msg_len));
    else
        t_pollRead = 0; // a batch is a stream, not a lone poll
    return result;
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to,
               socklen_t toSize)
{
    static ssize_t (*call)(int, const void*, size_t, int, const struct sockaddr*, socklen_t) =
        nullptr;
    real(call, "sendto");
    const long long start = now();
    const bool answer = t_pollRead && size > 4 && memcmp(data, "[HE]", 4) == 0;
    t_pollRead = 0;
    const ssize_t result = call(fd, data, size, flags, to, toSize);
    if (answer) {
        if (s_answers < kKept) {
            s_toRead[s_answers] = t_readStart - t_woke;
            s_read[s_answers] = t_readEnd - t_readStart;
            s_toSend[s_answers] = start - t_readEnd;
            s_send[s_answers] = now() - start;
        }
        if (++s_answers % kReportEvery == 0)
            report();
    }
    return result;
}

} // extern "C"
