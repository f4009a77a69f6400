#include "SessionFile.h"

#include "FileTarget.h"
#include "ReplaceFile.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <zip.h>

namespace {

constexpr std::size_t ReadBlockFloats = std::size_t{16} * 1024;
constexpr std::string_view FormatVersion = "2";

// What libzip's sources return for a command they do not serve.
zip_int64_t Unsupported(zip_error_t* error) {
    zip_error_set(error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
}

// The archive itself, written into the new file's sink as libzip asks: it starts empty (libzip
// reads nothing of it), then takes the archive's bytes and moves back over what it wrote to put
// each entry's sizes into its header.
struct TArchiveTarget {
    platform::ContentSink& Sink;
    zip_error_t Error{};
    int SystemError = 0;

    zip_int64_t Fail() {
        SystemError = errno == 0 ? EIO : errno;
        zip_error_set(&Error, ZIP_ER_WRITE, SystemError);
        return -1;
    }

    static zip_int64_t Call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<TArchiveTarget*>(self)->Serve(data, length, command);
    }

    zip_int64_t Serve(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT:
            // No archive yet: libzip makes a new one.
            zip_error_set(&Error, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&Error, data, length);
        // Nothing to read of the empty archive, and nothing to do at the write's ends: the file
        // is the writer's, which syncs and renames it.
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_COMMIT_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
            return 0;
        case ZIP_SOURCE_WRITE:
            return Sink.Write(data, length) ? static_cast<zip_int64_t>(length) : Fail();
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(Sink.Position());
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t to = zip_source_seek_compute_offset(
                static_cast<zip_uint64_t>(Sink.Position()), Sink.Size(), data, length, &Error);
            if (to < 0)
                return -1;
            return Sink.Seek(static_cast<std::uint64_t>(to)) ? 0 : Fail();
        }
        default:
            return Unsupported(&Error);
        }
    }
};

// One channel's values, taken from the spool (readings interleaved scan by scan) as libzip reads
// the entry: a block of scans at a time, so a channel costs one pass over the spool and a block of
// memory.
struct TChannelSource {
    TChannelSource(platform::SpoolFile& spool, std::size_t channel, std::size_t channels,
                   std::uint64_t scans)
        : Spool(spool), Channel(channel), Channels(channels), Scans(scans) {}

    platform::SpoolFile& Spool;
    std::size_t Channel;
    std::size_t Channels;
    std::uint64_t Scans;
    std::uint64_t Next = 0; // the next scan whose value is handed out
    std::vector<float> Block;
    std::vector<unsigned char> Bytes; // of the values taken, not yet handed out
    std::size_t BytesAt = 0;
    zip_error_t Error{};

    static zip_int64_t Call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<TChannelSource*>(self)->Serve(data, length, command);
    }

    // The next block of this channel's values, as little-endian bytes.
    bool Refill() {
        const std::uint64_t scans = std::min<std::uint64_t>(Scans - Next, ReadBlockFloats);
        Block.resize(static_cast<std::size_t>(scans) * Channels);
        const std::size_t want = Block.size() * sizeof(float);
        const long long got = Spool.ReadAt(Next * Channels * sizeof(float), Block.data(), want);
        if (got != static_cast<long long>(want)) {
            zip_error_set(&Error, ZIP_ER_READ, got < 0 ? errno : EIO);
            return false;
        }
        Bytes.clear();
        BytesAt = 0;
        for (std::uint64_t scan = 0; scan < scans; ++scan) {
            const auto bits = std::bit_cast<std::uint32_t>(
                Block[static_cast<std::size_t>(scan) * Channels + Channel]);
            for (unsigned shift = 0; shift < 32; shift += 8)
                Bytes.push_back(static_cast<unsigned char>(bits >> shift));
        }
        Next += scans;
        return true;
    }

    zip_int64_t Serve(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        case ZIP_SOURCE_OPEN:
            Next = 0;
            Bytes.clear();
            BytesAt = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<unsigned char*>(data);
            zip_uint64_t given = 0;
            while (given < length) {
                if (BytesAt == Bytes.size()) {
                    if (Next == Scans)
                        break;
                    if (!Refill())
                        return -1;
                }
                const std::size_t take = static_cast<std::size_t>(
                    std::min<zip_uint64_t>(length - given, Bytes.size() - BytesAt));
                std::memcpy(out + given, Bytes.data() + BytesAt, take);
                BytesAt += take;
                given += take;
            }
            return static_cast<zip_int64_t>(given);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* status = static_cast<zip_stat_t*>(data);
            zip_stat_init(status);
            status->size = Scans * sizeof(float);
            status->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&Error, data, length);
        default:
            return Unsupported(&Error);
        }
    }
};

