// How long a large CSV takes to publish: a file of the given size (1 GB by
// default) is written through AtomicFile in the CSV writer's way (rows,
// handed over in pieces), over an earlier file at the path, and the write
// and the publication (sync, link, rename, folder sync) are timed apart.
// In the same run, as the reference: the same file through a hidden named
// file, as on a file system without unnamed files.
//
//   atomic_publish [--mb N] [--dir DIR] [--runs N]
//
// The folder defaults to the current one, so the figure is that of a real
// disk rather than of a memory file system.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>

#include <cerrno>

#include "platform/atomic_file.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// About a megabyte of typed-row CSV lines.
std::string rows() {
    std::string out;
    for (long i = 0; out.size() < (1u << 20); ++i) {
        out += "classic-shirt-" + std::to_string(i) +
               ",Classic Shirt,\"Soft organic cotton, woven in small batches\",S-" + std::to_string(i) +
               ",19.90,,PRODUCT_VARIANT," + std::to_string(i % 7) + ",gid://shopify/ProductVariant/" +
               std::to_string(40000000 + i) + ",UPDATE\n";
    }
    return out;
}

// A file system without unnamed files.
class NamedOnly final : public quillnest::platform::FileCalls {
public:
    int open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return FileCalls::open(path, flags, mode);
    }
};

struct Timing {
    double write = 0;
    double publish = 0;
};

Timing one(const fs::path& dest, const std::string& piece, std::uint64_t bytes,
           quillnest::platform::FileCalls& calls) {
    // Each run replaces the same small earlier file.
    std::FILE* earlier = std::fopen(dest.c_str(), "wb");
    if (!earlier) std::exit(1);
    std::fputs("the earlier file\n", earlier);
    std::fclose(earlier);
    Timing t;
    const auto start = Clock::now();
    auto file = quillnest::platform::AtomicFile::create(dest, calls);
    if (!file) {
        std::fprintf(stderr, "create: %s\n", file.error().message().c_str());
        std::exit(1);
    }
    for (std::uint64_t done = 0; done < bytes; done += piece.size()) {
        if (auto w = file->write(piece); !w) {
            std::fprintf(stderr, "write: %s\n", w.error().message().c_str());
            std::exit(1);
        }
    }
    t.write = since(start);
    const auto published = Clock::now();
    if (auto p = file->publish(); !p) {
        std::fprintf(stderr, "publish: %s\n", p.error().message().c_str());
        std::exit(1);
    }
    t.publish = since(published);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mb = 1024;
    fs::path dir = fs::current_path();
    int runs = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view a = argv[i];
        if (a == "--mb") mb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--dir") dir = argv[i + 1];
        else if (a == "--runs") runs = std::atoi(argv[i + 1]);
    }
    const std::string piece = rows();
    const std::uint64_t bytes = mb << 20;
    const fs::path dest = dir / "atomic-publish-bench.csv";
    NamedOnly named;
    for (int r = 0; r < runs; ++r) {
        const Timing t = one(dest, piece, bytes, quillnest::platform::system_file_calls());
        const Timing ref = one(dest, piece, bytes, named);
        std::printf("%llu MiB in %s\n", static_cast<unsigned long long>(mb), dir.c_str());
        std::printf("  unnamed until published: written in %.2f s (%.0f MiB/s), published in %.3f s\n", t.write,
                    static_cast<double>(mb) / t.write, t.publish);
        std::printf("  hidden named file:       written in %.2f s (%.0f MiB/s), published in %.3f s\n", ref.write,
                    static_cast<double>(mb) / ref.write, ref.publish);
        std::printf("  publication time ratio: %.2f\n", t.publish / ref.publish);
    }
    fs::remove(dest);
    return 0;
}
