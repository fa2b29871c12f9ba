// Inflate throughput of stored forms: inflate_bench FILE.gz...
// Reads each stored form and decodes it until at least a quarter of a second
// has passed, twice: with gunzip (the work of every loader) and, for
// comparison, with zlib alone. Prints the decompressed megabytes per second
// per file and for all of them, and the time of one pass over all of them
// spread over the workers that installation uses.
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/gzip.h"
#include "core/parallel.h"

namespace {

using Clock = std::chrono::steady_clock;

bool readFile(const char* path, std::vector<unsigned char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The deflate stream after the fixed ten-byte header, inflated by zlib into a
// buffer of the trailer's size: no checks, only the work.
std::size_t zlibOnly(const std::vector<unsigned char>& form) {
    const std::size_t size = form[form.size() - 4] | form[form.size() - 3] << 8 |
                             form[form.size() - 2] << 16 |
                             static_cast<std::size_t>(form[form.size() - 1]) << 24;
    std::string out(size, '\0');
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return 0;
    zs.next_in = const_cast<unsigned char*>(form.data() + 10);
    zs.avail_in = static_cast<uInt>(form.size() - 10);
    zs.next_out = reinterpret_cast<unsigned char*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return zs.total_out;
}

// Seconds per run of `work`, over at least a quarter of a second.
double secondsPerRun(const std::function<bool()>& work) {
    int rounds = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration spent{};
    do {
        if (!work()) return -1;
        ++rounds;
        spent = Clock::now() - start;
    } while (spent < std::chrono::milliseconds(250));
    return std::chrono::duration<double>(spent).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: inflate_bench FILE.gz...\n");
        return 2;
    }
    std::vector<std::vector<unsigned char>> forms(argc - 1);
    std::vector<std::int64_t> sizes(forms.size());
    double totalSeconds = 0, totalZlib = 0, totalOut = 0, totalIn = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<unsigned char>& form = forms[i - 1];
        if (!readFile(argv[i], form) || form.size() < 18) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::size_t outSize = 0;
        const double seconds = secondsPerRun([&] {
            pellowin::Expected<std::string> bytes = pellowin::gunzip(form);
            if (!bytes.ok()) std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
            outSize = bytes.ok() ? bytes.value().size() : 0;
            return bytes.ok();
        });
        if (seconds < 0) return 1;
        const double zlibSeconds = secondsPerRun([&] { return zlibOnly(form) == outSize; });
        const std::string name = std::filesystem::path(argv[i]).filename().string();
        std::printf("%-34s %9zu -> %9zu bytes  %7.1f MB/s  (zlib alone %7.1f MB/s)\n", name.c_str(),
                    form.size(), outSize, outSize / seconds / 1e6, outSize / zlibSeconds / 1e6);
        sizes[i - 1] = static_cast<std::int64_t>(outSize);
        totalSeconds += seconds;
        totalZlib += zlibSeconds;
        totalOut += static_cast<double>(outSize);
        totalIn += static_cast<double>(form.size());
    }
    std::printf(
        "all %d stored forms: %.0f -> %.0f bytes, %.1f ms per pass, %.1f MB/s "
        "(zlib alone %.1f ms, %.1f MB/s)\n",
        argc - 1, totalIn, totalOut, totalSeconds * 1e3, totalOut / totalSeconds / 1e6,
        totalZlib * 1e3, totalOut / totalZlib / 1e6);

    const unsigned workers = pellowin::workersFor(forms.size());
    const double parallel = secondsPerRun([&] {
        pellowin::runCostliestFirst(sizes, workers, [&](std::size_t i) {
            pellowin::Expected<std::string> bytes = pellowin::gunzip(forms[i]);
            (void)bytes;
        });
        return true;
    });
    std::printf("one pass in parallel, %u workers, largest first: %.1f ms, %.1f MB/s\n", workers,
                parallel * 1e3, totalOut / parallel / 1e6);
    return 0;
}