std::string MetadataText(const std::vector<std::string>& channels, std::uint64_t samplerate) {
    std::string text =
        "[global]\nsigrok version=0.5.2\n\n[device 1]\nsamplerate=" + SamplerateText(samplerate) +
        "\ntotal analog=" + std::to_string(channels.size()) + '\n';
    for (std::size_t i = 0; i < channels.size(); ++i)
        text += "analog" + std::to_string(i + 1) + '=' + channels[i] + '\n';
    return text;
}

// Adds a small entry; libzip reads its bytes when the archive is closed, so they must live until
// then.
bool AddText(zip_t* archive, const char* name, std::string_view text) {
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (source == nullptr)
        return false;
    if (zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        return false;
    }
    return true;
}

} // namespace

std::optional<std::uint64_t> SessionSamplerate(double intervalMs) {
    if (!(intervalMs > 0.0) || !std::isfinite(intervalMs))
        return std::nullopt;
    const double rate = 1000.0 / intervalMs;
    const double whole = std::round(rate);
    if (whole < 1.0 || std::fabs(rate - whole) > 1e-9 * whole ||
        whole > static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return static_cast<std::uint64_t>(whole);
}

std::string SamplerateText(std::uint64_t hertz) {
    static constexpr std::array<const char*, 4> Units{"Hz", "kHz", "MHz", "GHz"};
    std::size_t unit = 0;
    while (unit + 1 < Units.size() && hertz % 1000 == 0 && hertz > 0) {
        hertz /= 1000;
        ++unit;
    }
    return std::to_string(hertz) + ' ' + Units[unit];
}

TSessionFile::TSessionFile(std::string path, std::vector<std::string> channels,
                           std::uint64_t samplerate)
    : Path(std::move(path)), Channels(std::move(channels)), Samplerate(samplerate) {
    try {
        std::string tried;
        const platform::FileTarget target =
            platform::FindWriteTarget(Path, platform::PlantedEntry::Refuse, tried);
        Spool = std::make_unique<platform::SpoolFile>(target.Folder.Get());
    } catch (const platform::FileRefusal& refusal) {
        Trouble = "cannot write " + Path + ": " + refusal.Reason;
    } catch (const std::system_error& error) {
        Trouble = "cannot write " + Path + ": " + error.what();
    }
}

TSessionFile::~TSessionFile() = default;

bool TSessionFile::Add(double volts, bool overrange) {
    if (!Spool || SpoolError != 0)
        return false;
    const float value =
        overrange ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(volts);
    if (!Spool->Append(&value, sizeof value)) {
        SpoolError = errno == 0 ? EIO : errno;
        return false;
    }
    return true;
}

std::string TSessionFile::Finish() {
    if (!Spool)
        return Trouble;
    if (SpoolError != 0)
        return "cannot write " + Path + ": the temporary file took no more readings (" +
               std::generic_category().message(SpoolError) + ")";
    const std::uint64_t scans = Spool->Size() / sizeof(float) / Channels.size();
    const std::string metadata = MetadataText(Channels, Samplerate);
    std::vector<TChannelSource> sources;
    sources.reserve(Channels.size());
    for (std::size_t i = 0; i < Channels.size(); ++i)
        sources.emplace_back(*Spool, i, Channels.size(), scans);

    std::string libzipError;
    const auto write = [&](platform::ContentSink& sink) -> int {
        TArchiveTarget target{sink};
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* output = zip_source_function_create(&TArchiveTarget::Call, &target, &error);
        zip_t* archive = output == nullptr
                             ? nullptr
                             : zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive == nullptr) {
            libzipError = zip_error_strerror(&error);
            zip_error_fini(&error);
            if (output != nullptr)
                zip_source_free(output);
            return EIO;
        }
        zip_error_fini(&error);
        bool added =
            AddText(archive, "version", FormatVersion) && AddText(archive, "metadata", metadata);
        for (std::size_t i = 0; added && i < sources.size(); ++i) {
            zip_source_t* source = zip_source_function(archive, &TChannelSource::Call, &sources[i]);
            const std::string name = "analog-1-" + std::to_string(i + 1) + "-1";
            added = source != nullptr &&
                    zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0;
            if (source != nullptr && !added)
                zip_source_free(source);
        }
        if (!added || zip_close(archive) != 0) {
            libzipError = zip_strerror(archive);
            zip_discard(archive);
            return target.SystemError != 0 ? target.SystemError : EIO;
        }
        return 0;
    };
    std::string problem = platform::WriteUserFile(Path, write);
    if (!problem.empty() && !libzipError.empty())
        return "cannot write " + Path + ": " + libzipError;
    return problem;
}
