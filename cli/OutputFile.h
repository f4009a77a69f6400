#pragma once

// The results of a command written to a file the user named (--output) instead of standard output:
// a stream that the command writes to as it would to standard output, whose bytes go to a spool on
// disk while the run goes, and a file made of them when the run ends (Ctrl-C included), under the
// rules of every file the user names (FileTarget.h) and never written through what stands there.

#include "SpoolFile.h"

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

class TOutputFile {
public:
    // Ready for path; Problem() says why nothing can be written there, before the run starts.
    explicit TOutputFile(std::string path);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    const std::string& Problem() const { return Trouble; }
    // Where the results go; it fails (and stays failed) once the spool takes no more.
    std::ostream& Stream() { return Out; }
    // Makes the file of everything written: empty when written, else "cannot write PATH: why".
    std::string Finish();

private:
    class TSpoolBuffer : public std::streambuf {
    public:
        platform::SpoolFile* Spool = nullptr;
        int Error = 0;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* data, std::streamsize size) override;
    };

    std::string Path;
    std::unique_ptr<platform::SpoolFile> Spool;
    std::string Trouble;
    TSpoolBuffer Buffer;
    std::ostream Out{&Buffer};
};
