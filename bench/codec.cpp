// Decompression throughput of the block dispatcher against the bare library call on the same
// blocks: 64 MiB of mixed data in 16 KiB blocks. Blocks that a codec could not shrink are
// stored and left out of both sides.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "compression/compression.h"
#include "support/implode_encoder_support.h"
#include "support/test_data_support.h"

namespace {

// Times the decoding of blocks that were compressed beforehand, with one codec type per benchmark.
// CorpusFor builds the blocks of a type once and caches them, so a dispatcher benchmark and its
// library counterpart decode identical input. Run holds the shared loop: an iteration decodes the
// whole corpus into one reused buffer and gives up at the first failure. The dispatcher gets the
// block with its type byte, while the library lambdas step over that byte themselves.
constexpr size_t kTotal = 64u << 20;
// 64 MiB splits into exactly 4096 pieces of this size, so no short piece is left at the end. The
// output buffer has this size too.
constexpr size_t kBlock = 16384;

struct Corpus {
    std::vector<std::string> blocks;  // type byte and payload
    // Uncompressed size of the kept blocks only, which is what the throughput is based on.
    size_t plainBytes = 0;
};

const std::string& Plain() {
    static const std::string data = zvtest::MixedBytes(kTotal, 2024);
    return data;
}

const Corpus& CorpusFor(uint8_t type) {
    static std::map<uint8_t, Corpus> corpora;
    auto found = corpora.find(type);
    if (found != corpora.end()) return found->second;
    // Inserts an empty entry and fills it in place. References into a std::map stay valid when
    // other types are added later, so returned corpora can be held.
    Corpus& corpus = corpora[type];
    const std::string& plain = Plain();
    for (size_t offset = 0; offset < plain.size(); offset += kBlock) {
        const std::string piece = plain.substr(offset, kBlock);
        std::string block;
        // Implode blocks come from the test encoder, so the type byte is put in front by hand.
        // Compress writes that byte itself for the other types.
        if (type == System_QComp::kTypeImplode) {
            block.assign(1, static_cast<char>(System_QComp::kTypeImplode));
            block += zvtest::Implode(piece, 0, 6);
            // The type byte counts here: a 16384-byte piece is kept only if byte and payload
            // together take at most 16383.
            if (block.size() >= piece.size()) continue;
        } else {
            block.resize(piece.size());
            uint32_t length = 0;
            bool checksum = false;
            const System_QComp::CompressionPass pass{type, 0};
            System_QComp::Compress(block.data(), &length, &checksum, piece.data(), piece.size(), 1,
                                   &pass);
            if (length == piece.size()) continue;
            block.resize(length);
        }
        corpus.blocks.push_back(block);
        corpus.plainBytes += piece.size();
    }
    return corpus;
}

// The decoder gets the whole block, type byte included, and room for kBlock bytes, and returns
// true on success. Taking it as a template parameter avoids an indirect call that would add to the
// measured time.
template <typename Decode>
void Run(benchmark::State& state, uint8_t type, Decode&& decode) {
    // Fetched before the loop, so generating and compressing the data is not timed.
    const Corpus& corpus = CorpusFor(type);
    std::string out(kBlock, '\0');
    for (auto _ : state) {
        for (const std::string& block : corpus.blocks) {
            if (!decode(block, out.data())) {
                state.SkipWithError("decode failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.plainBytes));
    state.counters["blocks"] = static_cast<double>(corpus.blocks.size());
}

void Dispatcher(benchmark::State& state, uint8_t type) {
    Run(state, type, [](const std::string& block, char* out) {
        // Passed by pointer as the room available, so it is set afresh for each block.
        uint32_t length = kBlock;
        return System_QComp::Decompress(out, &length, block.data(),
                                        static_cast<uint32_t>(block.size()));
    });
}

void BM_Zlib_Dispatcher(benchmark::State& state) {
    Dispatcher(state, System_QComp::kTypeZlib);
}
void BM_Zlib_Uncompress(benchmark::State& state) {
    Run(state, System_QComp::kTypeZlib, [](const std::string& block, char* out) {
        // Capacity on entry and decoded size on return, hence reset per block.
        uLongf length = kBlock;
        return uncompress(reinterpret_cast<Bytef*>(out), &length,
                          reinterpret_cast<const Bytef*>(block.data() + 1),
                          block.size() - 1) == Z_OK;
    });
}

void BM_Bzip2_Dispatcher(benchmark::State& state) {
    Dispatcher(state, System_QComp::kTypeBzip2);
}
void BM_Bzip2_BuffToBuff(benchmark::State& state) {
    Run(state, System_QComp::kTypeBzip2, [](const std::string& block, char* out) {
        unsigned int length = kBlock;
        // The library takes a non-const source but does not write to it. The two zeros choose the
        // faster decoder over the low-memory one and turn messages off.
        return BZ2_bzBuffToBuffDecompress(out, &length, const_cast<char*>(block.data() + 1),
                                          block.size() - 1, 0, 0) == BZ_OK;
    });
}

void BM_Lzma_Dispatcher(benchmark::State& state) {
    Dispatcher(state, System_QComp::kTypeLzma);
}
// liblzma's one-shot raw decoder over the stream after the container's 14 bytes.
void BM_Lzma_RawBufferDecode(benchmark::State& state) {
    Run(state, System_QComp::kTypeLzma, [](const std::string& block, char* out) {
        const auto* in = reinterpret_cast<const uint8_t*>(block.data() + 1);
        lzma_options_lzma options{};
        // The properties byte packs (pb * 5 + lp) * 9 + lc. For example 93 gives lc = 93 % 9 = 3,
        // lp = 10 % 5 = 0 and pb = 93 / 45 = 2.
        options.lc = in[1] % 9;
        options.lp = in[1] / 9 % 5;
        options.pb = in[1] / 45;
        // A match cannot reach back further than the output already written, so a dictionary of
        // one block is enough.
        options.dict_size = kBlock;
        // LZMA1EXT takes the uncompressed size from here, with the high half left at 0. This
        // relies on the pieces being full blocks of 16384 bytes.
        options.ext_size_low = kBlock;
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                       {LZMA_VLI_UNKNOWN, nullptr}};
        size_t inPosition = 0;
        size_t outPosition = 0;
        // 15 is the type byte plus the 14 container bytes, so a 100-byte block holds 85 bytes of
        // stream.
        return lzma_raw_buffer_decode(filters, nullptr, in + 14, &inPosition, block.size() - 15,
                                      reinterpret_cast<uint8_t*>(out), &outPosition,
                                      kBlock) == LZMA_OK;
    });
}

// The zero-run and implode types have a dispatcher benchmark only, with no library call beside it.
void BM_ZeroRun_Dispatcher(benchmark::State& state) {
    Dispatcher(state, System_QComp::kTypeZeroRun);
}
void BM_ZeroRunZlib_Dispatcher(benchmark::State& state) {
    Dispatcher(state, System_QComp::kTypeZeroRunZlib);
}
void BM_ZeroRunBzip2_Dispatcher(benchmark::State& state) {
    Dispatcher(state, System_QComp::kTypeZeroRunBzip2);
}
void BM_Implode_Dispatcher(benchmark::State& state) {
    Dispatcher(state, System_QComp::kTypeImplode);
}

// The reported time is for the whole corpus, not for a single block.
BENCHMARK(BM_Zlib_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib_Uncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bzip2_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bzip2_BuffToBuff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lzma_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lzma_RawBufferDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZeroRun_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZeroRunZlib_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZeroRunBzip2_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Implode_Dispatcher)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
