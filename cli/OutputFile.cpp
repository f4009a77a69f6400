#include "OutputFile.h"

#include "FileTarget.h"
#include "ReplaceFile.h"

#include <cerrno>
#include <system_error>
#include <vector>

TOutputFile::TOutputFile(std::string path) : Path(std::move(path)) {
    try {
        std::string tried;
        const platform::FileTarget target =
            platform::FindWriteTarget(Path, platform::PlantedEntry::Refuse, tried);
        Spool = std::make_unique<platform::SpoolFile>(target.Folder.Get());
        Buffer.Spool = Spool.get();
    } catch (const platform::FileRefusal& refusal) {
        Trouble = "cannot write " + Path + ": " + refusal.Reason;
    } catch (const std::system_error& error) {
        Trouble = "cannot write " + Path + ": " + error.what();
    }
    if (!Spool)
        Out.setstate(std::ios::badbit);
}

TOutputFile::~TOutputFile() = default;

TOutputFile::TSpoolBuffer::int_type TOutputFile::TSpoolBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TOutputFile::TSpoolBuffer::xsputn(const char* data, std::streamsize size) {
    if (Spool == nullptr || Error != 0)
        return 0;
    if (!Spool->Append(data, static_cast<std::size_t>(size))) {
        Error = errno == 0 ? EIO : errno;
        return 0;
    }
    return size;
}

std::string TOutputFile::Finish() {
    if (!Spool)
        return Trouble;
    if (Buffer.Error != 0)
        return "cannot write " + Path + ": the temporary file took no more results (" +
               std::generic_category().message(Buffer.Error) + ")";
    platform::SpoolFile& spool = *Spool;
    return platform::WriteUserFile(Path, [&spool](platform::ContentSink& sink) {
        std::vector<char> block(std::size_t{64} * 1024);
        for (std::uint64_t at = 0; at < spool.Size();) {
            const long long got = spool.ReadAt(at, block.data(), block.size());
            if (got <= 0)
                return got < 0 ? errno : EIO;
            if (!sink.Write(block.data(), static_cast<std::size_t>(got)))
                return errno;
            at += static_cast<std::uint64_t>(got);
        }
        return 0;
    });
}
