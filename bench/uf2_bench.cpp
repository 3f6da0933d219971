// UF2 firmware files: checking and assembling the largest file the application reads.
//
// Target on the development machine:
//   BM_ReadUf2LargestImage  read_uf2 on a 32 MiB file of 65,536 blocks of 191 payload bytes
//                           each, a 12.5 MB image with its identity text near the end: under 30 ms
//   BM_ReadUf2CraftedMarkers/0  the whole firmware window filled with "ZEP-FW rev=B fw=0.3.": every
//                           marker's text runs to the end of the image and none reads: under 300 ms
//                           (read marker by marker, 256 KiB of it took 85 s)
//   BM_ReadUf2CraftedMarkers/1  the same with "ZEP-FWfw=1.2.3ZEP-FWrev=", markers inside the tokens
//                           of others and no blank at all: under 300 ms
#include <benchmark/benchmark.h>

#include <string>

#include "firmware/uf2.hpp"
#include "firmware/uf2_builder.hpp"

namespace skyvane {
namespace {

std::string largest_file() {
    constexpr std::size_t blocks = 65'536;
    constexpr std::uint32_t payload = 191;
    std::string image(blocks * payload, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The marker's identity near the end, so the search walks almost the whole image.
    const std::string identity = firmware_text(Firmware{"B", Version{0, 3, 0}, 2});
    image.replace(image.size() - 4096, identity.size() + 1, identity + '\0');
    return test::uf2_bytes(test::uf2_blocks_for(image, payload));
}

void BM_ReadUf2LargestImage(benchmark::State& state) {
    static const std::string file = largest_file();  // built once, not per run
    for (auto _ : state) {
        auto image = read_uf2(file);
        if (!image.ok()) {
            state.SkipWithError(image.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadUf2LargestImage)->Unit(benchmark::kMillisecond);

// A file whose image fills the firmware window with `text` over and over, in blocks of 476 bytes.
std::string crafted_file(std::string_view text) {
    const std::size_t window = firmware_window_end - firmware_window_start;
    std::string image;
    image.reserve(window);
    while (image.size() + text.size() <= window) image += text;
    return test::uf2_bytes(test::uf2_blocks_for(image, 476));
}

void BM_ReadUf2CraftedMarkers(benchmark::State& state) {
    static const std::string files[] = {crafted_file("ZEP-FW rev=B fw=0.3."), crafted_file("ZEP-FWfw=1.2.3ZEP-FWrev=")};
    const std::string& file = files[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        auto image = read_uf2(file);
        if (image.ok()) {
            state.SkipWithError("a crafted file read as firmware");
            return;
        }
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadUf2CraftedMarkers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace skyvane
