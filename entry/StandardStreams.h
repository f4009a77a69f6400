#pragma once

// Standard output and error written with write(2) itself. A stop signal is caught without
// SA_RESTART, so that a wait ends at once; a write that the signal interrupts (Ctrl-C while
// standard output is a pipe that nobody drains) must then be made again, or the stream fails, the
// run ends as a failure and its last line is lost. Here a write is made again until it is whole:
// the run sees the stop after its line and ends as it should.

#include <array>
#include <cstddef>
#include <streambuf>

// A stream buffer over a file descriptor: what it holds goes at each flush and when it is full,
// each time whole, however many signals come meanwhile.
class TDescriptorBuffer : public std::streambuf {
public:
    explicit TDescriptorBuffer(int fd);
    ~TDescriptorBuffer() override;
    TDescriptorBuffer(const TDescriptorBuffer&) = delete;
    TDescriptorBuffer& operator=(const TDescriptorBuffer&) = delete;

    // The errno of the write that failed, after which nothing more is written; 0 while none has.
    int Error() const { return Failure; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

private:
    bool Drain();
    bool WriteWhole(const char* data, std::size_t size);

    int Fd;
    int Failure = 0;
    std::array<char, 4096> Held{};
};

// std::cout and std::cerr on buffers of that kind while it lives, so that every writer of either
// (the commands, the backend's error lines) is written whole; at its end both are flushed and
// given back their own buffers. One, made at the start of main.
class TStandardStreams {
public:
    TStandardStreams();
    ~TStandardStreams();
    TStandardStreams(const TStandardStreams&) = delete;
    TStandardStreams& operator=(const TStandardStreams&) = delete;

    // Why standard output could not be written (an errno); 0 while it could.
    int OutputError() const { return Output.Error(); }

private:
    TDescriptorBuffer Output;
    TDescriptorBuffer Errors;
    std::streambuf* OwnOutput;
    std::streambuf* OwnErrors;
};

// A standard stream closed at start would hand its number to the next file opened (a printer
// port's device, say), and what is written to it would go there. Each closed one gets /dev/null
// in its place; true when standard output was closed, so that a program can report its results as
// not written. Called first in main.
bool HoldStandardStreams();
