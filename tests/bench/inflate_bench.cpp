// Inflate throughput of stored forms: inflate_bench FILE.gz...
// Reads each stored form, decodes it with gunzip (the work of every loader)
// until at least a quarter of a second has passed, and prints the decompressed
// megabytes per second, per file and for all of them.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/gzip.h"

namespace {

using Clock = std::chrono::steady_clock;

bool readFile(const char* path, std::vector<unsigned char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: inflate_bench FILE.gz...\n");
        return 2;
    }
    double totalSeconds = 0;
    double totalOut = 0;
    double totalIn = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<unsigned char> form;
        if (!readFile(argv[i], form)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::size_t outSize = 0;
        int rounds = 0;
        const Clock::time_point start = Clock::now();
        Clock::duration spent{};
        do {
            pellowin::Expected<std::string> bytes = pellowin::gunzip(form);
            if (!bytes.ok()) {
                std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
                return 1;
            }
            outSize = bytes.value().size();
            ++rounds;
            spent = Clock::now() - start;
        } while (spent < std::chrono::milliseconds(250));
        const double seconds = std::chrono::duration<double>(spent).count() / rounds;
        const std::string name = std::filesystem::path(argv[i]).filename().string();
        std::printf("%-34s %9zu -> %9zu bytes  %7.1f MB/s\n", name.c_str(), form.size(), outSize,
                    outSize / seconds / 1e6);
        totalSeconds += seconds;
        totalOut += static_cast<double>(outSize);
        totalIn += static_cast<double>(form.size());
    }
    std::printf("all %d stored forms: %.0f -> %.0f bytes, %.1f ms per pass, %.1f MB/s\n", argc - 1,
                totalIn, totalOut, totalSeconds * 1e3, totalOut / totalSeconds / 1e6);
    return 0;
}
