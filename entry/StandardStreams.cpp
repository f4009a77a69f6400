#include "StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

TDescriptorBuffer::TDescriptorBuffer(int fd) : Fd(fd) {
    setp(Held.data(), Held.data() + Held.size());
}

TDescriptorBuffer::~TDescriptorBuffer() {
    Drain();
}

bool TDescriptorBuffer::WriteWhole(const char* data, std::size_t size) {
    while (size > 0 && Failure == 0) {
        const ssize_t written = ::write(Fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of nothing for something to write would never end: as good as a failure.
            Failure = written < 0 ? errno : EIO;
            break;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return Failure == 0;
}

bool TDescriptorBuffer::Drain() {
    const auto held = static_cast<std::size_t>(pptr() - pbase());
    setp(Held.data(), Held.data() + Held.size());
    return WriteWhole(Held.data(), held);
}

TDescriptorBuffer::int_type TDescriptorBuffer::overflow(int_type c) {
    if (!Drain())
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize TDescriptorBuffer::xsputn(const char* data, std::streamsize size) {
    if (Failure != 0)
        return 0;
    if (size <= epptr() - pptr()) {
        traits_type::copy(pptr(), data, static_cast<std::size_t>(size));
        pbump(static_cast<int>(size));
        return size;
    }
    // More than the room left: what is held first, then the text itself, in order.
    if (!Drain() || !WriteWhole(data, static_cast<std::size_t>(size)))
        return 0;
    return size;
}

int TDescriptorBuffer::sync() {
    return Drain() ? 0 : -1;
}

TStandardStreams::TStandardStreams()
    : Output(STDOUT_FILENO), Errors(STDERR_FILENO), OwnOutput(std::cout.rdbuf(&Output)),
      OwnErrors(std::cerr.rdbuf(&Errors)) {}

TStandardStreams::~TStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(OwnOutput);
    std::cerr.rdbuf(OwnErrors);
}

bool HoldStandardStreams() {
    bool outputClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        outputClosed = outputClosed || fd == STDOUT_FILENO;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return outputClosed;
}
